// Destinations on file systems that are not the system's own: FAT32 through
// FUSE (no unnamed files, no rename that never replaces, no links, names
// with : ? * " < > | refused) and NTFS through ntfs-3g kept to Windows names
// (names with those characters, and with a final dot or space, refused).
// Each is made in an image file and mounted for the test; a machine without
// FUSE, or without the tools, skips the test and says why.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/text.h"
#include "tests/engine/test_support.h"

extern char** environ;

namespace qv {
namespace {

using test::ReadFile;
using test::RecordingWindow;
using test::SortedNames;
using test::TempTree;

// Runs a program with its output thrown away; its exit status, or -1.
int Command(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

bool OnPath(const std::string& tool) { return Command({"sh", "-c", "command -v " + tool}) == 0; }

struct Kind {
  const char* scenario;
  std::vector<std::string> make;   // the image's path is appended
  std::vector<std::string> mount;  // the image's and the folder's are appended
  // The file system has no way of placing a file that never replaces, and
  // the run says so once.
  bool noted;
};

// An image file made and mounted through FUSE for the life of the object.
class FuseMount {
 public:
  FuseMount(const Kind& kind, const std::string& image, const std::string& at) : at_(at) {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "needs the superuser and /dev/fuse";
      return;
    }
    for (const std::string& tool : {kind.make[0], kind.mount[0], std::string("fusermount")}) {
      if (!OnPath(tool)) {
        why_ = tool + " is not installed (scripts/install-deps installs it)";
        return;
      }
    }
    if (Command({"truncate", "-s", "64M", image}) != 0) {
      why_ = "cannot make the image";
      return;
    }
    std::vector<std::string> make = kind.make;
    make.push_back(image);
    std::vector<std::string> mount = kind.mount;
    mount.push_back(image);
    mount.push_back(at);
    mkdir(at.c_str(), 0755);
    if (Command(make) != 0 || Command(mount) != 0) {
      why_ = "cannot make or mount the file system";
      return;
    }
    mounted_ = true;
  }
  ~FuseMount() {
    if (mounted_) Command({"fusermount", "-u", "-z", at_});
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};

class ForeignDestination : public ::testing::TestWithParam<Kind> {};

TEST_P(ForeignDestination, EveryCopyIsStoredUnderItsNameOrItsChangedNameAndNothingIsReplaced) {
  const Kind& kind = GetParam();
  TempTree tree;
  FuseMount fs(kind, tree.Path("image"), tree.Path("mnt"));
  if (!fs.mounted()) GTEST_SKIP() << kind.scenario << ": " << fs.why();
  const std::string dest = tree.Path("mnt/kept");
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  test::WriteFile(dest + "/a.gif", "already there");

  // Names the file systems take, and names they may refuse.
  const std::map<std::string, std::string> sources = {
      {"a.gif", "a"},           {"b[1].gif", "b"}, {"what?.gif", "what"},   {"x:y.gif", "colon"},
      {"q\"<>|*.gif", "marks"}, {"dots.", "dots"}, {"space.gif ", "space"},
  };
  for (const auto& [name, bytes] : sources) tree.WriteFile("src/" + name, bytes);

  RecordingWindow w;
  w.texts[Control::Edit1] = tree.Path("src");
  w.texts[Control::Edit2] = dest;
  w.checks[Control::CheckBox1] = true;
  w.memo1 = {".gif", ".", ".gif "};
  CopyEngine engine(w);
  engine.StartCopyRun();

  EXPECT_TRUE(w.messages.empty());
  EXPECT_EQ(engine.Report().failedCopies, 0u);
  EXPECT_EQ(w.Count(Control::Label10), static_cast<int>(sources.size()));
  EXPECT_EQ(ReadFile(dest + "/a.gif"), "already there");
  // Each source once, under its clean name where the file system takes it,
  // else under the changed one; nothing pending is left.
  std::vector<std::string> names = SortedNames(dest);
  std::map<std::string, std::string> byContent;
  for (const std::string& n : names) {
    EXPECT_NE(n.rfind(fs::PendingFile::kPendingPrefix, 0), 0u) << n;
    if (n != "a.gif") byContent[ReadFile(dest + "/" + n)] = n;
  }
  ASSERT_EQ(byContent.size(), sources.size());
  for (const auto& [name, bytes] : sources) {
    SCOPED_TRACE(name);
    ASSERT_EQ(byContent.count(bytes), 1u);
    const std::string clean = FirstTargetCandidate(name, text::CodePage::Utf8, '/');
    const std::string got = byContent[bytes];
    if (name == "a.gif") {
      EXPECT_EQ(got, "a[1].gif");
    } else {
      EXPECT_TRUE(got == clean || got == RefusedNameReplaced(clean, text::CodePage::Utf8)) << got;
    }
    if (clean.find_first_of(":?*\"<>|") != std::string::npos) {
      EXPECT_NE(got, clean);
    }
  }
  const std::string& note = engine.Report().placementNote;
  if (kind.noted) {
    EXPECT_NE(note.find(dest), std::string::npos) << note;
    EXPECT_NE(note.find(std::strerror(EINVAL)), std::string::npos) << note;
    EXPECT_NE(note.find(std::strerror(EPERM)), std::string::npos) << note;
  } else {
    EXPECT_EQ(note, "");
  }

  // A second run finds every file there already and leaves each as it was.
  // The duplicate check weighs files of one extension only, so a copy whose
  // extension the change altered (a final dot or space) is no twin of its
  // source, and is copied again under a numbered name.
  RecordingWindow w2;
  w2.texts = w.texts;
  w2.checks = w.checks;
  w2.memo1 = w.memo1;
  CopyEngine again(w2);
  again.StartCopyRun();
  EXPECT_EQ(again.Report().failedCopies, 0u);
  size_t extensionChanged = 0;
  for (const auto& [bytes, n] : byContent) {
    EXPECT_EQ(ReadFile(dest + "/" + n), bytes) << n;
    std::string source;
    for (const auto& [name, b] : sources)
      if (b == bytes) source = name;
    if (text::ExtractFileExt(n) != text::ExtractFileExt(source)) ++extensionChanged;
  }
  EXPECT_EQ(SortedNames(dest).size(), names.size() + extensionChanged);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignDestination,
                         ::testing::Values(Kind{"FAT32 through fusefat",
                                                {"mkfs.vfat", "-F", "32"},
                                                {"fusefat", "-o", "rw+"},
                                                true},
                                           Kind{"NTFS through ntfs-3g, Windows names",
                                                {"mkntfs", "-F", "-q", "-f"},
                                                {"ntfs-3g", "-o", "windows_names"},
                                                false}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.index == 0 ? std::string("FuseFat")
                                                  : std::string("Ntfs3gWindowsNames");
                         });

}  // namespace
}  // namespace qv
