// WebKit's HTTP cache: which files are its own, and the reading of one
// record into a resource.

#include "engine/cache/webkit_network_cache.h"

#include "engine/cache/webkit_record.h"

namespace qv::cache {
namespace {

using webkit::kNetworkCacheVersion;

Classification Companion() {
  Classification c;
  c.role = Role::Companion;
  c.format = Format::WebKitNetworkCache;
  return c;
}

}  // namespace

Classification RecogniseWebKitNetworkCache(FileProbe& file) {
  // A `-blob` body beside its record, and a file of `Blobs/`, which every
  // `-blob` file links: their bodies are read through the records.
  if (auto c = webkit::ClassifyStoreCompanion(file)) return *c;
  // The store's salt, in its version folder.
  if (file.name() == "salt") {
    if (file.size() == webkit::kSaltSize &&
        webkit::IsSalt(file.folder(), webkit::Above(file.folder(), 1, "Version 17/salt")))
      return Companion();
    return {};
  }
  return webkit::ClassifyRecordFile(file, kNetworkCacheVersion, Format::WebKitNetworkCache, true)
      .value_or(Classification{});
}

Resource ReadWebKitNetworkCache(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits) {
  const std::string& name = entry.file;
  webkit::RecordHead head = webkit::ReadRecordHead(folder, name, kNetworkCacheVersion);
  Resource failed;
  if (head.failure != Outcome::Complete) {
    failed.outcome = head.failure;
    failed.reason = std::move(head.reason);
    if (head.meta.key.identifier) failed.url = *head.meta.key.identifier;
    return failed;
  }
  const webkit::RecordKey& key = head.meta.key;
  const std::string url = key.identifier.value_or("");
  // The lists of what a page loaded hold no body. Other records are read
  // as responses, whatever their type: one that holds none is damage.
  if (key.type == std::optional<std::string>("SubResources")) {
    failed.outcome = Outcome::NotAResource;
    failed.reason = "a list of a page's subresources, not a response";
    failed.url = url;
    return failed;
  }
  webkit::PersistentReader r(head.Header());
  webkit::WebKitResponse response;
  if (!webkit::ParseResponse(r, response)) {
    failed.outcome = Outcome::Corrupt;
    failed.reason = "the record's header holds no response";
    failed.url = url;
    return failed;
  }
  Outcome failure = Outcome::Complete;
  std::string reason;
  auto body = webkit::RecordBody(folder, name, head, failure, reason);
  if (!body) {
    failed.outcome = failure;
    failed.reason = std::move(reason);
    failed.url = url;
    return failed;
  }
  return webkit::FinishRecord(url, response, std::move(*body), limits);
}

}  // namespace qv::cache
