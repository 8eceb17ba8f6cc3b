/*
 * Checks the #include lines and conditional directives of the sources under engine/ and platform/
 * against the rules of each layer. CheckLayering walks both folders, sorts the relative paths and
 * hands each file's text to CheckLayeringOfFile. That function splits the text into lines, takes
 * the directive text with Directive, parses includes with IncludeOf and judges them with
 * IncludeFault. A file's layer comes only from the first folder of its path, so paths must be
 * relative and use '/' separators. The two header sets are the only shared state, and nothing here
 * writes to them.
 */
#include "tests/layering/layering_rules.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace qv::test {
namespace {

namespace sfs = std::filesystem;

// The headers of the C++ standard library (C++20 and the few of C++23 that
// a newer compiler may offer). The C headers in their <name.h> form are not
// here: the engine writes <cstdio>, not <stdio.h>.
const std::set<std::string, std::less<>> kStandardHeaders = {"algorithm",
                                                             "any",
                                                             "array",
                                                             "atomic",
                                                             "barrier",
                                                             "bit",
                                                             "bitset",
                                                             "cassert",
                                                             "cctype",
                                                             "cerrno",
                                                             "cfenv",
                                                             "cfloat",
                                                             "charconv",
                                                             "chrono",
                                                             "cinttypes",
                                                             "climits",
                                                             "clocale",
                                                             "cmath",
                                                             "codecvt",
                                                             "compare",
                                                             "complex",
                                                             "concepts",
                                                             "condition_variable",
                                                             "coroutine",
                                                             "csetjmp",
                                                             "csignal",
                                                             "cstdarg",
                                                             "cstddef",
                                                             "cstdint",
                                                             "cstdio",
                                                             "cstdlib",
                                                             "cstring",
                                                             "ctime",
                                                             "cuchar",
                                                             "cwchar",
                                                             "cwctype",
                                                             "deque",
                                                             "exception",
                                                             "execution",
                                                             "expected",
                                                             "filesystem",
                                                             "format",
                                                             "forward_list",
                                                             "fstream",
                                                             "functional",
                                                             "future",
                                                             "initializer_list",
                                                             "iomanip",
                                                             "ios",
                                                             "iosfwd",
                                                             "iostream",
                                                             "istream",
                                                             "iterator",
                                                             "latch",
                                                             "limits",
                                                             "list",
                                                             "locale",
                                                             "map",
                                                             "memory",
                                                             "memory_resource",
                                                             "mutex",
                                                             "new",
                                                             "numbers",
                                                             "numeric",
                                                             "optional",
                                                             "ostream",
                                                             "queue",
                                                             "random",
                                                             "ranges",
                                                             "ratio",
                                                             "regex",
                                                             "scoped_allocator",
                                                             "semaphore",
                                                             "set",
                                                             "shared_mutex",
                                                             "source_location",
                                                             "span",
                                                             "spanstream",
                                                             "sstream",
                                                             "stack",
                                                             "stacktrace",
                                                             "stdexcept",
                                                             "stop_token",
                                                             "streambuf",
                                                             "string",
                                                             "string_view",
                                                             "syncstream",
                                                             "system_error",
                                                             "thread",
                                                             "tuple",
                                                             "type_traits",
                                                             "typeindex",
                                                             "typeinfo",
                                                             "unordered_map",
                                                             "unordered_set",
                                                             "utility",
                                                             "valarray",
                                                             "variant",
                                                             "vector",
                                                             "version"};

// Beyond the standard library, the engine includes the headers of the
// portable libraries that it links to decode what browser caches keep, and
// the compiler's own x86 intrinsics for the vector forms of the
// fingerprint. None of them is a header of the operating system.
const std::set<std::string, std::less<>> kEngineLibraryHeaders = {
    "zlib.h", "brotli/decode.h", "zstd.h", "sqlite3.h", "snappy.h", "nettle/sha1.h", "immintrin.h"};

// None marks a file outside both layers; CheckLayeringOfFile returns before checking such a file,
// so IncludeFault only ever sees Engine or Platform.
enum class Layer { None, Engine, Platform };

// Judges by the first folder of the path only, case-sensitively and with a '/' after it:
// "engine/cache/x.cpp" is Engine, while "engineering/x.cpp", "./engine/x.cpp" and
// "src/engine/x.cpp" are None.
Layer LayerOf(std::string_view path) {
  if (path.rfind("engine/", 0) == 0) return Layer::Engine;
  if (path.rfind("platform/", 0) == 0) return Layer::Platform;
  return Layer::None;
}

// Matches the end of the file name, so "portable.h.in" counts through ".h.in" although it does not
// end in ".h". The name must be longer than the ending, so a file called just ".h" is no source,
// and endings such as .hpp or .cc are skipped.
bool IsSource(const sfs::path& p) {
  const std::string name = p.filename().string();
  for (std::string_view ext : {".cpp", ".h", ".h.in"}) {
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
      return true;
  }
  return false;
}

// The text after the '#' of a preprocessor line and the spaces after it,
// or nothing for a line that is not a directive.
std::optional<std::string_view> Directive(std::string_view line) {
  // Spaces and tabs may come before the '#' and between it and the word, so "  #  include <x>"
  // gives "include <x>". A bare "#" gives an empty view, which matches no word later and so is no
  // fault.
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || line[i] != '#') return std::nullopt;
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string_view::npos) return std::string_view{};
  return line.substr(i);
}

