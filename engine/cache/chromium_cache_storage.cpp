// Reading a Cache Storage entry top to bottom: the key gives the request's
// URL, the metadata the response, and the stored body is taken as it lies.

#include "engine/cache/chromium_cache_storage.h"

#include "engine/cache/chromium_simple.h"
#include "engine/cache/content_decoding.h"
#include "engine/cache/crc.h"
#include "engine/cache/http_response.h"
#include "engine/cache/protobuf_wire.h"
#include "engine/cache/resource_name.h"
#include "platform/text.h"

namespace qv::cache {
namespace {

// CacheMetadata's fields, as Chromium's cache_storage.proto numbers them.
constexpr uint32_t kMetadataRequest = 1;
constexpr uint32_t kMetadataResponse = 2;
constexpr uint32_t kRequestMethod = 1;
constexpr uint32_t kResponseStatus = 1;
constexpr uint32_t kResponseStatusText = 2;
constexpr uint32_t kResponseType = 3;
constexpr uint32_t kResponseHeader = 4;
constexpr uint32_t kResponseUrl = 8;
constexpr uint32_t kResponseMimeType = 13;
constexpr uint32_t kResponseRequestMethod = 14;
constexpr uint32_t kHeaderName = 1;
constexpr uint32_t kHeaderValue = 2;

bool IsBytes(const ProtoField& f) { return f.type == ProtoField::Type::Bytes; }
bool IsVarint(const ProtoField& f) { return f.type == ProtoField::Type::Varint; }

bool ParseHeader(std::string_view message, std::pair<std::string, std::string>& out) {
  ProtoReader reader(message);
  ProtoField f;
  bool named = false;
  while (reader.Next(f)) {
    if (f.number == kHeaderName && IsBytes(f)) {
      out.first = std::string(f.bytes);
      named = true;
    } else if (f.number == kHeaderValue && IsBytes(f)) {
      out.second = std::string(f.bytes);
    }
  }
  return !reader.Damaged() && named;
}

bool ParseRequest(std::string_view message, CacheMetadata& m) {
  ProtoReader reader(message);
  ProtoField f;
  while (reader.Next(f))
    if (f.number == kRequestMethod && IsBytes(f)) m.requestMethod = std::string(f.bytes);
  return !reader.Damaged();
}

bool ParseResponse(std::string_view message, CacheMetadata& m, bool& hasStatus) {
  ProtoReader reader(message);
  ProtoField f;
  while (reader.Next(f)) {
    switch (f.number) {
      case kResponseStatus:
        if (!IsVarint(f)) return false;
        // An int32 is written as its 64-bit two's complement.
        m.status = static_cast<int64_t>(f.value);
        hasStatus = true;
        break;
      case kResponseStatusText:
        if (IsBytes(f)) m.statusText = std::string(f.bytes);
        break;
      case kResponseType:
        if (IsVarint(f)) m.responseType = f.value;
        break;
      case kResponseHeader: {
        if (!IsBytes(f)) return false;
        std::pair<std::string, std::string> header;
        if (!ParseHeader(f.bytes, header)) return false;
        m.headers.push_back(std::move(header));
        break;
      }
      case kResponseUrl:
        if (IsBytes(f)) m.urlList.emplace_back(f.bytes);
        break;
      case kResponseMimeType:
        if (IsBytes(f)) m.mimeType = std::string(f.bytes);
        break;
      case kResponseRequestMethod:
        if (IsBytes(f) && m.requestMethod.empty()) m.requestMethod = std::string(f.bytes);
        break;
      default: break;
    }
  }
  return !reader.Damaged();
}

// Whether a Content-Range value names the whole of a body of `size` bytes.
bool WholeRange(std::string_view value, uint64_t size) {
  const auto range = ParseContentRange(value);
  return range && range->total && range->first == 0 && range->last + 1 == *range->total &&
         *range->total == size;
}

void PassOver(Resource& r, Outcome outcome, std::string reason) {
  r.outcome = outcome;
  r.reason = std::move(reason);
  r.content.clear();
  r.name.clear();
}

}  // namespace

bool IsCacheStorageKey(std::string_view key) { return IsHttpUrl(key); }

std::optional<CacheMetadata> ParseCacheMetadata(std::string_view stream0) {
  CacheMetadata m;
  bool hasResponse = false, hasStatus = false;
  ProtoReader reader(stream0);
  ProtoField f;
  while (reader.Next(f)) {
    if (f.number == kMetadataRequest) {
      if (!IsBytes(f) || !ParseRequest(f.bytes, m)) return std::nullopt;
    } else if (f.number == kMetadataResponse) {
      if (!IsBytes(f) || !ParseResponse(f.bytes, m, hasStatus)) return std::nullopt;
      hasResponse = true;
    }
  }
  if (reader.Damaged() || !hasResponse || !hasStatus) return std::nullopt;
  return m;
}

bool TakeCacheStorageResponse(Resource& r, std::string_view key, std::string_view stream0,
                              CacheResponseType& type) {
  r = Resource{};
  type = CacheResponseType::Basic;
  const auto m = ParseCacheMetadata(stream0);
  if (!m) {
    // Every entry of these caches is one that a page chose to keep: one
    // whose metadata cannot be read is damage, not something to pass by.
    r.url = std::string(key);
    PassOver(r, Outcome::Corrupt, "the entry's response metadata cannot be read");
    return false;
  }
  type = static_cast<CacheResponseType>(m->responseType);
  // The body is that of the last URL of the list (after any redirects the
  // fetch followed); a response that the page made itself has none, and the
  // request's URL names it.
  std::string url =
      !m->urlList.empty() && IsHttpUrl(m->urlList.back()) ? m->urlList.back() : std::string(key);
  if (!m->requestMethod.empty() && !text::SameTextAsciiCaseBlind(m->requestMethod, "GET")) {
    r.url = std::move(url);
    PassOver(r, Outcome::NotAResource, "a response to a " + m->requestMethod + " request");
    return false;
  }
  if (type == CacheResponseType::Error || type == CacheResponseType::OpaqueRedirect) {
    r.url = std::move(url);
    PassOver(r, Outcome::NotAResource,
             type == CacheResponseType::Error ? "a network error kept as a response" : "a redirect");
    return false;
  }
  // From here on the HTTP cache's rules hold: a status that carries a body
  // and is no error. The status line is made from the stored code, which
  // must have three digits to count, as on the wire.
  StoredResponse response;
  response.statusLine = "HTTP/1.1 " + std::to_string(m->status) + " " + m->statusText;
  response.headers = m->headers;
  const bool taken = TakeResponse(r, std::move(url), /*post=*/false, response);
  if (r.mediaType.empty()) r.mediaType = MediaType(m->mimeType);
  return taken;
}

void FinishCacheStorageBody(Resource& r, CacheResponseType type, StoredBody body) {
  const uint64_t size = body.size.value_or(0);
  if (r.status == 206) {
    // A range is the whole resource only when it starts at 0 and reaches
    // the total.
    const auto range = Header(r.headers, "Content-Range");
    if (!range || !WholeRange(*range, size)) {
      PassOver(r, Outcome::Incomplete, "the range held is not the whole resource");
      SettleStoredChecks(r, body);
      return;
    }
  } else if (IsIdentity(JoinedHeader(r.headers, "Content-Encoding"))) {
    // With no coding, the wire's Content-Length is the body's length; a
    // coded body was decoded before it was stored and is longer than the
    // length says, so only an uncoded one can be checked. A response that
    // the page made itself sets its headers as it likes.
    const auto length = Header(r.headers, "Content-Length");
    const auto declared = length ? Decimal(*length) : std::nullopt;
    if (declared && size < *declared && type != CacheResponseType::Default) {
      PassOver(r, Outcome::Incomplete,
               "the body holds " + std::to_string(size) + " of " + std::to_string(*declared) + " bytes");
      SettleStoredChecks(r, body);
      return;
    }
  }
  r.body = std::move(body.source);
  r.outcome = Outcome::Complete;
  r.reason.clear();
}

Classification RecogniseChromiumCacheStorage(FileProbe& file) {
  Classification c;
  const SimpleLayout l = LocateSimple(file.size(), file.Pieces());
  if (l.kind != SimpleLayout::Kind::Entry && l.kind != SimpleLayout::Kind::Damaged) return c;
  // The HTTP cache's keys begin with numbers ("1/0/..."); Cache Storage's
  // are the URL itself. "https://" is the longest prefix to look at.
  const auto key = file.Piece(kSimpleHeader, static_cast<size_t>(std::min<uint64_t>(l.keyLength, 8)));
  if (!key || !IsCacheStorageKey(*key)) return c;
  c.role = Role::Entry;
  c.format = Format::ChromiumCacheStorage;
  c.entries.push_back({Format::ChromiumCacheStorage, file.name(), 0});
  return c;
}

Resource ReadChromiumCacheStorage(FolderSource& folder, const EntryRef& entry,
                                  const ReadLimits& limits) {
  const auto size = folder.FileSize(entry.file);
  if (!size) return Failed(Outcome::Unreadable, "the entry file cannot be read");
  bool unread = false;
  const PieceFn piece = [&](uint64_t at, size_t n) {
    auto p = Piece(folder, entry.file, at, n);
    if (!p) unread = true;
    return p;
  };
  const SimpleLayout l = LocateSimple(*size, piece);
  if (unread) return Failed(Outcome::Unreadable, "the entry file cannot be read");
  if (l.kind != SimpleLayout::Kind::Entry)
    return Failed(Outcome::Corrupt, "the entry's records are not in place");
  if (l.keyLength > kMetadataLimit || l.s0End - l.s0Begin > kMetadataLimit)
    return Failed(Outcome::Corrupt, "the key or the metadata is longer than any a browser keeps");
  const auto key = piece(kSimpleHeader, static_cast<size_t>(l.keyLength));
  const auto s0 = piece(l.s0Begin, static_cast<size_t>(l.s0End - l.s0Begin));
  if (!key || !s0) return Failed(Outcome::Unreadable, "the entry file cannot be read");
  // The body is read as a stream: its CRC is settled at its end, and first
  // of all checks whatever else the entry is.
  StoredBody body;
  std::optional<uint32_t> bodyCrc;
  if (l.eof1Flags & kEofCrcValid) bodyCrc = l.eof1Crc;
  auto ranges = std::make_unique<FileRanges>(
      folder, std::vector<FileRange>{{entry.file, l.bodyBegin, l.bodyEnd - l.bodyBegin, bodyCrc}});
  body.size = ranges->Size();
  body.source = std::move(ranges);
  auto final = [&](Resource result) {
    SettleStoredChecks(result, body);
    return result;
  };
  if ((l.eof0Flags & kEofCrcValid) && Crc32(*s0) != l.eof0Crc)
    return final(Failed(Outcome::Corrupt, "the response metadata fails its CRC32"));

  // A bare URL with a pickled response info (its first word the pickle's
  // payload size) is no Cache Storage entry but an HTTP cache entry of a
  // Chromium old enough to key a GET by its URL alone: the simple cache's
  // reader has it.
  if (s0->size() >= 8 && uint64_t{Le32(*s0, 0)} + 4 == s0->size())
    return ReadChromiumSimple(folder, entry, limits);

  Resource r;
  CacheResponseType type;
  if (!TakeCacheStorageResponse(r, *key, *s0, type)) return final(std::move(r));
  FinishCacheStorageBody(r, type, std::move(body));
  return r;
}

}  // namespace qv::cache
