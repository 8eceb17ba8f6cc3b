// The shipped programs carry their application manifest as the loader
// reads it: the RT_MANIFEST resource with id 1, holding what the programs
// declare (their rights, the systems they are written for, long paths) and
// nothing that would change the code page they work in. The programs are
// named, relative to the build folder, in QV_MANIFEST_PROGRAMS (separated
// by ';').

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Programs() {
  std::vector<std::string> out;
  const char* list = std::getenv("QV_MANIFEST_PROGRAMS");
  std::string s = list ? list : "";
  for (size_t at = 0; at <= s.size();) {
    const size_t end = std::min(s.find(';', at), s.size());
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The manifest as the loader would find it, or an empty text with the
// reason in `why`.
std::string ManifestOf(const std::string& program, std::string* why) {
  HMODULE m = ::LoadLibraryExA(program.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!m) {
    *why = "cannot load, error " + std::to_string(::GetLastError());
    return {};
  }
  std::string text;
  HRSRC r = ::FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  HGLOBAL g = r ? ::LoadResource(m, r) : nullptr;
  const void* p = g ? ::LockResource(g) : nullptr;
  if (p) text.assign(static_cast<const char*>(p), ::SizeofResource(m, r));
  else *why = "no RT_MANIFEST resource with id 1";
  ::FreeLibrary(m);
  return text;
}

TEST(Manifest, EachShippedProgramDeclaresItsRightsSystemsAndLongPathsAndNoCodePage) {
  const std::vector<std::string> programs = Programs();
  ASSERT_FALSE(programs.empty()) << "QV_MANIFEST_PROGRAMS names no program";
  struct Declared {
    const char* what;
    const char* text;
  };
  const std::vector<Declared> wanted = {
      {"the caller's rights", "<requestedExecutionLevel level=\"asInvoker\""},
      {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
      {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
      {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
      {"Windows 10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
      {"long paths",
       "<longPathAware "
       "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"},
  };
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    std::string why;
    const std::string manifest = ManifestOf(program, &why);
    ASSERT_FALSE(manifest.empty()) << why;
    EXPECT_EQ(manifest.rfind("<?xml", 0), 0u) << "not the manifest's XML";
    for (const Declared& d : wanted)
      EXPECT_NE(manifest.find(d.text), std::string::npos) << d.what << " not declared";
    // The program works in the system's ANSI code page; a manifest that
    // set one (UTF-8) would change every narrow name it handles.
    EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos);
  }
}

// The code page the programs work in is still the system's: a program of
// this build carrying the same manifest sees 932 under the Japanese locale.
TEST(Manifest, TheProgramsKeepTheSystemsAnsiCodePage) { EXPECT_EQ(::GetACP(), 932u); }

}  // namespace
