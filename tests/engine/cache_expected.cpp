/*
 * Loads the tab-separated listings of what the fixtures hold into ExpectedEntry rows.
 * ReadEveryListing finds each regular file whose name starts with "expected" and ends in ".tsv",
 * and sorts the names so that rows come in the same order whatever order the folder lists them in.
 * It then hands each name to ReadExpectedListing, which skips blank and '#' lines and throws on
 * any row without exactly seven cells.
 */
#include "tests/engine/cache_expected.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::test {

std::vector<ExpectedEntry> ReadExpectedListing(const std::string& fixtures, const std::string& listing) {
  std::ifstream in(fixtures + "/" + listing);
  if (!in) throw std::runtime_error("cannot read " + fixtures + "/" + listing);
  std::vector<ExpectedEntry> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t')) f.push_back(cell);
    // Splitting on '\t' with getline drops a trailing empty cell, so a row ending in a tab counts
    // six cells and throws.
    if (f.size() != 7) throw std::runtime_error("bad row in " + listing + ": " + line);
    ExpectedEntry e;
    e.folder = f[0];
    e.file = f[1];
    e.outcome = f[2];
    e.url = f[3] == "-" ? "" : f[3];
    e.name = f[4] == "-" ? "" : f[4];
    // A length of "-" becomes 0; any other text that std::stoull cannot parse throws.
    e.length = f[5] == "-" ? 0 : std::stoull(f[5]);
    e.sha256 = f[6];
    rows.push_back(e);
  }
  return rows;
}

std::vector<ExpectedEntry> ReadEveryListing(const std::string& fixtures) {
  std::vector<std::string> listings;
  for (const auto& f : std::filesystem::directory_iterator(fixtures)) {
    const std::string name = f.path().filename().string();
    if (f.is_regular_file() && name.rfind("expected", 0) == 0 && f.path().extension() == ".tsv")
      listings.push_back(name);
  }
  std::sort(listings.begin(), listings.end());
  std::vector<ExpectedEntry> rows;
  for (const std::string& l : listings)
    for (ExpectedEntry& e : ReadExpectedListing(fixtures, l)) rows.push_back(std::move(e));
  return rows;
}

}  // namespace qv::test
