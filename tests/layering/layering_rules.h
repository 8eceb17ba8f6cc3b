#pragma once
// The rules that keep the layers apart, read from the sources themselves:
// the engine is portable C++ that reaches the system only through the
// platform layer, and the platform layer knows nothing of what is built on
// it. The build's include roots already stop most crossings; these rules
// also catch what an include root cannot, such as a path that climbs out
// of its folder with "..", a system header, or a test of the system with
// #if.

#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

// One line of a source file that breaks a rule.
struct LayeringFault {
  std::string file;  // relative to the source root, with '/' separators
  int line = 0;      // counted from 1
  std::string rule;  // what the line does that its layer may not
  bool operator==(const LayeringFault&) const = default;
};

// The faults of one file, given its path relative to the source root (which
// names its layer) and its text. A file outside engine/ and platform/ has
// none.
std::vector<LayeringFault> CheckLayeringOfFile(const std::string& relativePath, const std::string& text);

// The faults of every C++ source and header under root/engine and
// root/platform, in the order of their paths. Fails with an exception when
// a folder or file cannot be read, or when root has neither folder.
std::vector<LayeringFault> CheckLayering(const std::filesystem::path& root);

// "file:line: rule", for a test's message.
std::string Describe(const LayeringFault& fault);

}  // namespace qv::test
