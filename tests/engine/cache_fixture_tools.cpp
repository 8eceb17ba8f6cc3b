/*
 * Takes real cache entry files apart into their parts and puts them together again, so that a test
 * can change one part and still get a file whose other fields agree with it. SplitSimple and
 * JoinSimple do this for simple-cache files, computing the CRC32 sums again on the way back. The
 * pickle helpers and SetHeader/RemoveHeader edit the headers kept in stream 0. SplitFirefox and
 * JoinFirefox do the same for FirefoxParts files and compute their chunk and metadata hashes
 * again. WriteBlockfile builds a blockfile cache from nothing, storing all data before the entry
 * records so that it can link records by their addresses.
 */
#include "tests/engine/cache_fixture_tools.h"

#include <nettle/sha2.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/cache/browser_cache.h"

namespace qv::test {

// Each enumerator has its own case; "?" is returned only for a value outside the enum, such as one
// made by a cast.
std::string OutcomeName(cache::Outcome o) {
  using cache::Outcome;
  switch (o) {
    case Outcome::Complete: return "complete";
    case Outcome::Incomplete: return "incomplete";
    case Outcome::Encrypted: return "encrypted";
    case Outcome::Undecodable: return "undecodable";
    case Outcome::Corrupt: return "corrupt";
    case Outcome::NotAResource: return "not-a-resource";
    case Outcome::Unreadable: return "unreadable";
  }
  return "?";
}

namespace {

// b.at throws std::out_of_range when fewer than four bytes remain, so a truncated file fails
// loudly. Example: bytes 01 02 00 00 read as 0x00000201.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b.at(at))) |
         static_cast<uint32_t>(static_cast<unsigned char>(b.at(at + 1))) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b.at(at + 2))) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b.at(at + 3))) << 24;
}
// The same four bytes read most significant first: 01 02 00 00 gives 0x01020000.
uint32_t Be32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b.at(at))) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b.at(at + 1))) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b.at(at + 2))) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b.at(at + 3)));
}
void PutLe32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutLe64(std::string& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Overwrites four bytes in place, unlike the Put helpers, which append; the bytes must already
// exist.
void SetLe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutBe32(std::string& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutBe16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v >> 8));
  b.push_back(static_cast<char>(v & 0xFF));
}

// The seed crc32(0, Z_NULL, 0) is zlib's starting value, so an empty string sums to 0.
uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()),
                                     static_cast<uInt>(s.size())));
}

// These magic words are checked by SplitSimple and written back by JoinSimpleWithCrcs: kInitial at
// the file's start, and kFinal at the head of each stream's end record.
constexpr uint64_t kInitial = 0xfcfb6d1ba7725c30ull;
constexpr uint64_t kFinal = 0xf4fa6f45970d41d8ull;

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Where the raw headers lie in a pickle: offset of the length word.
size_t HeaderLengthAt(const std::string& s0) {
  // Word 0 is the pickle's payload length and word 4 its flags. When the top flag bit is set, an
  // extra word follows at 8 and the fixed 16 bytes come after it. The extra word's bit 4 adds 8
  // more bytes. Example: flags 0x80000000 with extra 4 gives 8+4+16+8 = 36; without the top bit
  // the result is 24.
  const uint32_t flags = Le32(s0, 4);
  uint32_t extra = 0;
  size_t at = 8;
  if (flags & 0x80000000u) {
    extra = Le32(s0, at);
    at += 4;
  }
  at += 16;
  if (extra & 4) at += 8;
  return at;
}

}  // namespace

// Each of the 32 digest bytes becomes two lowercase hex digits, 64 characters in all. `two` holds
// three chars so that snprintf has room for its terminator.
std::string Sha256Hex(const std::string& bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  std::string hex;
  char two[3];
  for (uint8_t d : digest) {
    std::snprintf(two, sizeof two, "%02x", d);
    hex += two;
  }
  return hex;
}

