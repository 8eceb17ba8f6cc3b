/*
 * Splits WebKit storage records and their encoded responses into fields, and joins them back, so a
 * test can change one field and still produce a record whose checksum and hashes hold. Reader
 * walks a byte string from the front, reading little-endian numbers and length-prefixed 8-bit
 * strings, and throws on any overrun. Writer appends the same layout and feeds each field,
 * preceded by its type number, into a running SHA-1, whose digest Checksum then appends.
 * JoinWebKitRecord fills any missing header or body hash with Salted (SHA-1 of the salt, then the
 * bytes), so a rebuilt record hashes as its store's salt requires.
 */
#include "tests/engine/webkit_record_tools.h"

#include <nettle/sha1.h>

#include <cstring>
#include <stdexcept>

namespace qv::test {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& b) : b_(b) {}
  uint64_t Number(size_t n) {
    // Subtracting first cannot wrap, since at_ never passes the size, whereas at_ + n could
    // overflow.
    if (b_.size() - at_ < n) throw std::runtime_error("short record");
    uint64_t v = 0;
    // Little-endian: bytes 01 02 read with n = 2 give 0x0201.
    for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<unsigned char>(b_[at_ + i])} << (8 * i);
    at_ += n;
    return v;
  }
  std::string Bytes(size_t n) {
    if (b_.size() - at_ < n) throw std::runtime_error("short record");
    std::string s = b_.substr(at_, n);
    at_ += n;
    return s;
  }
  PString String() {
    const uint64_t n = Number(4);
    // An all-ones length marks a null string, and no flag byte follows it.
    if (n == 0xFFFFFFFFu) return std::nullopt;
    if (Number(1) != 1) throw std::runtime_error("a UTF-16 string, which the tools do not write");
    return Bytes(static_cast<size_t>(n));
  }
  // Public so that SplitWebKitResponse can keep the unparsed tail.
  size_t at_ = 0;

 private:
  const std::string& b_;
};

// WTF's encoder: each field goes into the checksum after the number of its
// type.
class Writer {
 public:
  Writer() { sha1_init(&sum_); }
  void Number(uint64_t v, size_t n, uint32_t salt) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    Add(salt, bytes);
  }
  void Bytes(const std::string& b) { Add(101, b); }
  void String(const PString& s) {
    if (!s) {
      Number(0xFFFFFFFFu, 4, 11);
      return;
    }
    Number(s->size(), 4, 11);
    Number(1, 1, 3);
    Bytes(*s);
  }
  // Call this once, after the last field; the digest bytes are appended to out without being
  // hashed.
  void Checksum() {
    uint8_t d[SHA1_DIGEST_SIZE];
    sha1_digest(&sum_, sizeof d, d);
    out += std::string(reinterpret_cast<char*>(d), sizeof d);
  }
  std::string out;

 private:
  void Add(uint32_t salt, const std::string& bytes) {
    uint8_t s[4] = {static_cast<uint8_t>(salt), static_cast<uint8_t>(salt >> 8),
                    static_cast<uint8_t>(salt >> 16), static_cast<uint8_t>(salt >> 24)};
    sha1_update(&sum_, 4, s);
    sha1_update(&sum_, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    out += bytes;
  }
  sha1_ctx sum_;
};

std::string Salted(const std::string& salt, const std::string& bytes) {
  sha1_ctx c;
  sha1_init(&c);
  sha1_update(&c, salt.size(), reinterpret_cast<const uint8_t*>(salt.data()));
  sha1_update(&c, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t d[SHA1_DIGEST_SIZE];
  sha1_digest(&c, sizeof d, d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

}  // namespace

WebKitRecordParts SplitWebKitRecord(const std::string& file, const std::string& blob) {
  Reader r(file);
  WebKitRecordParts p;
  p.version = static_cast<uint32_t>(r.Number(4));
  p.partition = r.String();
  p.type = r.String();
  p.identifier = r.String();
  p.range = r.String();
  p.keyHash = r.Bytes(20);
  p.partitionHash = r.Bytes(20);
  const uint64_t time = r.Number(8);
  std::memcpy(&p.timeStamp, &time, sizeof time);
  // The stored hashes and the checksum are skipped, so JoinWebKitRecord recomputes them.
  r.Bytes(20);
  const uint64_t headerSize = r.Number(8);
  r.Bytes(20);
  const uint64_t bodySize = r.Number(8);
  p.bodyInline = r.Number(1) != 0;
  r.Bytes(20);
  p.header = r.Bytes(static_cast<size_t>(headerSize));
  // A non-inline body comes from the blob argument.
  p.body = p.bodyInline ? r.Bytes(static_cast<size_t>(bodySize)) : blob;
  return p;
}

std::string JoinWebKitRecord(const WebKitRecordParts& p, const std::string& salt) {
  Writer w;
  w.Number(p.version, 4, 11);
  w.String(p.partition);
  w.String(p.type);
  w.String(p.identifier);
  w.String(p.range);
  w.Bytes(p.keyHash);
  w.Bytes(p.partitionHash);
  uint64_t time;
  std::memcpy(&time, &p.timeStamp, sizeof time);
  w.Number(time, 8, 29);
  // value_or evaluates Salted even when a hash is set, but a set hash is the one written.
  w.Bytes(p.headerHash.value_or(Salted(salt, p.header)));
  w.Number(p.header.size(), 8, 13);
  w.Bytes(p.bodyHash.value_or(Salted(salt, p.body)));
  w.Number(p.body.size(), 8, 13);
  w.Number(p.bodyInline ? 1 : 0, 1, 3);
  w.Checksum();
  // The header and the inline body follow the checksummed metadata and are not part of the
  // checksum.
  return w.out + p.header + (p.bodyInline ? p.body : std::string());
}

WebKitResponseParts SplitWebKitResponse(const std::string& header) {
  Reader r(header);
  // A leading 0 marks a present response; any other value throws.
  if (r.Number(1) != 0) throw std::runtime_error("a null response");
  WebKitResponseParts p;
  p.url = r.String();
  p.mimeType = r.String();
  p.expectedLength = static_cast<int64_t>(r.Number(8));
  p.textEncoding = r.String();
  p.statusText = r.String();
  p.httpVersion = r.String();
  const uint64_t n = r.Number(8);
  for (uint64_t i = 0; i < n; ++i) {
    PString name = r.String(), value = r.String();
    // A null name or value becomes "", so the join writes it back as an empty string, not a null
    // one.
    p.headers.emplace_back(name.value_or(""), value.value_or(""));
  }
  p.status = static_cast<uint16_t>(r.Number(2));
  // Everything after the status is kept as-is for JoinWebKitResponse.
  p.rest = header.substr(r.at_);
  return p;
}

std::string JoinWebKitResponse(const WebKitResponseParts& p) {
  Writer w;
  w.Number(0, 1, 3);
  w.String(p.url);
  w.String(p.mimeType);
  w.Number(static_cast<uint64_t>(p.expectedLength), 8, 19);
  w.String(p.textEncoding);
  w.String(p.statusText);
  w.String(p.httpVersion);
  w.Number(p.headers.size(), 8, 13);
  for (const auto& [name, value] : p.headers) {
    w.String(name);
    w.String(value);
  }
  w.Number(p.status, 2, 7);
  return w.out + p.rest;
}

// Sets the first header with exactly this name, case-sensitively; otherwise it appends a new one.
void SetWebKitHeader(WebKitResponseParts& p, const std::string& name, const std::string& value) {
  for (auto& [n, v] : p.headers)
    if (n == name) {
      v = value;
      return;
    }
  p.headers.emplace_back(name, value);
}

}  // namespace qv::test
