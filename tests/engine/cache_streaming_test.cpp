// The bodies of cache entries as streams: decoded in pieces of any size,
// with the coded bytes arriving in pieces of any size, they give what the
// whole decoding gives, byte for byte; a stream cut short fails; layers
// nest; and a body past the limit stops there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/browser_cache.h"
#include "tests/engine/cache_disk_folder.h"
#include "tests/engine/cache_fixture_tools.h"
#include "tests/engine/codec_tools.h"

namespace qv::cache {
namespace {

using test::DiskFolder;
using test::Encoded;
using test::EncodedZeros;

// Every fixture path in this file is built on this root.
const std::string kFixtures = QV_CACHE_FIXTURES;

// Bytes given at most `piece` at a time, as a slow file would.
class Trickle : public ByteSource {
 public:
  // Never fails: each Read gives at most piece bytes, and 0 once all have been given.
  Trickle(std::string bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  bool Read(char* out, size_t capacity, size_t& got) override {
    // At the end, bytes_.size() - at_ is 0, so got is 0 and the reader takes it as the end.
    got = std::min({capacity, piece_, bytes_.size() - at_});
    std::memcpy(out, bytes_.data() + at_, got);
    at_ += got;
    return true;
  }

 private:
  std::string bytes_;
  size_t piece_;
  size_t at_ = 0;
};

// Reads a stream to its end in pieces of `piece` bytes; false when it fails.
bool ReadInPieces(ByteSource& s, size_t piece, std::string& out, SourceFault* fault = nullptr) {
  // A Read that gives 0 bytes is the end of the stream; a Read that returns false copies the
  // source's Fault into fault, when one is given.
  out.clear();
  std::string buf(piece, '\0');
  for (;;) {
    size_t got = 0;
    if (!s.Read(buf.data(), buf.size(), got)) {
      if (fault) *fault = s.Fault();
      return false;
    }
    if (got == 0) return true;
    // A source must never give more than the room it was offered.
    EXPECT_LE(got, piece);
    out.append(buf.data(), got);
  }
}

// The complete resources of the real caches, read whole.
std::vector<std::pair<std::string, std::string>> RealContents() {
  // Walks the Chromium and Firefox fixture folders, classifies each regular file, and keeps the
  // name and content of every entry that reads Complete.
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* folder : {"chromium", "firefox"}) {
    DiskFolder disk(kFixtures + "/" + folder);
    for (const auto& f : std::filesystem::directory_iterator(kFixtures + "/" + folder)) {
      if (!f.is_regular_file()) continue;
      const Classification c = Classify(disk, f.path().filename().string());
      for (const EntryRef& e : c.entries) {
        Resource r = ReadEntry(disk, e);
        if (r.outcome == Outcome::Complete) out.emplace_back(r.name, r.content);
      }
    }
  }
  return out;
}

TEST(StreamedDecoding, PiecesOfAnySizeGiveTheWholeDecodeOfRealBodies) {
  // Each real body is coded in five ways, checked against the whole decode, then streamed with
  // each pair of input and output piece sizes.
  const auto contents = RealContents();
  ASSERT_GE(contents.size(), 10u);
  const char* codings[] = {"gzip", "deflate", "raw-deflate", "br", "zstd"};
  struct Pieces {
    size_t in, out;
  };
  // One byte in and one out; small in and large out; large in and small out; and both large.
  const Pieces pieces[] = {{1, 1}, {7, 4096}, {4096, 7}, {65536, 1u << 20}};
  for (const auto& [name, content] : contents) {
    for (const char* coding : codings) {
      const std::string wire = Encoded(content, coding);
      // Raw deflate is named "deflate" in the header too, so the decoder has to take both codings
      // under that one name.
      const std::string header = std::string(coding) == "raw-deflate" ? "deflate" : coding;
      const DecodeResult whole = DecodeContent(wire, header);
      ASSERT_EQ(whole.status, DecodeResult::Status::Ok) << name << " " << coding << " " << whole.detail;
      ASSERT_EQ(whole.content, content) << name << " " << coding;
      for (const Pieces& p : pieces) {
        // Single bytes of a large body take long: the smallest pieces are
        // tried on the first 64 KiB of coded bytes' worth.
        if (p.in == 1 && wire.size() > (64u << 10)) continue;
        SCOPED_TRACE(name + " " + coding + " in " + std::to_string(p.in) + " out " +
                     std::to_string(p.out));
        SourceFault fault;
        // OpenDecoded takes ownership of the trickling source and decodes as the caller reads,
        // stopping at the default decoded limit.
        auto s = OpenDecoded(std::make_unique<Trickle>(wire, p.in), header, kDefaultDecodedLimit, fault);
        ASSERT_TRUE(s);
        std::string got;
        ASSERT_TRUE(ReadInPieces(*s, p.out, got, &fault)) << fault.reason;
        EXPECT_TRUE(got == whole.content);
      }
    }
  }
}

TEST(StreamedDecoding, EveryRealEntryStreamedInPiecesIsItsWholeRead) {
  for (const char* folder : {"chromium", "firefox"}) {
    DiskFolder disk(kFixtures + "/" + folder);
    for (const auto& f : std::filesystem::directory_iterator(kFixtures + "/" + folder)) {
      if (!f.is_regular_file()) continue;
      const Classification c = Classify(disk, f.path().filename().string());
      for (const EntryRef& e : c.entries) {
        SCOPED_TRACE(e.file);
        const Resource whole = ReadEntry(disk, e);
        for (size_t piece : {size_t{1}, size_t{1000}, size_t{1} << 20}) {
          Resource r = OpenEntry(disk, e);
          // OpenEntry gives a body stream only when the entry is Complete, and none otherwise.
          ASSERT_EQ(r.outcome == Outcome::Complete, r.body != nullptr);
          if (!r.body) {
            EXPECT_EQ(r.outcome, whole.outcome);
            continue;
          }
          std::string got;
          SourceFault fault;
          const bool ok = ReadInPieces(*r.body, piece, got, &fault);
          // OutcomeOf turns a fault met while streaming into the outcome the whole read gives for
          // that entry.
          EXPECT_EQ(ok ? Outcome::Complete : OutcomeOf(fault), whole.outcome);
          if (ok) {
            EXPECT_TRUE(got == whole.content);
            // The name is worked out from the streamed bytes and must match the whole read's name.
            EXPECT_EQ(ResourceName(r, got), whole.name);
          }
        }
      }
    }
  }
}

TEST(StreamedDecoding, AStreamCutShortFailsWhereverItIsCut) {
  std::string body;
  // A body of 20000 short lines, so that every coding gives a stream long enough for a cut in its
  // middle.
  for (int i = 0; i < 20000; ++i) body += "piece " + std::to_string(i * 31 % 997) + "\n";
  for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
    const std::string wire = Encoded(body, coding);
    // Cut after 1 byte, after 10, at half, and one byte short of the end; all of these must fail.
    for (size_t cut : {size_t{1}, size_t{10}, wire.size() / 2, wire.size() - 1}) {
      SCOPED_TRACE(std::string(coding) + " cut to " + std::to_string(cut));
      SourceFault fault;
      auto s = OpenDecoded(std::make_unique<Trickle>(wire.substr(0, cut), 333), coding,
                           kDefaultDecodedLimit, fault);
      ASSERT_TRUE(s);
      std::string got;
      EXPECT_FALSE(ReadInPieces(*s, 4096, got, &fault));
      // A cut stream fails as Undecodable, not as a clean end with shorter content.
      EXPECT_EQ(fault.kind, SourceFault::Kind::Undecodable);
      EXPECT_FALSE(fault.reason.empty());
    }
  }
}

TEST(StreamedDecoding, LayersNestAndEachIsBoundedByTheLimit) {
  // A 3 MiB body, so a 4 MiB limit fits it and a 2 MiB limit does not.
  const std::string body(3u << 20, 'q');
  struct Case {
    const char* name;
    std::string wire;
    const char* header;
    uint64_t limit;
    bool fits;
  };
  // The header lists the codings in the order they were applied, so "zstd, br" means br was
  // applied last and is undone first; the bombs decode to 64 MiB of zeros against an 8 MiB limit.
  const Case cases[] = {
      {"gzip inside gzip", Encoded(Encoded(body, "gzip", 0), "gzip"), "gzip, gzip", 4u << 20, true},
      {"br applied on zstd", Encoded(Encoded(body, "zstd"), "br"), "zstd, br", 4u << 20, true},
      {"gzip inside gzip past the limit", Encoded(Encoded(body, "gzip", 0), "gzip"), "gzip, gzip",
       2u << 20, false},
      {"a gzip bomb", EncodedZeros(64u << 20, "gzip"), "gzip", 8u << 20, false},
      {"a br bomb", EncodedZeros(64u << 20, "br"), "br", 8u << 20, false},
      {"a zstd bomb", EncodedZeros(64u << 20, "zstd"), "zstd", 8u << 20, false},
      {"a bomb inside gzip", Encoded(EncodedZeros(64u << 20, "gzip"), "gzip"), "gzip, gzip", 8u << 20,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceFault fault;
    auto s = OpenDecoded(std::make_unique<Trickle>(c.wire, 5000), c.header, c.limit, fault);
    ASSERT_TRUE(s);
    std::string got;
    const bool ok = ReadInPieces(*s, 1u << 16, got, &fault);
    EXPECT_EQ(ok, c.fits) << fault.reason;
    if (c.fits) EXPECT_TRUE(got == body);
    else EXPECT_EQ(fault.kind, SourceFault::Kind::TooLarge);
  }
}

TEST(StreamedDecoding, AChainLongerThanAnyServerAppliesIsRefusedBeforeAnyWork) {
  const std::string body = "some text to code";
  const std::string three = Encoded(Encoded(Encoded(body, "gzip"), "br"), "zstd");
  // Three codings are decoded in full.
  EXPECT_EQ(DecodeContent(three, "gzip, br, zstd").content, body);
  // A fourth coding is refused as UnknownCoding, and the detail names the limit of three codings.
  const DecodeResult four = DecodeContent(Encoded(three, "gzip"), "gzip, br, zstd, gzip");
  EXPECT_EQ(four.status, DecodeResult::Status::UnknownCoding);
  EXPECT_NE(four.detail.find("more than 3 codings"), std::string::npos);
}

TEST(StreamedDecoding, ABodyKeptDecodedUnderACodingHeaderIsTakenAsItStands) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "word " + std::to_string(i) + " ";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + text;
  struct Case {
    const char* name;
    std::string stored;
    const char* header;
    std::string content;
  };
  // With mayBeDecodedAlready set, a body that is no longer coded is given as it stands, even one
  // as short as "hi" under br, while a body still coded, in one layer or two, is decoded.
  const Case cases[] = {
      {"gzip still on", Encoded(text, "gzip"), "gzip", text},
      {"gzip undone", text, "gzip", text},
      {"br still on", Encoded(text, "br"), "br", text},
      {"br undone", png, "br", png},
      {"zstd undone", text, "zstd", text},
      {"deflate undone", png, "deflate", png},
      {"two layers undone", text, "gzip, br", text},
      {"two layers still on", Encoded(Encoded(text, "gzip"), "br"), "gzip, br", text},
      {"a short body undone", "hi", "br", "hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceFault fault;
    auto s = OpenDecoded(std::make_unique<Trickle>(c.stored, 777), c.header, kDefaultDecodedLimit, fault,
                         /*mayBeDecodedAlready=*/true);
    ASSERT_TRUE(s);
    std::string got;
    ASSERT_TRUE(ReadInPieces(*s, 4096, got, &fault)) << fault.reason;
    EXPECT_TRUE(got == c.content);
  }
}

}  // namespace
}  // namespace qv::cache
