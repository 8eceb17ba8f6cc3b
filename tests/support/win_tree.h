#pragma once
// Temporary folder trees for the Windows suites, made through the Win32
// calls themselves (wide names), so that every name on them is one that
// Windows can make and reopen.

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class WinTree {
 public:
  explicit WinTree(const std::wstring& tag = L"qv-win");
  ~WinTree();
  WinTree(const WinTree&) = delete;
  WinTree& operator=(const WinTree&) = delete;

  const std::wstring& root() const { return root_; }
  std::wstring Path(const std::wstring& relative) const { return root_ + L"\\" + relative; }
  // The root in the engine's narrow form.
  std::string NarrowRoot() const;

  std::wstring MakeDir(const std::wstring& relative) const;
  std::wstring WriteFile(const std::wstring& relative, const std::string& bytes) const;

 private:
  std::wstring root_;
};

// Removes a file or a whole tree; throws when something stays.
void RemoveTreeW(const std::wstring& path);
// A file's bytes; throws when it cannot be read.
std::string ReadFileW(const std::wstring& path);
// The names of a folder without "." and "..", sorted by code unit.
std::vector<std::wstring> NamesW(const std::wstring& folder);
// The narrow (code page) bytes of a wide text, as a byte vector for
// exact comparison.
std::string AcpBytes(const std::wstring& w);

}  // namespace qv::test
