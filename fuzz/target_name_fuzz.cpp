// The target-name rule: the pure steps under code pages 932 and UTF-8, and
// CopyEngine::MakeTargetName itself over a real, empty destination folder
// in which some candidates are made to be taken.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/copy_engine.h"
#include "engine/headless_window.h"
#include "fuzz/fuzz_check.h"

using namespace qv;

namespace {

// The rule as defined: the name part; cut at its last '[' character, or
// when there is none at its last '.' character; the name's extension after.
std::string RefFirst(std::string_view name, text::CodePage cp) {
  std::string stem = fuzz::RefName(name, cp);
  size_t cut = fuzz::LastCharOf(stem, "[", cp);
  if (cut == std::string::npos) cut = fuzz::LastCharOf(stem, ".", cp);
  if (cut != std::string::npos) stem.resize(cut);
  return stem + fuzz::RefExt(name, cp);
}

std::string RefNext(std::string candidate, std::string_view ext, unsigned long long n,
                    text::CodePage cp) {
  size_t cut = fuzz::LastCharOf(candidate, ".", cp);
  if (cut != std::string::npos) candidate.resize(cut);
  cut = fuzz::LastCharOf(candidate, "[", cp);
  if (cut != std::string::npos) candidate.resize(cut);
  return candidate + "[" + std::to_string(n) + "]" + std::string(ext);
}

// No character of the text is a separator or a colon... except that UTF-8
// has no separator byte at all inside a name.
bool NoSeparator(std::string_view s, text::CodePage cp) {
  if (cp == text::CodePage::Utf8) return s.find('/') == std::string_view::npos;
  return fuzz::LastCharOf(s, "/", cp) == std::string_view::npos;
}

// True when the text's last character is complete: it does not end in a
// lead byte that has no second byte.
bool EndsWhole(std::string_view s, text::CodePage cp) {
  const std::vector<bool> starts = fuzz::CharStarts(s, cp);
  size_t last = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (starts[i]) last = i;
  return s.empty() || cp != text::CodePage::ShiftJis ||
         !fuzz::SjisLead(static_cast<unsigned char>(s[last])) || last + 2 == s.size();
}

struct Destination {
  std::string folder;
  HeadlessWindow window;
  CopyEngine engine{window};
  Destination() {
    char tmpl[] = "/tmp/qv-fuzz-target-XXXXXX";
    folder = mkdtemp(tmpl);
    window.texts[Control::Edit2] = folder;
  }
  ~Destination() { rmdir(folder.c_str()); }
};

Destination& Dest() {
  static Destination d;
  return d;
}

void CheckPure(std::string_view name, text::CodePage cp, std::string_view all) {
  const std::string ext = text::ExtractFileExt(name, cp, '/');
  const std::string file = text::ExtractFileName(name, cp, '/');
  const std::string first = FirstTargetCandidate(name, cp, '/');
  FUZZ_CHECK(first == RefFirst(name, cp), all);
  // It keeps the name's extension, has no separator, and its stem is a
  // start of the name cut between two characters.
  FUZZ_CHECK(text::ExtractFileExt(first, cp, '/') == ext, all);
  FUZZ_CHECK(NoSeparator(first, cp), all);
  const size_t stemLength = first.size() - ext.size();
  FUZZ_CHECK(file.compare(0, stemLength, first, 0, stemLength) == 0, all);
  FUZZ_CHECK(fuzz::CharStarts(file, cp)[stemLength], all);
  FUZZ_CHECK(first.size() <= file.size() + ext.size(), all);

  // The numbered candidates: each one is the stem, the number in brackets
  // and the extension, within its bound, whichever candidate it follows.
  std::string candidate = first;
  for (unsigned long long n : {1ULL, 2ULL, 3ULL, 10ULL, ULLONG_MAX}) {
    const std::string next = NextTargetCandidate(candidate, ext, n, cp);
    FUZZ_CHECK(next == RefNext(candidate, ext, n, cp), all);
    const std::string tail = "[" + std::to_string(n) + "]" + ext;
    FUZZ_CHECK(
        next.size() >= tail.size() && next.compare(next.size() - tail.size(), tail.size(), tail) == 0,
        all);
    // A candidate that ends in a lone lead byte (no valid text in code page
    // 932) takes the '[' appended to it as its second byte; the numbers then
    // pile up instead of replacing each other, which is what the rule says.
    const bool whole = EndsWhole(first, cp);
    if (whole) FUZZ_CHECK(next.size() <= first.size() + tail.size(), all);
    FUZZ_CHECK(text::ExtractFileExt(next, cp, '/') == ext, all);
    FUZZ_CHECK(NoSeparator(next, cp), all);
    // The base is a start of the previous candidate, cut between characters.
    const size_t base = next.size() - tail.size();
    FUZZ_CHECK(candidate.compare(0, base, next, 0, base) == 0, all);
    FUZZ_CHECK(fuzz::CharStarts(candidate, cp)[base], all);
    // Numbering from any numbered candidate gives what numbering from the
    // first one gives.
    if (n != 1 && whole) FUZZ_CHECK(next == NextTargetCandidate(first, ext, n, cp), all);
    candidate = next;
  }
}

bool MakeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void CheckEngine(const std::string& name, unsigned count, bool folderFirst, std::string_view all) {
  Destination& d = Dest();
  const std::string ext = text::ExtractFileExt(name, text::CodePage::Utf8, '/');
  const std::string first = FirstTargetCandidate(name, text::CodePage::Utf8, '/');
  // The candidates that are made taken before the call: the first `taken`
  // ones, or a folder of the first one's name, which does not take it.
  std::vector<std::string> made;
  std::string expect = first;
  const bool usable = !first.empty() && first != "." && first != ".." && first.size() < 200;
  if (usable && folderFirst) {
    if (mkdir((d.folder + "/" + first).c_str(), 0755) == 0) made.push_back(first);
  } else if (usable) {
    std::string c = first;
    for (unsigned k = 0; k < count; ++k) {
      if (!MakeFile(d.folder + "/" + c)) break;
      made.push_back(c);
      c = NextTargetCandidate(c, ext, k + 1, text::CodePage::Utf8);
    }
    // The first free candidate; a numbered one may repeat a taken name (a
    // name that is itself "stem[1]"), and numbering then goes on.
    unsigned long long n = 0;
    expect = first;
    auto taken = [&](const std::string& x) {
      for (const std::string& m : made)
        if (m == x) return true;
      return false;
    };
    while (taken(expect)) expect = NextTargetCandidate(expect, ext, ++n, text::CodePage::Utf8);
  }
  d.window.captions[Control::Label14] = "0";
  const std::string got = d.engine.MakeTargetName(name);
  for (const std::string& m : made) {
    if (unlink((d.folder + "/" + m).c_str()) != 0) rmdir((d.folder + "/" + m).c_str());
  }
  FUZZ_CHECK(got == expect, all);
  const bool numbered = expect != first;
  FUZZ_CHECK(d.window.captions[Control::Label14] == (numbered ? "1" : "0"), all);
  FUZZ_CHECK(got.find('/') == std::string::npos, all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string_view name = all.substr(1);
  CheckPure(name, text::CodePage::ShiftJis, all);
  CheckPure(name, text::CodePage::Utf8, all);

  // The engine takes names as a folder listing gives them: no zero byte and
  // no separator inside.
  std::string listed(name.substr(0, 300));
  for (char& c : listed)
    if (c == '\0' || c == '/') c = '_';
  CheckEngine(listed, (data[0] >> 1) & 3, (data[0] & 8) != 0, all);
  return 0;
}