std::string Slurp(const std::string& path) {
  // Binary mode, so no line endings are changed.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The layout as read: a 24-byte header (key length at 12, key hash at 16), the key, the body, the
// 24-byte stream 1 end record, stream 0, an optional 32-byte key SHA, and the 24-byte stream 0 end
// record. Stream 0's length is stored only in the last record, so the file is walked back from its
// end. Example: size 200, flag 2 set, l0 40: eof0 176, end0 144, stream 0 is [104,144), and eof1
// is 80.
SimpleParts SplitSimple(const std::string& f) {
  // 72 bytes is the header plus both end records with every stream empty.
  Require(f.size() >= 72, "not a simple entry");
  Require((uint64_t{Le32(f, 4)} << 32 | Le32(f, 0)) == kInitial, "no initial magic");
  SimpleParts p;
  const uint32_t k = Le32(f, 12);
  p.keyHash = Le32(f, 16);
  p.key = f.substr(24, k);
  const size_t eof0 = f.size() - 24;
  p.eof0Flags = Le32(f, eof0 + 8);
  const uint32_t l0 = Le32(f, eof0 + 16);
  // Flag 2 of the stream 0 record means the 32-byte key SHA lies between stream 0 and that record.
  const size_t end0 = eof0 - ((p.eof0Flags & 2) ? 32 : 0);
  if (p.eof0Flags & 2) p.keySha = f.substr(end0, 32);
  p.stream0 = f.substr(end0 - l0, l0);
  const size_t eof1 = end0 - l0 - 24;
  // Finding kFinal where stream 1's record should start confirms that the backward arithmetic
  // landed on a record.
  Require((uint64_t{Le32(f, eof1 + 4)} << 32 | Le32(f, eof1)) == kFinal, "no stream 1 record");
  p.eof1Flags = Le32(f, eof1 + 8);
  p.body = f.substr(24 + k, eof1 - 24 - k);
  return p;
}

// Writes the parts in the order SplitSimple reads them. Fields it does not keep are written as
// fixed values: 5 at offset 8, zero at 20, and zero for stream 1's length and for the padding
// words. Taking the CRCs as arguments lets a test store wrong ones on purpose.
std::string JoinSimpleWithCrcs(const SimpleParts& p, uint32_t crc1, uint32_t crc0) {
  std::string f;
  PutLe64(f, kInitial);
  PutLe32(f, 5);
  PutLe32(f, static_cast<uint32_t>(p.key.size()));
  PutLe32(f, p.keyHash);
  PutLe32(f, 0);
  f += p.key;
  f += p.body;
  PutLe64(f, kFinal);
  PutLe32(f, p.eof1Flags);
  PutLe32(f, crc1);
  PutLe32(f, 0);
  PutLe32(f, 0);
  f += p.stream0;
  if (p.eof0Flags & 2) f += p.keySha;
  PutLe64(f, kFinal);
  PutLe32(f, p.eof0Flags);
  PutLe32(f, crc0);
  PutLe32(f, static_cast<uint32_t>(p.stream0.size()));
  PutLe32(f, 0);
  return f;
}

std::string JoinSimple(const SimpleParts& p) {
  return JoinSimpleWithCrcs(p, Crc(p.body), Crc(p.stream0));
}

uint32_t PickleFlags(const std::string& s0) { return Le32(s0, 4); }

// Only the flags word changes, and no word is inserted or removed. A new top bit therefore moves
// where HeaderLengthAt looks for the headers.
std::string WithPickleFlags(const std::string& s0, uint32_t flags) {
  std::string out = s0;
  SetLe32(out, 4, flags);
  return out;
}

std::string PickleHeaders(const std::string& s0) {
  const size_t at = HeaderLengthAt(s0);
  return s0.substr(at + 4, Le32(s0, at));
}

// The old header block is padded to a multiple of four. Example: old length 10 ends at at+4+12.
// The offset `at` is always a multiple of four, so padding `out` aligns the end of the new headers
// too. Everything after the old block is copied unchanged.
std::string WithPickleHeaders(const std::string& s0, const std::string& raw) {
  const size_t at = HeaderLengthAt(s0);
  const uint32_t oldLength = Le32(s0, at);
  const size_t oldEnd = at + 4 + ((oldLength + 3) & ~size_t{3});
  std::string out = s0.substr(0, at);
  PutLe32(out, static_cast<uint32_t>(raw.size()));
  out += raw;
  while (out.size() % 4) out.push_back('\0');
  out += s0.substr(oldEnd);
  // The leading word is rewritten as the new size minus the 4-byte word itself.
  SetLe32(out, 0, static_cast<uint32_t>(out.size() - 4));
  return out;
}

namespace {

std::vector<std::string> SplitBy(const std::string& raw, const std::string& sep) {
  std::vector<std::string> lines;
  size_t at = 0;
  // Using <= keeps an empty piece after a trailing separator. For example, "a,b," splits on ","
  // into {"a","b",""}, and empty input gives {""}. JoinBy then rebuilds the input byte for byte.
  while (at <= raw.size()) {
    const size_t end = raw.find(sep, at);
    if (end == std::string::npos) {
      lines.push_back(raw.substr(at));
      break;
    }
    lines.push_back(raw.substr(at, end - at));
    at = end + sep.size();
  }
  return lines;
}

std::string JoinBy(const std::vector<std::string>& lines, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  return out;
}

bool NameIs(const std::string& line, const std::string& name) {
  // Matches only when the name is followed directly by ':', ignoring case. "content-type: x"
  // matches "Content-Type", but "Content-Types:" does not, and neither does a bare "Content-Type".
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) !=
        std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

}  // namespace

std::string SetHeader(const std::string& raw, const std::string& sep, const std::string& name,
                      const std::string& value) {
  std::vector<std::string> lines = SplitBy(raw, sep);
  // The loop starts at 1, so the status line is never taken for a header.
  for (size_t i = 1; i < lines.size(); ++i)
    if (NameIs(lines[i], name)) {
      // Only the first match is replaced, written with the given name's spelling.
      lines[i] = name + ": " + value;
      return JoinBy(lines, sep);
    }
  // With no match, the new header goes right after the status line.
  lines.insert(lines.begin() + 1, name + ": " + value);
  return JoinBy(lines, sep);
}

std::string RemoveHeader(const std::string& raw, const std::string& sep, const std::string& name) {
  std::vector<std::string> lines = SplitBy(raw, sep);
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i)
    if (i == 0 || !NameIs(lines[i], name)) kept.push_back(lines[i]);
  return JoinBy(kept, sep);
}

