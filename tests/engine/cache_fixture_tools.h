#pragma once
// Tools for the cache reader tests: real entry files taken apart, changed
// and put together again (so that a changed entry is still well formed
// where the test wants it to be), a writer of Chromium's blockfile layout,
// and the SHA-256 of a resource's content.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/cache/browser_cache.h"

namespace qv::test {

// An entry's outcome as the expected listings of the fixtures write it
// ("complete", "incomplete", "not-a-resource", ...).
std::string OutcomeName(cache::Outcome o);

// The lowercase hex SHA-256 of the bytes.
std::string Sha256Hex(const std::string& bytes);
// A whole file's bytes; throws when it cannot be read.
std::string Slurp(const std::string& path);

// ----- Chromium's simple cache -----

struct SimpleParts {
  uint32_t keyHash = 0;
  std::string key;
  std::string body;     // stream 1
  std::string stream0;  // the pickled response info
  uint32_t eof1Flags = 0;
  uint32_t eof0Flags = 0;
  std::string keySha;  // 32 bytes when eof0Flags & 2
};
// Throws when the file is not a simple cache `_0` file.
SimpleParts SplitSimple(const std::string& file);
// The file again, with the CRCs of both streams computed afresh, or with
// the CRCs given.
std::string JoinSimple(const SimpleParts& p);
std::string JoinSimpleWithCrcs(const SimpleParts& p, uint32_t crc1, uint32_t crc0);

// The pickled response info's flags word, and its raw headers
// ("HTTP/1.1 200 OK\0Name: value\0...\0\0").
uint32_t PickleFlags(const std::string& s0);
std::string WithPickleFlags(const std::string& s0, uint32_t flags);
std::string PickleHeaders(const std::string& s0);
std::string WithPickleHeaders(const std::string& s0, const std::string& raw);

// Header edits on either stored form. `separator` is "\0" (Chromium) or
// "\r\n" (Firefox). Setting replaces the first header of the name, or adds
// one after the status line; removing drops every header of the name.
std::string SetHeader(const std::string& raw, const std::string& separator, const std::string& name,
                      const std::string& value);
std::string RemoveHeader(const std::string& raw, const std::string& separator, const std::string& name);

// ----- Firefox cache2 -----

struct FirefoxParts {
  std::string data;
  std::vector<uint32_t> header;  // the 8 words (7 for version 1)
  std::string key;
  std::vector<std::pair<std::string, std::string>> elements;
  bool twoWordTrailer = true;
  bool encrypted = false;
};
FirefoxParts SplitFirefox(const std::string& file);
// The file again with its hashes computed afresh.
std::string JoinFirefox(const FirefoxParts& p);
std::string* Element(FirefoxParts& p, const std::string& name);

// ----- Chromium's blockfile cache -----

struct BlockfileEntry {
  std::string key;
  std::string stream0;
  std::string body;
  uint32_t hash = 0;          // picks the index slot: hash % table length
  uint32_t state = 0;         // 0 normal, 1 evicted, 2 doomed
  uint32_t flags = 0;         // 1 parent of sparse children, 2 child
  bool keyElsewhere = false;  // the key in a block of its own (long_key)
  bool bodyExternal = false;  // the body in an f_XXXXXX file
};
// The files of a blockfile cache holding the entries, by name: index,
// data_0 to data_3 and the external files.
std::map<std::string, std::string> WriteBlockfile(const std::vector<BlockfileEntry>& entries,
                                                  uint32_t tableLength = 65536);

}  // namespace qv::test