// The word must end the text or be followed by a space, tab, '(', '<' or '"'. So "if" does not
// match "ifdef" or "include", "include" does not match "include_next", and "#if(X)" and
// "#include<x>" still count.
bool StartsWithWord(std::string_view text, std::string_view word) {
  if (text.rfind(word, 0) != 0) return false;
  return text.size() == word.size() || text[word.size()] == ' ' || text[word.size()] == '\t' ||
         text[word.size()] == '(' || text[word.size()] == '<' || text[word.size()] == '"';
}

// What an #include names, with its delimiter ('"' or '<'); an include named
// by a macro has neither.
struct Included {
  // 0 when no name could be read from the directive; otherwise the opening character, '"' or '<',
  // never the closing '>'.
  char delimiter = 0;
  std::string name;
};

// Gives nullopt when the directive is not an include at all. It gives an Included with delimiter 0
// when the directive is an include whose name is not written in quotes or angle brackets, such as
// "include HEADER".
std::optional<Included> IncludeOf(std::string_view directive) {
  std::string_view word;
  // At most one word can match, because the boundary check in StartsWithWord keeps "include" from
  // matching "include_next".
  for (std::string_view w : {"include", "include_next", "import"}) {
    if (StartsWithWord(directive, w)) word = w;
  }
  if (word.empty()) return std::nullopt;
  std::string_view rest = directive.substr(word.size());
  // find_first_not_of gives npos when only blanks follow; the min keeps remove_prefix within the
  // view, which leaves it empty.
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  Included inc;
  if (rest.empty() || (rest[0] != '"' && rest[0] != '<')) return inc;
  const char close = rest[0] == '"' ? '"' : '>';
  // The search starts after the opening delimiter, so a quoted name is not closed by its own
  // opening quote. For the rest "a/b.h" in quotes, end is 6 and substr(1, 5) gives a/b.h.
  const size_t end = rest.find(close, 1);
  if (end == std::string_view::npos) return inc;
  inc.delimiter = rest[0];
  // The name is kept exactly as written, with no trimming or normalising, so the sets and prefixes
  // below must match it byte for byte.
  inc.name = std::string(rest.substr(1, end - 1));
  return inc;
}

// True when a component of the name is "..": the whole name, a leading "../", an inner "/../" or a
// trailing "/..". Names such as "a..b.h" or "..x.h" do not climb.
bool ClimbsOut(std::string_view name) {
  return name == ".." || name.rfind("../", 0) == 0 || name.find("/../") != std::string_view::npos ||
         (name.size() >= 3 && name.compare(name.size() - 3, 3, "/..") == 0);
}

