// quorvex-cli: a copy run without a window.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_window.h"
#include "cli/json_writer.h"
#include "engine/copy_engine.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

using qv::Control;

constexpr const char* kUsage =
    "usage: quorvex-cli [OPTIONS] SOURCE DEST          a run as the run button starts it\n"
    "       quorvex-cli [OPTIONS] --drop DEST ITEM...  a run as a drop of ITEMs starts it\n"
    "\n"
    "Copies the files of SOURCE's folder tree whose extension is on the list into the\n"
    "one folder DEST, cleaning the cache's bracketed numbers from their names.\n"
    "\n"
    "options:\n"
    "  --ext-file FILE     the extension list is the text of FILE, one extension per\n"
    "                      line (LF or CRLF); default: the window's 25 extensions\n"
    "  --no-content-check  copy files whose content is already in DEST (the content\n"
    "                      check is on unless this is given)\n"
    "  --min-size TEXT     leave out files smaller than TEXT bytes (a whole number)\n"
    "  --since YYYY-MM-DD  leave out files last written before that day (UTC)\n"
    "  --raw-entries       take the files of browser caches as they lie (entry files\n"
    "                      under their hash names) instead of the resources they hold\n"
    "  --json              at the end, print one JSON object on standard output\n"
    "  --help              show this text\n"
    "\n"
    "At the end the counters are printed, with 'failed' (copies begun that left no\n"
    "file: the source could not be read whole or changed while it was read, or the\n"
    "copy could not be written or put in place; a copy whose times could not be\n"
    "kept is kept and not counted) and 'stopped' (an interrupt stopped the run).\n"
    "Resources of browser caches that were passed over as incomplete, encrypted,\n"
    "undecodable, damaged or unreadable are 'failed entries' (listed when any).\n"
    "\n"
    "exit status: 0 the run ended with no message, no error and no failed copy;\n"
    "1 a message or an error was shown, or a copy failed; 2 usage error\n";

struct Options {
  bool drop = false;
  bool json = false;
  bool contentCheck = true;
  bool rawEntries = false;
  std::optional<std::string> extFile;
  std::optional<std::string> minSize;
  std::optional<qv::DateTime> since;
  std::vector<std::string> positional;
};

struct UsageError {
  std::string message;
};

bool ParseDay(const std::string& s, qv::DateTime* out) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  qv::SystemTime st;
  st.year = static_cast<uint16_t>(std::stoi(s.substr(0, 4)));
  st.month = static_cast<uint16_t>(std::stoi(s.substr(5, 2)));
  st.day = static_cast<uint16_t>(std::stoi(s.substr(8, 2)));
  qv::FileTime ft;
  if (!qv::SystemTimeToFileTime(st, &ft)) return false;
  *out = qv::DateTime{st.year, st.month, st.day, 0, 0, 0};
  return true;
}

Options ParseArguments(int argc, char** argv) {
  Options o;
  bool onlyPositional = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (onlyPositional || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      o.positional.push_back(a);
      continue;
    }
    auto value = [&](const char* name) {
      if (i + 1 >= argc) throw UsageError{std::string(name) + " needs a value"};
      return std::string(argv[++i]);
    };
    if (a == "--") onlyPositional = true;
    else if (a == "--help") throw UsageError{};
    else if (a == "--drop") o.drop = true;
    else if (a == "--json") o.json = true;
    else if (a == "--no-content-check") o.contentCheck = false;
    else if (a == "--raw-entries") o.rawEntries = true;
    else if (a == "--ext-file") o.extFile = value("--ext-file");
    else if (a == "--min-size") o.minSize = value("--min-size");
    else if (a == "--since") {
      const std::string day = value("--since");
      qv::DateTime d;
      if (!ParseDay(day, &d)) throw UsageError{"--since takes a day as YYYY-MM-DD, not '" + day + "'"};
      o.since = d;
    } else {
      throw UsageError{"unknown option " + a};
    }
  }
  if (o.drop) {
    if (o.positional.size() < 2) throw UsageError{"--drop needs DEST and at least one ITEM"};
  } else if (o.positional.size() != 2) {
    throw UsageError{"SOURCE and DEST are needed"};
  }
  return o;
}

