// WebKit's Cache Storage: which files are its own, and the reading of one
// record into a resource.

#include "engine/cache/webkit_cache_storage.h"

#include "engine/cache/webkit_record.h"

namespace qv::cache {
namespace {

using webkit::kCacheStorageVersion;

// The values of WebCore's FetchHeaders guard.
constexpr uint64_t kLastGuard = 4;
// The bookkeeping files are a few dozen bytes; one far larger is no store's.
constexpr uint64_t kBookkeepingLimit = 1 << 20;

Classification Companion() {
  Classification c;
  c.role = Role::Companion;
  c.format = Format::WebKitCacheStorage;
  return c;
}

std::optional<std::string> Whole(FolderSource& folder, const std::string& name, uint64_t size) {
  std::string bytes;
  if (size > kBookkeepingLimit || !folder.ReadAt(name, 0, static_cast<size_t>(size), bytes))
    return std::nullopt;
  return bytes;
}

// `origin`: the top and the client origin, each String scheme, String host,
// u8 has-port and, when it has one, u16 port; nothing after.
bool IsOriginFile(std::string_view bytes) {
  webkit::PersistentReader r(bytes);
  for (int i = 0; i < 2; ++i) {
    std::optional<std::string> scheme, host;
    bool hasPort;
    uint16_t port;
    if (!r.String(scheme) || !scheme || scheme->empty() || !r.String(host) || !r.Bool(hasPort))
      return false;
    if (hasPort && !r.U16(port)) return false;
  }
  return r.Left() == 0;
}

// `cacheslist`: u64 N, then N pairs of Strings (name, uuid); nothing after.
bool IsCachesList(std::string_view bytes) {
  webkit::PersistentReader r(bytes);
  uint64_t n;
  if (!r.U64(n) || n > r.Left() / 8) return false;
  for (uint64_t i = 0; i < n; ++i) {
    std::optional<std::string> name, uuid;
    if (!r.String(name) || !r.String(uuid) || !uuid) return false;
  }
  return r.Left() == 0;
}

bool OriginBeside(FolderSource& folder) {
  const auto size = folder.FileSize("origin");
  if (!size) return false;
  const auto bytes = Whole(folder, "origin", *size);
  return bytes && IsOriginFile(*bytes);
}

// The response in a record's header, after the request's URL: the first
// place from which referrer, guard and a whole response parse.
bool FindResponse(std::string_view header, size_t from, webkit::WebKitResponse& out) {
  for (size_t at = from; at < header.size(); ++at) {
    webkit::PersistentReader r(header, at);
    uint64_t guard;
    webkit::WebKitResponse response;
    if (!r.SkipString() || !r.U64(guard) || guard > kLastGuard) continue;
    if (!webkit::ParseResponse(r, response)) continue;
    if (response.status < 100 || response.status > 599) continue;
    if (response.url && response.url->empty()) continue;
    out = std::move(response);
    return true;
  }
  return false;
}

}  // namespace

Classification RecogniseWebKitCacheStorage(FileProbe& file) {
  FolderSource& folder = file.folder();
  const std::string& name = file.name();
  const uint64_t size = file.size();
  if (name == "salt") {
    // The store's own salt, an origin folder's and its version folder's.
    if (size == webkit::kSaltSize &&
        (webkit::IsSalt(folder, webkit::Above(folder, 1, "CacheStorage/salt")) ||
         webkit::IsSalt(folder, webkit::Above(folder, 1, "salt")) || OriginBeside(folder)))
      return Companion();
    return {};
  }
  if (name == "origin" || name == "cacheslist" || name == "estimatedsize") {
    if (!webkit::IsSalt(folder, "salt")) return {};
    const auto bytes = Whole(folder, name, size);
    if (!bytes) return {};
    if (name == "origin") {
      if (IsOriginFile(*bytes)) return Companion();
    } else if (name == "cacheslist") {
      if (IsCachesList(*bytes)) return Companion();
    } else if (!bytes->empty() && bytes->size() <= 20 &&
               bytes->find_first_not_of("0123456789") == std::string::npos && OriginBeside(folder)) {
      return Companion();
    }
    return {};
  }
  return webkit::ClassifyRecordFile(file, kCacheStorageVersion, Format::WebKitCacheStorage, false)
      .value_or(Classification{});
}

Resource ReadWebKitCacheStorage(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits) {
  const std::string& name = entry.file;
  webkit::RecordHead head = webkit::ReadRecordHead(folder, name, kCacheStorageVersion);
  Resource failed;
  auto fail = [&](Outcome o, std::string why) {
    failed.outcome = o;
    failed.reason = std::move(why);
    return std::move(failed);
  };
  if (head.failure != Outcome::Complete) return fail(head.failure, std::move(head.reason));
  const std::string_view header = head.Header();
  webkit::PersistentReader r(header);
  double insertionTime;
  uint64_t size, guard;
  std::optional<std::string> url;
  if (!r.F64(insertionTime) || !r.U64(size) || !r.U64(guard) || !r.String(url) || !url)
    return fail(Outcome::Corrupt, "the record's header holds no request");
  failed.url = *url;
  webkit::WebKitResponse response;
  if (!FindResponse(header, r.Offset(), response))
    return fail(Outcome::Corrupt, "the record's header holds no response");
  Outcome failure = Outcome::Complete;
  std::string reason;
  auto body = webkit::RecordBody(folder, name, head, failure, reason);
  if (!body) return fail(failure, std::move(reason));
  // The request's URL names the resource: a response made by the worker
  // has none of its own.
  return webkit::FinishRecord(*url, response, std::move(*body), limits);
}

}  // namespace qv::cache
