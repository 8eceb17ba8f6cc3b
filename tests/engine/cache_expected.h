#pragma once
// The listings of what the committed real cache fixtures hold: one row per
// entry file, in tests/fixtures/browser-cache/expected.tsv for the HTTP
// caches and in expected-<kind>.tsv beside it for each other kind.

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

struct ExpectedEntry {
  std::string folder;   // under the fixtures' folder, '/' between its parts
  std::string file;     // the entry file in it
  std::string outcome;  // complete, incomplete, not-a-resource, ...
  std::string url;      // empty for "-"
  std::string name;     // the derived name of a complete resource
  uint64_t length = 0;  // its decoded length
  std::string sha256;   // of its decoded content
};

// The rows of one listing (`listing` names it under `fixtures`); throws when
// it cannot be read or a row is malformed.
std::vector<ExpectedEntry> ReadExpectedListing(const std::string& fixtures, const std::string& listing);

// The rows of every listing under `fixtures`.
std::vector<ExpectedEntry> ReadEveryListing(const std::string& fixtures);

}  // namespace qv::test