FirefoxParts SplitFirefox(const std::string& f) {
  FirefoxParts p;
  Require(f.size() >= 8, "not a Firefox entry");
  uint32_t d;
  size_t trailer;
  // A word 4 eight bytes before the end marks a two-word trailer, whose last word holds the data
  // length with encryption in the top bit. Otherwise the last word alone holds the length.
  if (Be32(f, f.size() - 8) == 4) {
    trailer = 8;
    d = Be32(f, f.size() - 4);
    p.encrypted = (d & 0x80000000u) != 0;
    d &= 0x7fffffffu;
  } else {
    trailer = 4;
    d = Be32(f, f.size() - 4);
    p.twoWordTrailer = false;
  }
  p.data = f.substr(0, d);
  // One 2-byte hash per started 256 KiB chunk after the 4-byte metadata hash. Example: d = 300000
  // gives 2 chunks, so the header words start at 300008; d = 0 gives none.
  const size_t chunks = (d + 262143) / 262144;
  size_t at = d + 4 + 2 * chunks;
  const uint32_t version = Be32(f, at);
  // Version 2 and above have 8 header words, older ones 7; word 6 is the key length.
  const int words = version >= 2 ? 8 : 7;
  for (int i = 0; i < words; ++i) p.header.push_back(Be32(f, at + 4 * i));
  at += 4 * words;
  const uint32_t keySize = p.header[6];
  p.key = f.substr(at, keySize);
  // The +1 skips the '\0' after the key.
  at += keySize + 1;
  const size_t end = f.size() - trailer;
  while (at < end) {
    const size_t n1 = f.find('\0', at);
    const size_t n2 = f.find('\0', n1 + 1);
    // Each element needs both of its terminators before the trailer starts.
    Require(n1 != std::string::npos && n2 != std::string::npos && n2 < end, "bad elements");
    p.elements.emplace_back(f.substr(at, n1 - at), f.substr(n1 + 1, n2 - n1 - 1));
    at = n2 + 1;
  }
  return p;
}

