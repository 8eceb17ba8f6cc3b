#pragma once
// The command line's arguments: what they ask for, and the usage errors
// that they can be. Nothing here touches the file system.

#include <optional>
#include <string>
#include <vector>

#include "cli/listing_options.h"
#include "engine/copy_engine.h"
#include "engine/window_ops.h"

namespace qv::cli {

// The name the program answers to in its messages.
inline constexpr const char* kProgram = "quorvex-cli";
// The most threads that --workers takes.
inline constexpr int kMostWorkers = 64;

// The help text of --help and -h.
extern const char* const kUsage;

// The version that the build stamps in, such as "0.4".
const char* Version();

// An argument list that is no valid command. `message` says in one line
// what is wrong.
struct UsageError {
  std::string message;
};

struct Options {
  enum class Request { Run, Help, Version };
  Request request = Request::Run;
  bool drop = false;
  bool json = false;
  bool contentCheck = true;
  bool rawEntries = false;
  int readAheadWorkers = CopyEngine::kReadAheadWorkers;
  // The threads that do the copies' work; 0 until given: the default
  // number (CopyWorkers::DefaultCount) is taken at the run.
  int workers = 0;
  std::optional<std::string> extFile;
  // The text given for the size threshold; a whole number (as the window's
  // size edit takes it), checked here so that a bad one is a usage error.
  std::optional<std::string> minSize;
  std::optional<DateTime> since;
  // --list, --report and the selection by origin and type.
  ListingOptions listing;
  std::vector<std::string> positional;
};

// Parses the arguments after the program's name. Options with a value take
// it as the next argument or after '=' (--min-size=4); -h is --help and -V
// is --version; "--" ends the options. Throws UsageError.
Options ParseArguments(const std::vector<std::string>& args);

// The two lines that a usage error prints on standard error: what is wrong,
// and where to read more.
std::string UsageErrorText(const std::string& message);

}  // namespace qv::cli
