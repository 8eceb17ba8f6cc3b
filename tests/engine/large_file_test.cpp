// A file of more than 2 GiB: filtered by its true size, fingerprinted and
// copied whole. The source is sparse, so it costs no disk space, and so is
// its copy. Each test moves 2 GiB through memory at least once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/duplicate_index.h"
#include "engine/fingerprint.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::InFolder;
using test::RecordingWindow;
using test::SortedNames;
using test::TempTree;

constexpr int64_t kSize = (int64_t{1} << 31) + 4096 + 3;
const std::string kHead = "HEAD-of-the-file";
const std::string kTail = "tail";

uint32_t PowSeven(uint64_t n) {
  uint32_t result = 1, base = 7;
  while (n) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

// The fingerprint of the head, then zeros, then the tail, worked out
// without reading the zeros: each zero byte multiplies by 7.
uint32_t ExpectedPrint() {
  uint32_t h = FingerprintReference(reinterpret_cast<const uint8_t*>(kHead.data()), kHead.size());
  h *= PowSeven(static_cast<uint64_t>(kSize) - kHead.size() - kTail.size());
  return FingerprintReference(reinterpret_cast<const uint8_t*>(kTail.data()), kTail.size(), h);
}

void MakeSparse(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  ASSERT_EQ(pwrite(fd, kHead.data(), kHead.size(), 0), static_cast<ssize_t>(kHead.size()));
  ASSERT_EQ(pwrite(fd, kTail.data(), kTail.size(), kSize - static_cast<int64_t>(kTail.size())),
            static_cast<ssize_t>(kTail.size()));
  close(fd);
}

// Checks the copy's length and its bytes around the head, the tail and
// every GiB boundary, where a copy in pieces would go wrong.
void ExpectCopyMatches(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  const int64_t gib = int64_t{1} << 30;
  const int64_t window = 64 * 1024;
  for (int64_t centre : {int64_t{0}, gib, 2 * gib, kSize}) {
    const int64_t from = std::max<int64_t>(0, centre - window);
    const int64_t to = std::min<int64_t>(kSize, centre + window);
    std::vector<char> buf(static_cast<size_t>(to - from));
    ASSERT_EQ(pread(fd, buf.data(), buf.size(), from), static_cast<ssize_t>(buf.size()));
    for (int64_t at = from; at < to; ++at) {
      char want = '\0';
      if (at < static_cast<int64_t>(kHead.size())) want = kHead[static_cast<size_t>(at)];
      else if (at >= kSize - static_cast<int64_t>(kTail.size()))
        want = kTail[static_cast<size_t>(at - (kSize - static_cast<int64_t>(kTail.size())))];
      if (buf[static_cast<size_t>(at - from)] != want) {
        ADD_FAILURE() << "byte " << at << " differs";
        break;
      }
    }
  }
  close(fd);
}

// A sparse source of more than 2 GiB in a fresh tree, or a reason to skip.
class LargeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    struct statvfs vfs;
    ASSERT_EQ(statvfs(tree.root().c_str(), &vfs), 0);
    const unsigned long long free = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    if (free < (3ULL << 30))
      GTEST_SKIP() << "needs 3 GiB of free disk for the copy, has " << (free >> 20) << " MiB";
    src = tree.MakeDir("src");
    dest = tree.MakeDir("dest");
    MakeSparse(src + "/big.jpg");
  }

  TempTree tree;
  std::string src, dest;
};

TEST_F(LargeFiles, AFileOfMoreThan2GiBPassesTheSizeFilterByItsTrueSizeAndIsCopiedWhole) {
  tree.WriteFile("src/small.jpg", "small");
  // The largest threshold there is: the true size lies above it, although
  // the low 32 bits of the size read as a negative number.
  RecordingWindow w;
  w.texts[Control::Edit1] = src;
  w.texts[Control::Edit2] = dest;
  w.texts[Control::Edit3] = "2147483647";
  w.checks[Control::CheckBox1] = false;
  w.checks[Control::CheckBox2] = true;
  CopyEngine engine(w);
  engine.StartCopyRun();
  EXPECT_EQ(w.Count(Control::Label9), 2);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  ASSERT_EQ(SortedNames(dest), std::vector<std::string>{"big.jpg"});
  ExpectCopyMatches(dest + "/big.jpg");
}

TEST_F(LargeFiles, AFileOfMoreThan2GiBIsFingerprintedAndIndexedByItsTrueSize) {
  InFolder in(src);
  const ContentPrint p = ContentFingerprint("big.jpg");
  EXPECT_EQ(p.size, static_cast<uint64_t>(kSize));
  EXPECT_EQ(p.fingerprint, ExpectedPrint());
  DuplicateIndex index;
  std::string twin;
  EXPECT_FALSE(index.FindOrAdd(p, "big.jpg", src, twin));
  // A size read as a signed 32-bit number would be negative here; the
  // index holds the true size and finds the twin only by it.
  EXPECT_FALSE(index.FindOrAdd(ContentPrint{p.fingerprint, static_cast<uint64_t>(kSize) - 1}, "x.jpg",
                               "/y", twin));
  EXPECT_TRUE(index.FindOrAdd(ContentPrint{p.fingerprint, p.size}, "z.jpg", "/y", twin));
  EXPECT_EQ(twin, src + "/big.jpg");
}

// A source of 4 GiB that holds 4 KiB of data, the rest a hole: its copy
// holds the same bytes and takes about as little of the disk, whether the
// bytes go from file to file (no content check) or through the reads of
// the content check.
TEST(SparseSource, IsCopiedWithItsHolesKept) {
  TempTree tree;
  const std::string src = tree.MakeDir("src");
  const int64_t size = int64_t{4} << 30;
  const int64_t at = int64_t{2} << 30;
  const std::string data = test::PseudoRandomBytes(4096, 7);
  {
    const int fd = open((src + "/sparse.iso").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
    close(fd);
  }
  struct stat st;
  ASSERT_EQ(stat((src + "/sparse.iso").c_str(), &st), 0);
  if (st.st_blocks * 512 > (int64_t{1} << 20))
    GTEST_SKIP() << "the temporary folder's file system keeps no holes";
  for (const bool contentCheck : {false, true}) {
    SCOPED_TRACE(contentCheck ? "content check" : "no content check");
    const std::string dest = tree.Path(contentCheck ? "with" : "without");
    RecordingWindow w;
    w.texts[Control::Edit1] = src;
    w.texts[Control::Edit2] = dest;
    w.checks[Control::CheckBox1] = contentCheck;
    w.memo1 = {".iso"};
    CopyEngine engine(w);
    engine.StartCopyRun();
    ASSERT_EQ(SortedNames(dest), std::vector<std::string>{"sparse.iso"});
    const int fd = open((dest + "/sparse.iso").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat copy;
    ASSERT_EQ(fstat(fd, &copy), 0);
    EXPECT_EQ(copy.st_size, size);
    EXPECT_LE(copy.st_blocks * 512, 64 * 1024) << "the holes were written out";
    // The data lies where it lay, and nowhere else.
    EXPECT_EQ(lseek(fd, 0, SEEK_DATA), at);
    EXPECT_EQ(lseek(fd, at, SEEK_HOLE), at + 4096);
    std::string got(4096, '\0');
    EXPECT_EQ(pread(fd, got.data(), got.size(), at), 4096);
    EXPECT_EQ(got, data);
    char last = 1;
    EXPECT_EQ(pread(fd, &last, 1, size - 1), 1);
    EXPECT_EQ(last, 0);
    close(fd);
  }
}

}  // namespace
}  // namespace qv
