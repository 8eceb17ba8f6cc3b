// The name of each copy in the destination folder, and the copy itself.

#include "engine/copy_engine.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace qv {

namespace {

// Cuts `s` at the last `c` that is a character of its own (never the second
// byte of a double-byte character); true when there was one.
bool CutAtLast(std::string& s, char c, text::CodePage cp) {
  const size_t i = text::FindLastOf(s, std::string_view(&c, 1), cp);
  if (i == std::string::npos) return false;
  s.resize(i);
  return true;
}

}  // namespace

std::string FirstTargetCandidate(std::string_view name, text::CodePage cp, char separator) {
  const std::string extension = text::ExtractFileExt(name, cp, separator);
  std::string stem = text::ExtractFileName(name, cp, separator);
  // The cache's decoration is the bracketed number; a name without one loses
  // its extension here and gets it back below.
  if (!CutAtLast(stem, '[', cp)) CutAtLast(stem, '.', cp);
  return stem + extension;
}

std::string NextTargetCandidate(std::string_view candidate, std::string_view extension,
                                unsigned long long number, text::CodePage cp) {
  std::string next(candidate);
  CutAtLast(next, '.', cp);
  CutAtLast(next, '[', cp);
  next += '[';
  next += std::to_string(number);
  next += ']';
  next += extension;
  return next;
}

std::string CopyEngine::MakeTargetName(const std::string& name) {
  const std::string extension = text::ExtractFileExt(name, codePage_, separator_);
  std::string candidate = FirstTargetCandidate(name, codePage_, separator_);
  unsigned long long number = 0;
  // A failed existence test counts as a free name; a name too long for the
  // file system is therefore tried, fails to be created, and is not copied.
  while (TargetTaken(candidate)) {
    ++number;
    candidate = NextTargetCandidate(candidate, extension, number, codePage_);
  }
  if (number > 0) RaiseCounter(Control::Label14);
  return candidate;
}

bool CopyEngine::TargetTaken(const std::string& candidate) {
  const std::string path = DestinationPath(candidate);
  taken_.Bind(std::string_view(path).substr(0, path.size() - candidate.size()));
  if (taken_.Contains(candidate)) return true;
  if (!fs::FileExists(path)) return false;
  taken_.Add(candidate);
  return true;
}

void CopyEngine::CopyFileAs(const std::string& name, const std::string& targetName) {
  try {
    fs::Buffer buffer;
    FileTime creation, lastAccess, lastWrite;
    {
      fs::File source = fs::File::Open(name, fs::File::Mode::ReadExisting);
      if (!source.valid()) return;
      const int64_t size = source.Size();
      if (size < 0) return;
      buffer = fs::Buffer(static_cast<size_t>(size));
      if (!source.ReadExact(buffer.data(), buffer.size())) return;
      // The times are taken after the read. A copy that cannot carry its
      // source's times would stand in the destination as a different file,
      // so without them no copy is made.
      if (!source.GetTimes(&creation, &lastAccess, &lastWrite)) return;
    }

    const std::string path = DestinationPath(targetName);
    bool created = false;
    fs::File target = fs::File::Open(path, fs::File::Mode::CreateAlways, &created);
    if (!target.valid()) return;
    bool ok = target.WriteExact(buffer.data(), buffer.size()) &&
              target.SetTimes(creation, lastAccess, lastWrite);
    ok = target.Close() && ok;
    // A copy that fell short, or that does not carry its source's times, is
    // not left behind. Any other target now stands in the destination under
    // this name.
    if (!ok && created) {
      fs::RemoveFile(path);
    } else {
      taken_.Bind(std::string_view(path).substr(0, path.size() - targetName.size()));
      taken_.Add(targetName);
    }
  } catch (...) {
    // A copy that cannot be made is given up without a word.
  }
}

}  // namespace qv