std::string ReadExtensionFile(const std::string& path) {
  // A folder, a device or a file that cannot be read is no list: taken as
  // empty, it would leave every file out without a word.
  auto refuse = [&path](const char* why) {
    return UsageError{"cannot read the extension list " + qv::cli::EscapeControls(path) + ": " +
                      why};
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw refuse(std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    close(fd);
    throw refuse(S_ISDIR(st.st_mode) ? "it is a folder" : e ? std::strerror(e) : "not a file");
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      close(fd);
      throw refuse(std::strerror(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

unsigned long long CounterValue(qv::HeadlessWindow& w, Control label) {
  const std::string& c = w.captions[label];
  unsigned long long v = 0;
  for (char ch : c) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + static_cast<unsigned>(ch - '0');
  }
  return v;
}

std::string Absolute(const std::string& path) {
  if (qv::fs::IsAbsolutePath(path)) return path;
  const auto cwd = qv::fs::GetCurrentDirectory();
  if (!cwd) return path;
  return qv::fs::ResolveAgainst(*cwd, path);
}

void OnInterrupt(int) {
  // The first interrupt asks for a stop, which the run sees at its next
  // paint; a second one ends the program at once.
  if (qv::cli::ConsoleWindow::interrupts > 0) _exit(130);
  qv::cli::ConsoleWindow::interrupts = 1;
}

}  // namespace

int main(int argc, char** argv) {
  qv::SetUpProcess();
  Options options;
  std::string extText;
  try {
    options = ParseArguments(argc, argv);
    if (options.extFile) extText = ReadExtensionFile(*options.extFile);
  } catch (const UsageError& e) {
    if (!e.message.empty())
      std::fprintf(stderr, "quorvex-cli: %s\n\n", qv::cli::EscapeControls(e.message).c_str());
    std::fputs(kUsage, e.message.empty() ? stdout : stderr);
    return e.message.empty() ? 0 : 2;
  }

  const bool live = !options.json && isatty(STDERR_FILENO);
  qv::cli::ConsoleWindow window(live);
  if (options.extFile) window.memo1 = qv::text::SplitLines(extText);
  window.checks[Control::CheckBox1] = options.contentCheck;
  if (options.minSize) {
    window.checks[Control::CheckBox2] = true;
    window.texts[Control::Edit3] = *options.minSize;
  }
  if (options.since) {
    window.checks[Control::CheckBox3] = true;
    window.date = *options.since;
  }

  qv::CopyEngine engine(window);
  engine.ReadCacheEntries = !options.rawEntries;
  window.Attach(&engine);

  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  std::optional<std::string> error;
  try {
    if (options.drop) {
      window.texts[Control::Edit2] = options.positional[0];
      // A drop names its items by full paths: a dropped file moves the
      // current folder, against which a later relative item would be taken.
      std::vector<std::string> items;
      for (size_t i = 1; i < options.positional.size(); ++i)
        items.push_back(Absolute(options.positional[i]));
      engine.DropRun(items);
    } else {
      window.texts[Control::Edit1] = options.positional[0];
      window.texts[Control::Edit2] = options.positional[1];
      engine.StartCopyRun();
    }
  } catch (const std::exception& e) {
    error = qv::ErrorBoxText(e.what());
  }
  window.EndProgress();
  if (error) std::fprintf(stderr, "quorvex-cli: %s\n", qv::cli::EscapeControls(*error).c_str());
  const qv::RunReport& report = engine.Report();

  if (options.json) {
    qv::cli::JsonObject j;
    j.Integer("examined", CounterValue(window, Control::Label9));
    j.Integer("copied", CounterValue(window, Control::Label10));
    j.Integer("duplicates", CounterValue(window, Control::Label12));
    j.Integer("indexed", CounterValue(window, Control::Label13));
    j.Integer("renamed", CounterValue(window, Control::Label14));
    j.Integer("twins", CounterValue(window, Control::Label16));
    j.Integer("failed", report.failedCopies);
    j.Boolean("stopped", report.stopped);
    j.Integer("failed_entries", report.failedEntries);
    j.Strings("skipped_extensions", window.memo2);
    j.String("status", window.captions[Control::Label11]);
    j.Strings("messages", window.messages);
    if (error) j.String("error", *error);
    else j.Null("error");
    std::printf("%s\n", j.Finish().c_str());
  } else {
    std::printf(
        "examined %s\ncopied %s\nduplicates %s\nindexed %s\nrenamed %s\ntwins %s\n"
        "failed %llu\nstopped %s\n",
        window.captions[Control::Label9].c_str(), window.captions[Control::Label10].c_str(),
        window.captions[Control::Label12].c_str(), window.captions[Control::Label13].c_str(),
        window.captions[Control::Label14].c_str(), window.captions[Control::Label16].c_str(),
        static_cast<unsigned long long>(report.failedCopies), report.stopped ? "yes" : "no");
    if (report.failedEntries != 0)
      std::printf("failed entries %llu\n", static_cast<unsigned long long>(report.failedEntries));
    if (!window.memo2.empty()) {
      std::string line = "skipped extensions:";
      for (const auto& e : window.memo2) line += " " + (e.empty() ? std::string("(none)") : e);
      std::printf("%s\n", qv::cli::EscapeControls(line).c_str());
    }
  }
  if (report.failedCopies != 0) return 1;
  return (error || !window.messages.empty()) ? 1 : 0;
}