// The rule that an include breaks in its layer, or nothing.
std::optional<std::string> IncludeFault(Layer layer, const Included& inc) {
  // The macro and climbing checks come before the layer's own checks in both layers. So
  // "../ui/paint_pacing.h" in the engine is reported as climbing, not as a header of another
  // layer.
  if (inc.delimiter == 0) return "an include named by a macro, which cannot be checked";
  if (ClimbsOut(inc.name)) return "\"" + inc.name + "\" climbs out of its folder with ..";
  if (layer == Layer::Engine) {
    if (inc.delimiter == '<') {
      // An angle-bracket name passes only if it is exactly in one of the two sets, so <stdio.h>,
      // <unistd.h> and <windows.h> are faults in the engine.
      if (kStandardHeaders.count(inc.name) != 0 || kEngineLibraryHeaders.count(inc.name) != 0)
        return std::nullopt;
      return "<" + inc.name +
             "> is neither the C++ standard library nor a library that the engine links";
    }
    // A quoted engine include must name its header from the source root with the engine/ prefix; a
    // bare "window_ops.h" falls to the last fault even if it sits beside the including file.
    if (inc.name.rfind("engine/", 0) == 0) return std::nullopt;
    // The platform's portable headers only: its system folders are chosen
    // by the build, and the engine names them through platform/native.h.
    if (inc.name.rfind("platform/", 0) == 0 && inc.name.find('/', 9) == std::string::npos)
      return std::nullopt;
    // The find above starts at index 9, just past the nine characters of "platform/", and looks
    // for any further folder. "platform/native.h" therefore passed, while
    // "platform/posix/listing.h" is reported here.
    if (inc.name.rfind("platform/", 0) == 0)
      return "\"" + inc.name + "\" is the header of one system, not of the portable platform layer";
    return "\"" + inc.name +
           "\" is neither the engine's (engine/...) nor the platform layer's (platform/...)";
  }
  // From here the layer is Platform. Only names under engine/, ui/ or cli/ are refused, in quotes
  // and angle brackets alike, so system headers and "platform/posix/x.h" pass.
  for (std::string_view above : {"engine/", "ui/", "cli/"}) {
    if (inc.name.rfind(above, 0) == 0)
      return "\"" + inc.name + "\" belongs to a layer above the platform";
  }
  return std::nullopt;
}

}  // namespace

std::vector<LayeringFault> CheckLayeringOfFile(const std::string& relativePath,
                                               const std::string& text) {
  const Layer layer = LayerOf(relativePath);
  std::vector<LayeringFault> faults;
  // Returns before reading the text, so files under ui/, cli/ or any other folder have no faults,
  // whatever they include.
  if (layer == Layer::None) return faults;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Counted before any check, so the reported number is the line's 1-based place in the file,
    // with skipped lines included.
    ++number;
    const auto directive = Directive(line);
    if (!directive) continue;
    if (const auto inc = IncludeOf(*directive)) {
      // The continue keeps an include line from also being tested as a conditional, so each line
      // yields at most one fault.
      if (auto rule = IncludeFault(layer, *inc)) faults.push_back({relativePath, number, *rule});
      continue;
    }
    // The engine is the same on every system: what differs is chosen by
    // the build, never by a test in the code.
    if (layer == Layer::Engine) {
      for (std::string_view word : {"if", "ifdef", "ifndef", "elif", "elifdef", "elifndef"}) {
        if (StartsWithWord(*directive, word)) {
          faults.push_back({relativePath, number, "#" + std::string(word) + " in the engine"});
          break;
        }
      }
    }
  }
  return faults;
}

// Walks engine/ and then platform/, skipping either one that is missing. A folder that cannot be
// iterated makes recursive_directory_iterator throw std::filesystem::filesystem_error.
std::vector<LayeringFault> CheckLayering(const sfs::path& root) {
  std::vector<std::string> files;
  bool anyLayer = false;
  for (const char* layer : {"engine", "platform"}) {
    const sfs::path folder = root / layer;
    if (!sfs::is_directory(folder)) continue;
    anyLayer = true;
    for (const auto& entry : sfs::recursive_directory_iterator(folder)) {
      // Each path is made relative to root and put in generic form with '/' separators, because
      // LayerOf and CheckLayeringOfFile match prefixes such as "engine/".
      if (entry.is_regular_file() && IsSource(entry.path()))
        files.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  // Throwing here keeps a wrong root from passing as a tree with no faults.
  if (!anyLayer) throw std::runtime_error(root.string() + " has neither engine/ nor platform/");
  // The directory iteration order is unspecified, so the sort puts the files in the order of their
  // relative paths; for example, "engine/cache/reaches_above.cpp" comes before
  // "engine/tests_the_system.h".
  std::sort(files.begin(), files.end());
  std::vector<LayeringFault> faults;
  for (const std::string& file : files) {
    std::ifstream in(root / file, std::ios::binary);
    std::ostringstream text;
    // Binary mode keeps the bytes as they are; a file that cannot be opened or read throws
    // std::runtime_error naming its full path instead of being judged.
    if (!in || !(text << in.rdbuf()) || in.bad())
      throw std::runtime_error("cannot read " + (root / file).string());
    // Each file's faults are appended in turn, so the list stays in path order and, within a file,
    // in line order.
    for (LayeringFault& f : CheckLayeringOfFile(file, text.str())) faults.push_back(std::move(f));
  }
  return faults;
}

// For example, "engine/x.cpp:3: #if in the engine".
std::string Describe(const LayeringFault& fault) {
  return fault.file + ":" + std::to_string(fault.line) + ": " + fault.rule;
}

}  // namespace qv::test
