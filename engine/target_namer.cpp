// The target-name rule and the naming state of a run.

#include "engine/target_namer.h"

#include <new>
#include <vector>

#include "platform/fs.h"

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

std::string AwayFromPendingNames(std::string candidate) {
  const std::string_view prefix = fs::PendingFile::kPendingPrefix;
  if (candidate.size() >= prefix.size() &&
      text::SameTextAsciiCaseBlind(std::string_view(candidate).substr(0, prefix.size()), prefix))
    candidate[0] = '_';
  return candidate;
}

std::string RefusedNameReplaced(std::string_view name, text::CodePage cp) {
  std::string out(name);
  // The starts of the single-byte characters; a double-byte character's
  // second byte is no character of its own and is never replaced.
  std::vector<bool> single(out.size(), false);
  for (size_t i = 0; i < out.size(); ++i) {
    if (text::IsLeadByte(cp, static_cast<unsigned char>(out[i])) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    single[i] = true;
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 32 || std::string_view("\"*:<>?\\|").find(out[i]) != std::string_view::npos) out[i] = '_';
  }
  // The run of dots and spaces that ends the name.
  for (size_t p = out.size(); p > 0 && single[p - 1] && (out[p - 1] == '.' || out[p - 1] == ' '); --p)
    out[p - 1] = '_';
  return out;
}

void TargetNamer::StartRun() {
  inRun_ = true;
  taken_.Start();
  ForgetPositions();
  candidatesWeighed_ = 0;
}

void TargetNamer::EndRun() {
  inRun_ = false;
  taken_.Clear();
  ForgetPositions();
}

std::string TargetNamer::FirstCandidate(const std::string& name) const {
  return AwayFromPendingNames(FirstTargetCandidate(name, codePage_, separator_));
}

std::string TargetNamer::Choose(const std::string& name, bool* numbered,
                                const DestinationFn& destination, const std::string* first) {
  NamingPosition at{0, first ? *first : FirstCandidate(name)};
  const std::string extension = first ? text::ExtractFileExt(*first, codePage_, separator_)
                                      : text::ExtractFileExt(name, codePage_, separator_);
  // The first candidate does not always tell the extension (a stem may end
  // the way an extension does), so the key holds both.
  std::string key;
  if (inRun_) {
    key = extension;
    key += '\0';
    key += at.candidate;
    const auto it = positions_.find(key);
    if (it != positions_.end()) at = it->second;
  }
  // A failed existence test counts as a free name; a name too long for the
  // file system is therefore tried, fails to be placed, and is not copied.
  while (IsTaken(at.candidate, destination)) {
    ++at.number;
    at.candidate = NextTargetCandidate(at.candidate, extension, at.number, codePage_);
  }
  *numbered = at.number > 0;
  // A name that was free needs no position: the next file of that name
  // finds it taken (the copy made under it is a known taken name) and goes
  // on from there, as it would from the position. Most names of a cache are
  // met once, so this keeps the map to the names that repeat.
  if (inRun_ && at.number > 0) {
    try {
      positions_[key] = at;
    } catch (const std::bad_alloc&) {
      // Knowing less only costs existence tests.
      ForgetPositions();
    }
  }
  return at.candidate;
}

void TargetNamer::ForgetPositions() {
  std::unordered_map<std::string, NamingPosition>().swap(positions_);
}

bool TargetNamer::IsTaken(const std::string& candidate, const DestinationFn& destination) {
  ++candidatesWeighed_;
  if (taken_.Contains(candidate)) return true;
  const fs::Folder* folder = destination();
  if (!folder || !folder->FileExists(candidate)) return false;
  taken_.Add(candidate);
  return true;
}

}  // namespace qv
