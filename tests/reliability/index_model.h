#pragma once
// An independent model of the duplicate index, for checking the counters
// of a run over a flat folder: 65,536 chains placed by the low 16 bits of
// h := h * 7 + byte (from 0x45872312), a twin being the oldest entry of the
// chain with the same size and the same extension (ASCII case folded), a
// twin with other bytes counted and copied but never registered.

#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text.h"
#include "tests/reliability/support.h"

namespace qv::test {

struct IndexModel {
  struct Entry {
    uint64_t size;
    std::string ext;
    std::string bytes;
  };
  std::unordered_map<uint32_t, std::vector<Entry>> chains;
  uint64_t registered = 0, duplicates = 0, twins = 0, copied = 0;

  static uint32_t Print(const std::string& bytes) {
    uint32_t h = 0x45872312u;
    for (unsigned char b : bytes) h = h * 7u + b;
    return h;
  }

  // One file of the copy pass that has passed the selection.
  void Take(const std::string& name, const std::string& bytes) {
    std::string ext = text::ExtractFileExt(name);
    for (char& c : ext)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    auto& chain = chains[Print(bytes) & 0xFFFFu];
    for (const Entry& e : chain) {
      if (e.size != bytes.size() || e.ext != ext) continue;
      if (e.bytes == bytes) {
        ++duplicates;
      } else {
        ++twins;
        ++copied;
      }
      return;
    }
    chain.push_back(Entry{bytes.size(), ext, bytes});
    ++registered;
    ++copied;
  }

  // The files of one folder in the order its listing gives them, as the
  // walker meets them.
  static std::vector<std::string> ListingOrder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (struct dirent* de = readdir(d))
      if (de->d_type == DT_REG) names.emplace_back(de->d_name);
    closedir(d);
    return names;
  }
};

}  // namespace qv::test
