#include "engine/cache/firefox_cache2.h"

#include <algorithm>
#include <map>
#include <memory>

#include "engine/cache/http_response.h"

namespace qv::cache {
namespace {

constexpr uint64_t kFirefoxChunk = uint64_t{256} * 1024;
constexpr uint32_t kFirefoxNewVersion = 4;
constexpr uint32_t kFirefoxEncrypted = 0x80000000u;
// Metadata is small: a key, some headers, a few elements. A trailer that
// points further back than this is not one of ours.
constexpr uint64_t kFirefoxMetaLimit = 16u << 20;

struct FirefoxLayout {
  bool entry = false;
  bool encrypted = false;
  uint64_t dataSize = 0;
  uint64_t metaBegin = 0, metaEnd = 0;  // [D, size - trailer)
};

// Firefox's own index of cache2 (`index`): a header (big-endian version,
// time stamp, dirty flag, kilobytes written, and from version 12 on one more
// word, 20 bytes in all), 41-byte records, and a 4-byte hash. Only the
// layouts of the known versions are recognised; an index of another layout
// stays an ordinary file, which costs nothing worse than an extensionless
// name among the passed-over extensions.
constexpr uint64_t kFirefoxIndexRecord = 41;

// The header's length for a version, 0 for a version of no known layout.
uint64_t FirefoxIndexHeader(uint32_t version) {
  if (version >= 1 && version <= 0x0A) return 16;
  if (version == 0x0C) return 20;
  return 0;
}

bool FirefoxIndexFile(const std::string& name, uint64_t size, const PieceFn& piece) {
  if (name != "index" || size < 16 + 4) return false;
  const auto head = piece(0, 12);
  if (!head) return false;
  const uint32_t version = Be32(*head, 0);
  const uint32_t dirty = Be32(*head, 8);
  const uint64_t header = FirefoxIndexHeader(version);
  return header != 0 && size >= header + 4 && (size - header - 4) % kFirefoxIndexRecord == 0 &&
         dirty <= 1;
}

// The markers that Firefox leaves for a pending eviction of one context:
// empty files named "ce_" and the context's key in base64 (with '-' for
// '/').
bool FirefoxEvictionMarker(const std::string& name, uint64_t size) {
  if (size != 0 || name.size() <= 3 || name.compare(0, 3, "ce_") != 0) return false;
  return std::all_of(name.begin() + 3, name.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '+' || ch == '-' || ch == '=';
  });
}

FirefoxLayout LocateFirefox(uint64_t size, const PieceFn& piece) {
  FirefoxLayout l;
  if (size < 8) return l;
  const auto tail = piece(size - 8, 8);
  if (!tail) return l;
  uint64_t trailer = 4;
  uint64_t d = Be32(*tail, 4);
  if (Be32(*tail, 0) == kFirefoxNewVersion) {
    trailer = 8;
    l.encrypted = (d & kFirefoxEncrypted) != 0;
    d &= ~uint64_t{kFirefoxEncrypted};
  }
  if (d >= size - trailer) return l;
  l.dataSize = d;
  l.metaBegin = d;
  l.metaEnd = size - trailer;
  const uint64_t chunks = (d + kFirefoxChunk - 1) / kFirefoxChunk;
  const uint64_t fixed = 4 + 2 * chunks + 28;
  if (l.metaEnd - l.metaBegin < fixed || l.metaEnd - l.metaBegin > kFirefoxMetaLimit) return l;
  if (l.encrypted) {
    // Nothing further can be checked without the browser's key.
    l.entry = true;
    return l;
  }
  const auto meta = piece(l.metaBegin, static_cast<size_t>(l.metaEnd - l.metaBegin));
  if (!meta) return l;
  const std::string_view m = *meta;
  const size_t hdr = static_cast<size_t>(4 + 2 * chunks);
  const uint32_t version = Be32(m, hdr);
  if (version < 1 || version > kFirefoxNewVersion) return l;
  const size_t headerBytes = version >= 2 ? 32 : 28;
  if (m.size() - hdr < headerBytes) return l;
  const uint64_t keySize = Be32(m, hdr + 24);
  const size_t keyAt = hdr + headerBytes;
  if (keySize >= m.size() - keyAt || m[keyAt + keySize] != '\0') return l;
  const std::string_view elements = m.substr(keyAt + keySize + 1);
  if (!elements.empty() && elements.back() != '\0') return l;
  if (std::count(elements.begin(), elements.end(), '\0') % 2 != 0) return l;
  // The metadata's own hash settles it: an ordinary file whose last bytes
  // happen to fit the layout is never taken for an entry.
  if (FirefoxHash(m.substr(4)) != Be32(m, 0)) return l;
  l.entry = true;
  return l;
}

// The key's tags, each "X<value>," with commas doubled in values, then ':'
// and the URL. '~' marks a POST response.
std::map<char, std::string> FirefoxTags(std::string_view key, std::string* url, bool* ok) {
  std::map<char, std::string> tags;
  *ok = false;
  size_t i = 0;
  while (i < key.size()) {
    const char tag = key[i++];
    if (tag == ':') {
      *url = std::string(key.substr(i));
      *ok = true;
      return tags;
    }
    std::string value;
    for (;;) {
      if (i >= key.size()) return tags;
      if (key[i] == ',') {
        if (i + 1 < key.size() && key[i + 1] == ',') {
          value.push_back(',');
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      value.push_back(key[i++]);
    }
    tags[tag] = value;
  }
  return tags;
}

}  // namespace

// Firefox's own hash of its metadata and of each 256 KiB chunk of data
// (Bob Jenkins' 1996 hash, 32 bits; the chunk hashes keep the low 16).
uint32_t FirefoxHash(std::string_view data) {
  auto mix = [](uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b;
    a -= c;
    a ^= (c >> 13);
    b -= c;
    b -= a;
    b ^= (a << 8);
    c -= a;
    c -= b;
    c ^= (b >> 13);
    a -= b;
    a -= c;
    a ^= (c >> 12);
    b -= c;
    b -= a;
    b ^= (a << 16);
    c -= a;
    c -= b;
    c ^= (b >> 5);
    a -= b;
    a -= c;
    a ^= (c >> 3);
    b -= c;
    b -= a;
    b ^= (a << 10);
    c -= a;
    c -= b;
    c ^= (b >> 15);
  };
  const auto* k = reinterpret_cast<const uint8_t*>(data.data());
  size_t len = data.size();
  uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = 0;
  auto word = [](const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  };
  while (len >= 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    mix(a, b, c);
    k += 12;
    len -= 12;
  }
  c += static_cast<uint32_t>(data.size());
  // The last bytes; the low byte of c is kept for the length.
  for (size_t j = 0; j < len; ++j) {
    if (j < 4) a += uint32_t{k[j]} << (8 * j);
    else if (j < 8) b += uint32_t{k[j]} << (8 * (j - 4));
    else c += uint32_t{k[j]} << (8 * (j - 7));
  }
  mix(a, b, c);
  return c;
}

std::string FirefoxKeyUrl(std::string_view key, bool* post) {
  std::string url;
  bool ok = false;
  const auto tags = FirefoxTags(key, &url, &ok);
  *post = tags.count('~') != 0;
  return ok ? url : std::string();
}

bool FirefoxCache2Index(FolderSource& folder) {
  const auto size = folder.FileSize("index");
  if (!size) return false;
  return FirefoxIndexFile("index", *size,
                          [&](uint64_t at, size_t n) { return Piece(folder, "index", at, n); });
}

Classification RecogniseFirefoxCache2(FileProbe& file) {
  Classification c;
  const PieceFn piece = file.Pieces();
  if (LocateFirefox(file.size(), piece).entry) {
    c.role = Role::Entry;
    c.format = Format::Firefox;
    c.entries.push_back({Format::Firefox, file.name(), 0});
    return c;
  }
  if (file.failed()) return c;
  if (FirefoxEvictionMarker(file.name(), file.size()) ||
      FirefoxIndexFile(file.name(), file.size(), piece)) {
    c.role = Role::Companion;
    c.format = Format::Firefox;
  }
  return c;
}

namespace {

// The data of an entry read chunk by chunk, each checked against its hash
// in the metadata; the bytes up to `bodyEnd` are given, the rest (compiled
// script after an alt-data offset) is read for its hashes only.
class CheckedChunks : public ByteSource {
 public:
  CheckedChunks(FolderSource& folder, std::string file, uint64_t dataSize, uint64_t bodyEnd,
                std::string hashes)
      : folder_(folder),
        file_(std::move(file)),
        dataSize_(dataSize),
        bodyEnd_(bodyEnd),
        hashes_(std::move(hashes)) {}

  bool Read(char* out, size_t capacity, size_t& got) override {
    got = 0;
    for (;;) {
      if (at_ < chunkEnd_ && at_ < bodyEnd_) {
        const uint64_t end = std::min(chunkEnd_, bodyEnd_);
        got = static_cast<size_t>(std::min<uint64_t>(capacity, end - at_));
        std::copy_n(chunk_.data() + (at_ - chunkBegin_), got, out);
        at_ += got;
        return true;
      }
      at_ = chunkEnd_;
      if (chunkEnd_ >= dataSize_ || (chunkEnd_ >= bodyEnd_ && bodyEnd_ == dataSize_)) return true;
      // The next chunk.
      const uint64_t index = chunkEnd_ / kFirefoxChunk;
      chunkBegin_ = chunkEnd_;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kFirefoxChunk, dataSize_ - chunkBegin_));
      if (!folder_.ReadAt(file_, chunkBegin_, n, chunk_) || chunk_.size() != n)
        return Fail(SourceFault::Kind::Unreadable, "the entry file cannot be read");
      if ((FirefoxHash(chunk_) & 0xFFFF) != Be16(hashes_, static_cast<size_t>(2 * index)))
        return Fail(SourceFault::Kind::Corrupt, "a data chunk fails its hash");
      chunkEnd_ = chunkBegin_ + n;
    }
  }

 private:
  FolderSource& folder_;
  std::string file_;
  uint64_t dataSize_, bodyEnd_;
  std::string hashes_;
  std::string chunk_;
  uint64_t chunkBegin_ = 0, chunkEnd_ = 0, at_ = 0;
};

}  // namespace

