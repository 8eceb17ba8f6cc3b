// The engine tests' helpers that stand on system calls, over Win32: folder
// chains made one level at a time (so that their paths may pass MAX_PATH),
// and the current folder. Taking away the superuser's power over
// permissions has no Windows form; the suites that need it run natively.

#include "platform/win32/windows_api.h"

#include <stdexcept>

#include "platform/fs.h"
#include "platform/win32/wide_path.h"
#include "tests/engine/test_support.h"

namespace qv::test {

namespace {

std::wstring Wide(const std::string& path) {
  std::wstring w;
  if (!win32::ToWide(path, &w)) throw std::runtime_error("not text in the code page: " + path);
  return win32::LongForm(w);
}

}  // namespace

std::string MakeDeepChain(const std::string& base, int levels, const std::string& part,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  std::string path = base;
  for (int i = 0; i < levels; ++i) {
    path += "\\" + part;
    if (!::CreateDirectoryW(Wide(path).c_str(), nullptr)) return std::string();
  }
  for (const auto& [name, bytes] : files) {
    HANDLE h = ::CreateFileW(Wide(path + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    DWORD put = 0;
    const bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                    put == bytes.size();
    ::CloseHandle(h);
    if (!ok) return std::string();
  }
  return path;
}

InFolder::InFolder(const std::string& folder) : previous_(CurrentDir()) {
  if (!fs::SetCurrentDirectory(folder)) throw std::runtime_error("chdir " + folder);
}

InFolder::~InFolder() { (void)fs::SetCurrentDirectory(previous_); }

}  // namespace qv::test