// Each chunk hash is the low 16 bits of FirefoxHash over that chunk (the last one may be shorter).
// Word 6 is set from the key, so an edited key stays consistent. The hash of the whole metadata
// goes before it, and the trailer keeps its original one- or two-word form.
std::string JoinFirefox(const FirefoxParts& p) {
  std::string meta;
  const size_t chunks = (p.data.size() + 262143) / 262144;
  for (size_t i = 0; i < chunks; ++i)
    PutBe16(meta, static_cast<uint16_t>(
                      cache::FirefoxHash(std::string_view(p.data).substr(i * 262144, 262144)) & 0xFFFF));
  std::vector<uint32_t> header = p.header;
  header[6] = static_cast<uint32_t>(p.key.size());
  for (uint32_t w : header) PutBe32(meta, w);
  meta += p.key;
  meta.push_back('\0');
  for (const auto& [n, v] : p.elements) {
    meta += n;
    meta.push_back('\0');
    meta += v;
    meta.push_back('\0');
  }
  std::string f = p.data;
  PutBe32(f, cache::FirefoxHash(meta));
  f += meta;
  const uint32_t d = static_cast<uint32_t>(p.data.size());
  if (p.twoWordTrailer) {
    PutBe32(f, 4);
    PutBe32(f, d | (p.encrypted ? 0x80000000u : 0));
  } else {
    PutBe32(f, d);
  }
  return f;
}

std::string* Element(FirefoxParts& p, const std::string& name) {
  for (auto& [n, v] : p.elements)
    if (n == name) return &v;
  return nullptr;
}

// ----- blockfile -----

namespace {

// Set in every block and external address built here; storeData returns a plain 0 for empty data.
constexpr uint32_t kInit = 0x80000000u;

// One data_N file being built: `blocks` holds the blocks after the header, and `used` counts them.
struct BlockFile {
  int number;
  size_t blockSize;
  std::string blocks;  // after the 8 KiB header
  int used = 0;

  // Takes whole blocks for `bytes`; returns the cache address.
  uint32_t Store(const std::string& bytes, uint32_t type) {
    // Empty data still takes one block. Example: 300 bytes with 256-byte blocks take 2; more than
    // four blocks throws.
    const size_t count = bytes.empty() ? 1 : (bytes.size() + blockSize - 1) / blockSize;
    Require(count <= 4, "too large for one address");
    const uint32_t start = static_cast<uint32_t>(used);
    std::string padded = bytes;
    padded.resize(count * blockSize, '\0');
    blocks += padded;
    used += static_cast<int>(count);
    // Bits from high to low: kInit, type from bit 28, count-1 from bit 24, file number from bit
    // 16, start block below. Example: type 2, 2 blocks from block 5 of file 1 give 0xA1010005.
    return kInit | type << 28 | static_cast<uint32_t>(count - 1) << 24 |
           static_cast<uint32_t>(number) << 16 | start;
  }

  // An 8192-byte header: two fixed leading words, the file number as a 16-bit little-endian value,
  // a zero next-file field, the block size, and `used` written as both entry counts.
  std::string File() const {
    std::string h;
    PutLe32(h, 0xC104CAC3u);
    PutLe32(h, 0x20000);
    h.push_back(static_cast<char>(number));  // this_file, i16
    h.push_back('\0');
    h.push_back('\0');  // next_file, i16
    h.push_back('\0');
    PutLe32(h, static_cast<uint32_t>(blockSize));
    PutLe32(h, static_cast<uint32_t>(used));  // num_entries
    PutLe32(h, static_cast<uint32_t>(used));  // max_entries
    h.resize(8192, '\0');
    return h + blocks;
  }
};

}  // namespace

