#pragma once
// Tools for the WebKit cache tests: a real record file taken apart, changed
// and written again with its checksum and its salted hashes computed afresh
// (by nettle's SHA-1, not the engine's), and the response of a network
// cache record's header taken apart and written again.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// A String as WTF persistence keeps it; nullopt for the null string. The
// tools write Latin-1 strings only, which is what the real records hold.
using PString = std::optional<std::string>;

struct WebKitRecordParts {
  uint32_t version = 0;
  PString partition, type, identifier, range;
  std::string keyHash, partitionHash;  // 20 bytes each
  double timeStamp = 0;
  std::string header;
  std::string body;
  bool bodyInline = true;
  // Set to write these instead of the hashes the salt gives.
  std::optional<std::string> headerHash, bodyHash;
};

// Throws when the bytes are no record.
WebKitRecordParts SplitWebKitRecord(const std::string& file, const std::string& blob = "");
// The record file again; its body goes into it only when inline.
std::string JoinWebKitRecord(const WebKitRecordParts& p, const std::string& salt);

struct WebKitResponseParts {
  PString url, mimeType;
  int64_t expectedLength = 0;
  PString textEncoding, statusText, httpVersion;
  std::vector<std::pair<std::string, std::string>> headers;
  uint16_t status = 0;
  std::string rest;  // the header's bytes after the status code
};
// The response that begins a network cache record's header.
WebKitResponseParts SplitWebKitResponse(const std::string& header);
std::string JoinWebKitResponse(const WebKitResponseParts& p);
// Sets the first header of the name, or adds it.
void SetWebKitHeader(WebKitResponseParts& p, const std::string& name, const std::string& value);

}  // namespace qv::test
