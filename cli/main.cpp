// quorvex-cli: a copy run without a window.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_window.h"
#include "cli/decision_lines.h"
#include "cli/json_writer.h"
#include "cli/listing_options.h"
#include "cli/options.h"
#include "cli/report_file.h"
#include "engine/copy_engine.h"
#include "engine/copy_workers.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

using qv::Control;

using qv::cli::Options;
using qv::cli::UsageError;

std::string ReadExtensionFile(const std::string& path) {
  // A folder, a device or a file that cannot be read is no list: taken as
  // empty, it would leave every file out without a word. The kind is asked
  // before the open, so that a FIFO is never opened and waited on.
  auto refuse = [&path](const std::string& why) {
    return UsageError{"cannot read the extension list " + qv::cli::EscapeControls(path) + ": " + why};
  };
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec) throw refuse(ec.message());
  if (std::filesystem::is_directory(st)) throw refuse("it is a folder");
  if (!std::filesystem::is_regular_file(st)) throw refuse("not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw refuse(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw refuse("the file could not be read to its end");
  return text.str();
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

void OnInterrupt() {
  // The first interrupt asks for a stop, which the run sees at its next
  // paint; a second one ends the program at once.
  if (qv::cli::ConsoleWindow::interrupts > 0) qv::console::ExitNow(130);
  qv::cli::ConsoleWindow::interrupts = 1;
}

}  // namespace

int main(int argc, char** argv) {
  qv::SetUpProcess();
  qv::ProgramArguments arguments(argc, argv);
  Options options;
  std::string extText;
  try {
    options = qv::cli::ParseArguments(
        std::vector<std::string>(arguments.Values() + 1, arguments.Values() + arguments.Count()));
    if (options.request == Options::Request::Help) {
      qv::console::Write(qv::console::Stream::Out, qv::cli::kUsage);
      return 0;
    }
    if (options.request == Options::Request::Version) {
      qv::console::Write(qv::console::Stream::Out,
                         std::string(qv::cli::kProgram) + " " + qv::cli::Version() + "\n");
      return 0;
    }
    if (options.extFile) extText = ReadExtensionFile(*options.extFile);
  } catch (const UsageError& e) {
    qv::console::Write(qv::console::Stream::Err,
                       qv::cli::UsageErrorText(qv::cli::EscapeControls(e.message)));
    return 2;
  }

  // The report file is made before the run, so that one that cannot be
  // written stops the command before anything is copied.
  std::optional<qv::cli::ReportFile> reportFile;
  if (options.listing.report) {
    std::string why;
    reportFile = qv::cli::ReportFile::Create(*options.listing.report, &why);
    if (!reportFile) {
      qv::console::Write(
          qv::console::Stream::Err,
          qv::cli::UsageErrorText("cannot write the report " +
                                  qv::cli::EscapeControls(*options.listing.report) + ": " + why));
      return 2;
    }
  }
  // A listing's lines go to standard output as the walk makes them; no
  // progress line is drawn between them.
  const bool live =
      !options.json && !options.listing.list && qv::console::TakesLiveLine(qv::console::Stream::Err);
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
  engine.ReadAheadWorkers = options.readAheadWorkers;
  engine.Workers = options.workers > 0 ? options.workers : qv::CopyWorkers::DefaultCount();
  window.Attach(&engine);
  const auto lineFormat =
      options.json ? qv::cli::DecisionLines::Format::JsonLines : qv::cli::DecisionLines::Format::Tsv;
  std::optional<qv::cli::DecisionLines> lines;
  if (options.listing.list) {
    lines.emplace(lineFormat, false, [](const std::string& line) {
      qv::console::WriteBytes(qv::console::Stream::Out, line);
    });
  } else if (reportFile) {
    lines.emplace(lineFormat, true,
                  [&reportFile](const std::string& line) { reportFile->WriteLine(line); });
  }
  if (lines) {
    lines->WriteHeader();
    engine.Observer = &*lines;
  }
  engine.DecideOnly = options.listing.list;
  if (options.listing.Selects()) engine.Selection = &options.listing.selection;

  qv::console::OnInterrupt(OnInterrupt);

  std::optional<std::string> error;
  std::string errorCause;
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
  } catch (const qv::Error& e) {
    error = qv::ErrorBoxText(e.what());
    errorCause = e.cause();
  } catch (const std::exception& e) {
    error = qv::ErrorBoxText(e.what());
  }
  window.EndProgress();
  if (error) qv::console::Write(qv::console::Stream::Err, qv::cli::MessageLine(*error, errorCause));
  const qv::RunReport& report = engine.Report();
  // The counters follow a TSV listing after an empty line, where a reader of
  // the table stops.
  if (options.listing.list && !options.json) qv::console::WriteBytes(qv::console::Stream::Out, "\n");
  if (reportFile && !reportFile->ok())
    qv::console::Write(qv::console::Stream::Err, "quorvex-cli: the report " +
                                                     qv::cli::EscapeControls(*options.listing.report) +
                                                     " could not be written whole\n");
  // Once, however many copies it concerned.
  if (!report.placementNote.empty())
    qv::console::Write(qv::console::Stream::Err,
                       "quorvex-cli: " + qv::cli::EscapeControls(report.placementNote) + "\n");

  if (options.json) {
    // JSON is UTF-8 whatever the system's code page.
    auto utf8 = [](const std::vector<std::string>& texts) {
      std::vector<std::string> out;
      out.reserve(texts.size());
      for (const auto& t : texts) out.push_back(qv::console::Utf8FromSystemText(t));
      return out;
    };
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
    j.Integer("failed_folders", report.failedFolders);
    if (options.listing.list) j.Boolean("listed", true);
    j.Strings("skipped_extensions", utf8(window.memo2));
    j.String("status", qv::console::Utf8FromSystemText(window.captions[Control::Label11]));
    j.Strings("messages", utf8(window.messages));
    if (error) j.String("error", qv::console::Utf8FromSystemText(*error));
    else j.Null("error");
    qv::console::WriteBytes(qv::console::Stream::Out, j.Finish() + "\n");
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
    if (report.failedFolders != 0)
      std::printf("failed folders %llu\n", static_cast<unsigned long long>(report.failedFolders));
    if (!window.memo2.empty()) {
      std::string line = "skipped extensions:";
      for (const auto& e : window.memo2) line += " " + (e.empty() ? std::string("(none)") : e);
      qv::console::Write(qv::console::Stream::Out, qv::cli::EscapeControls(line) + "\n");
    }
  }
  // The report is what the run tells: one that did not reach standard
  // output whole is a failure of its own.
  std::string why;
  const bool reportWritten = qv::console::Flush(qv::console::Stream::Out, &why);
  if (!reportWritten)
    qv::console::Write(qv::console::Stream::Err,
                       "quorvex-cli: the report could not be written to standard output: " + why + "\n");
  // An interrupted run ends as interrupted programs do, whatever else it had.
  if (report.stopped) return 130;
  if (!reportWritten || report.failedCopies != 0 || report.failedFolders != 0 ||
      (reportFile && !reportFile->ok()))
    return 1;
  return (error || !window.messages.empty()) ? 1 : 0;
}