Resource ReadFirefoxCache2(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits) {
  const std::string& name = entry.file;
  const auto size = folder.FileSize(name);
  if (!size) return Failed(Outcome::Unreadable, "the entry file cannot be read");
  bool unread = false;
  const FirefoxLayout l = LocateFirefox(*size, [&](uint64_t at, size_t n) {
    auto p = Piece(folder, name, at, n);
    if (!p) unread = true;
    return p;
  });
  if (unread) return Failed(Outcome::Unreadable, "the entry file cannot be read");
  if (!l.entry) return Failed(Outcome::Corrupt, "the entry's records are not in place");
  if (l.encrypted) return Failed(Outcome::Encrypted, "the browser keeps the entry encrypted");
  const auto meta = Piece(folder, name, l.metaBegin, static_cast<size_t>(l.metaEnd - l.metaBegin));
  if (!meta) return Failed(Outcome::Unreadable, "the entry file cannot be read");
  const std::string_view m = *meta;
  const uint64_t chunks = (l.dataSize + kFirefoxChunk - 1) / kFirefoxChunk;
  const size_t hdr = static_cast<size_t>(4 + 2 * chunks);
  const uint32_t version = Be32(m, hdr);
  const size_t keyAt = hdr + (version >= 2 ? 32 : 28);
  const std::string_view key = m.substr(keyAt, Be32(m, hdr + 24));
  // The elements: name NUL value NUL ...
  std::map<std::string, std::string_view> elements;
  {
    std::string_view rest = m.substr(keyAt + key.size() + 1);
    while (!rest.empty()) {
      const size_t n1 = rest.find('\0');
      const size_t n2 = rest.find('\0', n1 + 1);
      if (n1 == std::string_view::npos || n2 == std::string_view::npos) break;
      elements.emplace(std::string(rest.substr(0, n1)), rest.substr(n1 + 1, n2 - n1 - 1));
      rest.remove_prefix(n2 + 1);
    }
  }
  // "1;<offset>,<type>": compiled script follows the body from the offset.
  uint64_t bodyEnd = l.dataSize;
  bool altFits = true;
  if (const auto alt = elements.find("alt-data"); alt != elements.end()) {
    const std::string_view v = alt->second;
    const size_t semi = v.find(';'), comma = v.find(',');
    const auto offset =
        (semi == std::string_view::npos || comma == std::string_view::npos || comma < semi)
            ? std::nullopt
            : Decimal(v.substr(semi + 1, comma - semi - 1));
    if (!offset || *offset > l.dataSize) altFits = false;
    else bodyEnd = *offset;
  }
  // The data is read as a stream: the chunks' hashes are settled as it goes.
  StoredBody body;
  body.source = std::make_unique<CheckedChunks>(
      folder, name, l.dataSize, bodyEnd, std::string(m.substr(4, static_cast<size_t>(2 * chunks))));
  body.size = bodyEnd;
  // Whatever else the entry is, data that fails its hashes makes it Corrupt.
  auto final = [&](Resource result) {
    SettleStoredChecks(result, body);
    return result;
  };
  bool post = false;
  const std::string url = FirefoxKeyUrl(key, &post);
  const auto head = elements.find("response-head");
  if (head == elements.end()) {
    Resource r = Failed(Outcome::NotAResource, "no response headers");
    r.url = url;
    if (!IsHttpUrl(url)) r.reason = "the key is not an http(s) URL";
    return final(std::move(r));
  }
  Resource r;
  if (!TakeResponse(r, url, post, ParseCrlfHeaders(head->second))) return final(std::move(r));
  if (!altFits) {
    r.outcome = Outcome::Corrupt;
    r.reason = "the alt-data element does not fit the entry";
    return final(std::move(r));
  }
  FinishBody(r, std::move(body), limits);
  return r;
}

}  // namespace qv::cache