std::map<std::string, std::string> WriteBlockfile(const std::vector<BlockfileEntry>& entries,
                                                  uint32_t tableLength) {
  BlockFile rankings{0, 36, {}};
  BlockFile small{1, 256, {}};
  BlockFile medium{2, 1024, {}};
  BlockFile large{3, 4096, {}};
  std::map<std::string, std::string> files;
  int external = 0;
  std::vector<uint32_t> table(tableLength, 0);

  // Picks the smallest file whose four blocks hold the data: up to 1024 bytes goes to data_1, 4096
  // to data_2, 16384 to data_3. Anything larger, or forced, goes to an external file f_000001,
  // f_000002 and on, whose address is kInit with the counter.
  auto storeData = [&](const std::string& bytes, bool forceExternal) -> uint32_t {
    if (bytes.empty()) return 0;
    if (!forceExternal && bytes.size() <= 4 * 256) return small.Store(bytes, 2);
    if (!forceExternal && bytes.size() <= 4 * 1024) return medium.Store(bytes, 3);
    if (!forceExternal && bytes.size() <= 4 * 4096) return large.Store(bytes, 4);
    ++external;
    char name[16];
    std::snprintf(name, sizeof name, "f_%06x", external);
    files[name] = bytes;
    return kInit | static_cast<uint32_t>(external);
  };

  // The entry records come last into data_1 so that their addresses are
  // known before the chains are linked: first the data, then the records.
  struct Pending {
    std::string record;
    uint32_t hash;
  };
  std::vector<Pending> records;
  for (const BlockfileEntry& e : entries) {
    // Each record starts as 256 zero bytes. A key kept inline starts at 96 with a '\0' after it
    // and is padded to whole blocks, so a 200-byte key makes 297 bytes, two blocks. An inline key
    // over 927 bytes would need five blocks and throws.
    std::string r(256, '\0');
    SetLe32(r, 0, e.hash);
    // Each entry gets a zeroed 36-byte block in data_0, whose address goes at offset 8.
    SetLe32(r, 8, rankings.Store(std::string(36, '\0'), 1));
    SetLe32(r, 20, e.state);
    SetLe32(r, 32, static_cast<uint32_t>(e.key.size()));
    if (e.keyElsewhere) {
      SetLe32(r, 36, storeData(e.key, false));
    } else {
      r.resize(96);
      r += e.key;
      r.push_back('\0');
      r.resize((r.size() + 255) / 256 * 256, '\0');
    }
    SetLe32(r, 40, static_cast<uint32_t>(e.stream0.size()));
    SetLe32(r, 44, static_cast<uint32_t>(e.body.size()));
    SetLe32(r, 56, storeData(e.stream0, false));
    SetLe32(r, 60, storeData(e.body, e.bodyExternal));
    SetLe32(r, 72, e.flags);
    records.push_back({r, e.hash});
  }
  std::vector<uint32_t> addresses;
  // Records are stored only after all data, so their blocks in data_1 follow every data block
  // there.
  for (const Pending& p : records) addresses.push_back(small.Store(p.record, 2));
  // Each slot's chain: the first entry in the table, each later one linked
  // from the one before through `next`.
  std::map<uint32_t, size_t> lastInSlot;
  // Entries sharing a slot chain in input order: the first goes in the table, each later one into
  // `next` at offset 4 of the one before. Example with tableLength 64: hashes 300 to 303 fill
  // slots 44 to 47, while hashes 5 and 69 would share slot 5.
  for (size_t i = 0; i < records.size(); ++i) {
    const uint32_t slot = records[i].hash % tableLength;
    const auto it = lastInSlot.find(slot);
    if (it == lastInSlot.end()) {
      table[slot] = addresses[i];
    } else {
      // Rewrite `next` of the previous record in its block.
      const size_t prev = it->second;
      // The low 16 bits are the start block. `blocks` excludes the 8 KiB header, so the record
      // begins at start*256.
      const uint32_t start = addresses[prev] & 0xFFFF;
      SetLe32(small.blocks, start * 256 + 4, addresses[i]);
    }
    lastInSlot[slot] = i;
  }

  std::string index;
  PutLe32(index, 0xC103CAC3u);
  PutLe32(index, 0x30000);
  PutLe32(index, static_cast<uint32_t>(entries.size()));
  PutLe32(index, 0);                                // old_num_bytes
  PutLe32(index, static_cast<uint32_t>(external));  // last_file
  PutLe32(index, 0);                                // this_id
  PutLe32(index, 0);                                // stats
  // A table of 65536 slots is written as 0; any other length is written as is. The header is
  // padded to 368 bytes and the table's words follow it.
  PutLe32(index, tableLength == 65536 ? 0 : tableLength);
  index.resize(368, '\0');
  for (uint32_t a : table) PutLe32(index, a);
  files["index"] = index;
  files["data_0"] = rankings.File();
  files["data_1"] = small.File();
  files["data_2"] = medium.File();
  files["data_3"] = large.File();
  return files;
}

}  // namespace qv::test
