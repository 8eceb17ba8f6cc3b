// The command line end to end: arguments, the JSON object and the exit
// status, over small real trees.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/json_writer.h"
#include "cli/progress_line.h"

extern char** environ;

namespace {

namespace sfs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/qv-cli-XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  ~TempTree() { sfs::remove_all(root_); }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& bytes, int64_t mtimeSec = 0) const {
    const std::string p = Path(rel);
    sfs::create_directories(sfs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    if (mtimeSec) {
      struct timespec ts[2] = {{mtimeSec, 0}, {mtimeSec, 0}};
      utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
  }
  std::vector<std::string> List(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : sfs::directory_iterator(Path(rel))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string root_;
};

pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err,
            const std::string& cwd = "") {
  std::vector<char*> argv;
  std::string exe = QUORVEX_CLI;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

Result RunCli(const std::vector<std::string>& args, const std::string& cwd = "") {
  char tmpl[] = "/tmp/qv-cli-out-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const pid_t pid = Spawn(args, dir + "/out", dir + "/err", cwd);
  Result r;
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = Slurp(dir + "/out");
  r.err = Slurp(dir + "/err");
  sfs::remove_all(dir);
  return r;
}

std::string Json(unsigned examined, unsigned copied, unsigned duplicates, unsigned indexed,
                 unsigned renamed, unsigned twins, const std::vector<std::string>& skipped,
                 const std::string& status, const std::vector<std::string>& messages, const char* error,
                 unsigned failed = 0, bool stopped = false) {
  qv::cli::JsonObject j;
  j.Integer("examined", examined);
  j.Integer("copied", copied);
  j.Integer("duplicates", duplicates);
  j.Integer("indexed", indexed);
  j.Integer("renamed", renamed);
  j.Integer("twins", twins);
  j.Integer("failed", failed);
  j.Boolean("stopped", stopped);
  j.Integer("failed_entries", 0);
  j.Integer("failed_folders", 0);
  j.Strings("skipped_extensions", skipped);
  j.String("status", status);
  j.Strings("messages", messages);
  if (error) j.String("error", error);
  else j.Null("error");
  return j.Finish() + "\n";
}

const std::string kDone = "コピーを終了しました。";

// A run whose standard error is a terminal of `columns` columns (a pseudo
// terminal that this process reads), with TERM set as given; what the
// terminal received.
std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& term,
                          unsigned short columns) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "(no pseudo terminal)";
  const std::string slave = ptsname(master);
  struct winsize ws {};
  ws.ws_col = columns;
  ws.ws_row = 24;
  ioctl(master, TIOCSWINSZ, &ws);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TERM=", 5) != 0 && std::strncmp(*e, "COLUMNS=", 8) != 0) env.push_back(*e);
  env.push_back("TERM=" + term);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  std::string exe = QUORVEX_CLI;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The terminal is read until the program has closed its side and every
  // byte has been taken: then the read reports the end (EIO).
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  return got;
}

bool UnderWine() { return std::string(QUORVEX_CLI).ends_with("-under-wine"); }

TEST(CommandLineUsage, BadInvocationsExitWithTwoAndOneLineThatSaysWhatIsWrong) {
  TempTree t;
  t.Write("src/a.gif", "x");
  struct Case {
    const char* scenario;
    std::vector<std::string> args;
    const char* complaint;
  } cases[] = {
      {"no arguments", {}, "SOURCE and DEST are needed"},
      {"one path", {t.Path("src")}, "SOURCE and DEST are needed"},
      {"three paths", {t.Path("src"), t.Path("d"), t.Path("e")}, "SOURCE and DEST are needed"},
      {"unknown option", {"--fast", t.Path("src"), t.Path("d")}, "unknown option --fast"},
      {"option without its value",
       {t.Path("src"), t.Path("d"), "--min-size"},
       "--min-size needs a value"},
      {"month 13", {"--since", "2000-13-01", t.Path("src"), t.Path("d")}, "--since takes a day"},
      {"30 February", {"--since", "2000-02-30", t.Path("src"), t.Path("d")}, "--since takes a day"},
      {"day not in form", {"--since", "2000-1-5", t.Path("src"), t.Path("d")}, "--since takes a day"},
      {"drop without items", {"--drop", t.Path("d")}, "--drop needs DEST"},
      {"missing list file",
       {"--ext-file", t.Path("nolist"), t.Path("src"), t.Path("d")},
       "cannot read the extension list"},
      {"size not a number",
       {"--min-size", "12k", t.Path("src"), t.Path("d")},
       "--min-size takes a whole number of bytes, not '12k'"},
      {"size not a number after '='",
       {"--min-size=", t.Path("src"), t.Path("d")},
       "--min-size takes a whole number of bytes, not ''"},
      {"unknown short option", {"-x", t.Path("src"), t.Path("d")}, "unknown option -x"},
      {"value given to a switch", {"--json=yes", t.Path("src"), t.Path("d")}, "--json takes no value"},
      {"unknown option with a value", {"--fast=1", t.Path("src"), t.Path("d")}, "unknown option --fast"},
      {"workers out of range after '='",
       {"--read-ahead-workers=17", t.Path("src"), t.Path("d")},
       "--read-ahead-workers takes a number from 0 to 16"},
      {"no copy workers",
       {"--workers", "0", t.Path("src"), t.Path("d")},
       "--workers takes a number from 1 to 64, not '0'"},
      {"copy workers not a number after '='",
       {"--workers=two", t.Path("src"), t.Path("d")},
       "--workers takes a number from 1 to 64, not 'two'"},
      {"too many copy workers",
       {"--workers", "65", t.Path("src"), t.Path("d")},
       "--workers takes a number from 1 to 64, not '65'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const Result r = RunCli(c.args);
    EXPECT_EQ(r.status, 2);
    // One line that says what is wrong, then where to read more; no help.
    const size_t firstBreak = r.err.find('\n');
    ASSERT_NE(firstBreak, std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("quorvex-cli: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.substr(0, firstBreak).find(c.complaint), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(firstBreak + 1), "Try 'quorvex-cli --help'.\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(sfs::exists(t.Path("d"))) << "a usage error must not start a run";
}

TEST(CommandLineUsage, HelpPrintsTheUsageAndSucceeds) {
  const Result r = RunCli({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: quorvex-cli", 0), 0u);
  EXPECT_EQ(r.err, "");
  // -h is the same request, wherever it stands, and never a folder's name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"},
        std::vector<std::string>{"/nowhere/src", "-h", "/nowhere/dst"}}) {
    const Result h = RunCli(args);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, r.out);
  }
}

TEST(CommandLineUsage, VersionPrintsTheNameAndTheProjectsVersion) {
  for (const char* option : {"--version", "-V"}) {
    SCOPED_TRACE(option);
    const Result r = RunCli({option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("quorvex-cli ") + QUORVEX_PROJECT_VERSION + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLineUsage, APathAfterTheEndOfOptionsMayBeginWithADash) {
  TempTree t;
  t.Write("-h/a.gif", "a");
  const Result r = RunCli({"--json", "--", "-h", t.Path("dst")}, t.Path(""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(t.List("dst"), std::vector<std::string>{"a.gif"});
}

TEST(CommandLineRun, AnyNumberOfCopyWorkersGivesTheReportAndDestinationOfOne) {
  TempTree t;
  // Names that number each other, a content met twice, a file too short.
  t.Write("src/a/logo[1].gif", "gif-one", 946684800);
  t.Write("src/b/logo[2].gif", "gif-two", 946684801);
  t.Write("src/b/copy.gif", "gif-one", 946684802);
  t.Write("src/c/pic[3].jpg", "jpeg", 946684803);
  t.Write("src/c/page.htm", "<p>");
  t.Write("dst1/logo.gif", "kept");
  t.Write("dst4/logo.gif", "kept");
  const Result one = RunCli({"--json", "--workers", "1", t.Path("src"), t.Path("dst1")});
  const Result four = RunCli({"--json", "--workers=4", t.Path("src"), t.Path("dst4")});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(four.status, one.status);
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(t.List("dst4"), t.List("dst1"));
  // The listing's order decides which of the two same contents is kept;
  // either way the kept file, two numbered names and the picture stand.
  EXPECT_EQ(t.List("dst1").size(), 4u);
  EXPECT_NE(one.out.find("\"duplicates\": 1"), std::string::npos) << one.out;
}

TEST(CommandLineRun, OptionValuesAfterAnEqualsSignAreTakenAsTheNextArgumentIs) {
  TempTree t;
  t.Write("list.txt", ".gif\n.jpg\n");
  t.Write("src/small.gif", "123");
  t.Write("src/big.gif", "1234");
  t.Write("src/old.jpg", "old-old", 946684799);  // 1999-12-31 23:59:59 UTC
  t.Write("src/new.jpg", "new-new", 946684800);  // 2000-01-01 00:00:00 UTC
  t.Write("src/page.htm", "<p>");
  const std::vector<std::vector<std::string>> forms = {
      {"--ext-file", t.Path("list.txt"), "--min-size", "4", "--since", "2000-01-01",
       "--read-ahead-workers", "0"},
      {"--ext-file=" + t.Path("list.txt"), "--min-size=4", "--since=2000-01-01",
       "--read-ahead-workers=0"},
  };
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> args = forms[i];
    const std::string dst = "dst" + std::to_string(i);
    args.insert(args.end(), {"--json", t.Path("src"), t.Path(dst)});
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Json(5, 2, 0, 0, 0, 0, {".htm"}, kDone, {}, nullptr));
    EXPECT_EQ(t.List(dst), (std::vector<std::string>{"big.gif", "new.jpg"}));
  }
}

TEST(CommandLineUsage, HelpNamesEveryExitStatus) {
  const Result r = RunCli({"--help"});
  EXPECT_NE(r.out.find("exit status: 0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the report could not be\nwritten whole to standard output"), std::string::npos);
  EXPECT_NE(r.out.find("2 usage error"), std::string::npos);
  EXPECT_NE(r.out.find("130 an interrupt stopped the run"), std::string::npos);
}

// Where standard output goes for one run: a file, a pipe without a reader
// ("pipe"), or nowhere at all (nullptr).
Result RunCliWithOutput(const std::vector<std::string>& args, const char* out) {
  char tmpl[] = "/tmp/qv-cli-out-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::vector<char*> argv;
  std::string exe = QUORVEX_CLI;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipeEnds[2] = {-1, -1};
  if (out && std::string(out) == "pipe") {
    // The reading end is gone before the program starts.
    if (pipe(pipeEnds) != 0) return {};
    close(pipeEnds[0]);
    posix_spawn_file_actions_adddup2(&fa, pipeEnds[1], 1);
  } else if (out) {
    posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addclose(&fa, 1);
  }
  const std::string err = dir + "/err";
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  Result r;
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.err = Slurp(err);
  sfs::remove_all(dir);
  return r;
}

// The report is the run's result: when it cannot be written whole, the run
// says so on standard error and fails, though its copies stand.
TEST(CommandLineOutput, AReportThatCannotBeWrittenFailsTheRunWithAWord) {
  TempTree t;
  t.Write("src/a.gif", "a");
  t.Write("src/b.jpg", "b");
  struct Case {
    const char* scenario;
    std::vector<std::string> options;
    const char* out;  // nullptr: standard output closed
    const char* cause;
  } cases[] = {
      {"JSON onto a full device", {"--json"}, "/dev/full", "No space left on device"},
      {"the summary onto a full device", {}, "/dev/full", "No space left on device"},
      {"JSON with standard output closed",
       {"--json"},
       nullptr,
       "it was closed when the program started"},
      {"the summary with standard output closed", {}, nullptr, "it was closed when the program started"},
      {"JSON into a pipe that nobody reads", {"--json"}, "pipe", "Broken pipe"},
      {"the summary to a writable place", {}, "/dev/null", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string dst = "dst" + std::to_string(n++);
    std::vector<std::string> args = c.options;
    args.push_back(t.Path("src"));
    args.push_back(t.Path(dst));
    const Result r = RunCliWithOutput(args, c.out);
    EXPECT_EQ(t.List(dst), (std::vector<std::string>{"a.gif", "b.jpg"}));
    if (!c.cause) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    // One line that names the cause in the system's words: those of the
    // Linux program are known here; the Windows one says it in the system's
    // language.
    const std::string said = "quorvex-cli: the report could not be written to standard output: ";
    ASSERT_EQ(r.err.rfind(said, 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), said.size() + 1) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    const bool native = std::string(QUORVEX_CLI).find("under-wine") == std::string::npos;
    if (native) {
      EXPECT_EQ(r.err, said + c.cause + "\n");
    }
  }
}

TEST(CommandLineRun, ContentCheckLeavesOutRepeatsAndCountsEveryOutcome) {
  TempTree t;
  t.Write("src/AAAAAAAA/logo[1].gif", "abc");
  t.Write("src/BBBBBBBB/logo[2].gif", "abc");   // same content: a duplicate
  t.Write("src/BBBBBBBB/logo[1].gif", "xyz");   // same name, other content: renamed
  t.Write("src/BBBBBBBB/index[1].htm", "<p>");  // not on the list
  t.Write("src/BBBBBBBB/README", "");           // no extension
  t.Write("dst/old.jpg", "kept");
  t.Write("src/CCCCCCCC/photo[3].JPG", "kept");  // already in the destination
  const Result r = RunCli({"--json", t.Path("src"), t.Path("dst")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The order of the skipped extensions follows the listing order, which the
  // file system chooses; both orders are written out.
  const std::string a = Json(6, 2, 2, 1, 1, 0, {".htm", ""}, kDone, {}, nullptr);
  const std::string b = Json(6, 2, 2, 1, 1, 0, {"", ".htm"}, kDone, {}, nullptr);
  EXPECT_TRUE(r.out == a || r.out == b) << r.out;
  EXPECT_EQ(t.List("dst"), (std::vector<std::string>{"logo.gif", "logo[1].gif", "old.jpg"}));
  EXPECT_EQ(Slurp(t.Path("dst/logo.gif")).size(), 3u);
}

TEST(CommandLineRun, WithoutContentCheckRepeatsAreCopiedUnderNumberedNames) {
  TempTree t;
  t.Write("src/A/logo[1].gif", "abc");
  t.Write("src/B/logo[1].gif", "abc");
  const Result r = RunCli({"--json", "--no-content-check", t.Path("src"), t.Path("dst")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Json(2, 2, 0, 0, 1, 0, {}, kDone, {}, nullptr));
  EXPECT_EQ(t.List("dst"), (std::vector<std::string>{"logo.gif", "logo[1].gif"}));
}

TEST(CommandLineRun, ExtensionFileWithCrLfBreaksReplacesTheList) {
  TempTree t;
  t.Write("list.txt", ".htm\r\n.Css\r\n");
  t.Write("src/index[1].htm", "h");
  t.Write("src/style[1].css", "c");
  t.Write("src/logo[1].gif", "g");
  const Result r = RunCli({"--json", "--ext-file", t.Path("list.txt"), t.Path("src"), t.Path("dst")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Json(3, 2, 0, 0, 0, 0, {".gif"}, kDone, {}, nullptr));
  EXPECT_EQ(t.List("dst"), (std::vector<std::string>{"index.htm", "style.css"}));
}

TEST(CommandLineRun, FiltersTakeTheirThresholds) {
  TempTree t;
  t.Write("src/small.gif", "123");
  t.Write("src/big.gif", "1234");
  t.Write("src/old.jpg", "old-old", 946684799);  // 1999-12-31 23:59:59 UTC
  t.Write("src/new.jpg", "new-new", 946684800);  // 2000-01-01 00:00:00 UTC
  const Result r =
      RunCli({"--json", "--min-size", "4", "--since", "2000-01-01", t.Path("src"), t.Path("dst")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Json(4, 2, 0, 0, 0, 0, {}, kDone, {}, nullptr));
  EXPECT_EQ(t.List("dst"), (std::vector<std::string>{"big.gif", "new.jpg"}));
  struct stat st {};
  ASSERT_EQ(stat(t.Path("dst/new.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
}

TEST(CommandLineRun, FailuresAreReportedInTheJsonAndTheExitStatus) {
  TempTree t;
  t.Write("src/a.gif", "a");
  t.Write("file", "not a folder");
  struct Case {
    const char* scenario;
    std::vector<std::string> args;
    std::string json;
    std::string stderrLine;  // the fixed text, then the path it concerns
  } cases[] = {
      {"source missing",
       {"--json", t.Path("nothing"), t.Path("dst")},
       Json(0, 0, 0, 0, 0, 0, {}, kDone, {"コピー元ディレクトリが存在しません。"}, nullptr),
       "quorvex-cli: コピー元ディレクトリが存在しません。 " + t.Path("nothing") + ": "},
      {"source is a file",
       {"--json", t.Path("file"), t.Path("dst")},
       Json(0, 0, 0, 0, 0, 0, {}, kDone, {"コピー元ディレクトリが存在しません。"}, nullptr),
       "quorvex-cli: コピー元ディレクトリが存在しません。 " + t.Path("file") + ": not"},
      {"a parent of the destination is a file",
       {"--json", t.Path("src"), t.Path("file/sub/dst")},
       Json(0, 0, 0, 0, 0, 0, {}, kDone, {"ディレクトリの作成に失敗しました。"}, nullptr),
       "quorvex-cli: ディレクトリの作成に失敗しました。 " + t.Path("file") + ": not"},
      {"the destination's parent cannot be written",
       {"--json", t.Path("src"), "/proc/qv-no-such-folder/dst"},
       Json(0, 0, 0, 0, 0, 0, {}, kDone, {"ディレクトリの作成に失敗しました。"}, nullptr),
       "quorvex-cli: ディレクトリの作成に失敗しました。 /proc/qv-no-such-folder: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const Result r = RunCli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.json);
    // The path is followed by the system's reason, whatever its words.
    const size_t at = r.err.find(c.stderrLine);
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t end = r.err.find('\n', at);
    ASSERT_NE(end, std::string::npos) << r.err;
    EXPECT_GT(end, at + c.stderrLine.size()) << "no reason given: " << r.err;
  }
}

TEST(CommandLineRun, TheDestinationIsCreatedWithEveryMissingFolderAboveIt) {
  TempTree t;
  t.Write("src/a.gif", "a");
  t.Write("home/.keep", "");
  for (const char* dest : {"home/Desktop/kept", "home/a/b/c/", "home/x//y"}) {
    SCOPED_TRACE(dest);
    const Result r = RunCli({"--json", t.Path("src"), t.Path(dest)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Json(1, 1, 0, 0, 0, 0, {}, kDone, {}, nullptr));
    EXPECT_EQ(t.List(dest), std::vector<std::string>{"a.gif"});
  }
}

TEST(CommandLineRun, RelativePathsAreTakenAgainstTheStartingFolder) {
  TempTree t;
  t.Write("src/sub/a.gif", "a");
  const Result r = RunCli({"--json", "src", "dst"}, t.Path(""));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(t.List("dst"), (std::vector<std::string>{"a.gif"}));
  EXPECT_FALSE(sfs::exists(t.Path("src/sub/dst")));
}

// Names with characters that the Windows code page (932) has no form of,
// or only a look-alike of: the program works in the folders it was given,
// not in folders of similar names.
TEST(CommandLineRun, PathsOutsideTheCodePageNameTheFoldersGiven) {
  struct Case {
    const char* scenario;
    std::string source, dest;
  } cases[] = {
      {"a destination with an accent", "src", "d\xC3\xA9st"},
      {"a destination with the yen sign", "src", "kept6\xC2\xA5sub"},
      {"a source with an accent", "dossier \xC3\xA9", "dst"},
      {"a source outside the basic plane",
       "\xF0\x9F\x98\x80"
       "dir",
       "dst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree t;
    t.Write(c.source + "/a.gif", "gif");
    const Result r = RunCli({"--json", t.Path(c.source), t.Path(c.dest)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Json(1, 1, 0, 0, 0, 0, {}, kDone, {}, nullptr));
    EXPECT_EQ(t.List(""),
              (std::vector<std::string>{std::min(c.source, c.dest), std::max(c.source, c.dest)}));
    EXPECT_EQ(Slurp(t.Path(c.dest + "/a.gif")), "gif");
  }
}

TEST(CommandLineRun, PlainOutputListsTheCounters) {
  TempTree t;
  t.Write("src/a.gif", "a");
  t.Write("src/b.txt", "b");
  const Result r = RunCli({t.Path("src"), t.Path("dst")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "examined 2\ncopied 1\nduplicates 0\nindexed 0\nrenamed 0\ntwins 0\nfailed 0\nstopped no\n"
            "skipped extensions: .txt\n");
}

TEST(CommandLineDrop, TwoFoldersAndAFileRunInOneRun) {
  TempTree t;
  t.Write("one/a.gif", "same");
  t.Write("two/b.gif", "same");  // a duplicate of the first folder's file
  t.Write("loose/c[1].jpg", "c");
  t.Write("dst/.keep", "");
  const Result r = RunCli(
      {"--json", "--drop", t.Path("dst"), t.Path("one"), t.Path("two"), t.Path("loose/c[1].jpg")});
  EXPECT_EQ(r.status, 0) << r.err;
  // No index pass: the destination's own file is not counted, and Label11
  // keeps the last folder that a walk showed.
  EXPECT_EQ(r.out, Json(3, 2, 1, 0, 0, 0, {}, t.Path("two"), {}, nullptr));
  EXPECT_EQ(t.List("dst"), (std::vector<std::string>{".keep", "a.gif", "c.jpg"}));
}

TEST(CommandLineJson, TextsThatAreNotUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(qv::cli::JsonString(".\xff"), "\".\xEF\xBF\xBD\"");
  EXPECT_EQ(qv::cli::JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(qv::cli::JsonString("\xE3\x82\xB3"), "\"\xE3\x82\xB3\"");          // コ stays
  EXPECT_EQ(qv::cli::JsonString("\xE3\x82"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");  // cut short
  EXPECT_EQ(qv::cli::JsonString("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(CommandLineInterrupt, FirstInterruptStopsTheRunWhichEndsNormally) {
  TempTree t;
  constexpr int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i)
    t.Write("src/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".gif", std::to_string(i));
  char tmpl[] = "/tmp/qv-cli-out-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const pid_t pid =
      Spawn({"--json", "--no-content-check", t.Path("src"), t.Path("dst")}, dir + "/out", dir + "/err");
  // Interrupt as soon as the first copy appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (sfs::exists(t.Path("dst"), ec) && !sfs::is_empty(t.Path("dst"), ec)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGINT);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  // Interrupted, as shells and other copying tools say it, with the report.
  EXPECT_EQ(WEXITSTATUS(st), 130);
  const std::string out = Slurp(dir + "/out");
  sfs::remove_all(dir);
  EXPECT_NE(out.find("\"status\": \"" + kDone + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"failed\": 0, \"stopped\": true"), std::string::npos) << out;
  const size_t copied = std::distance(sfs::directory_iterator(t.Path("dst")), {});
  EXPECT_GT(copied, 0u);
  EXPECT_LT(copied, static_cast<size_t>(kFiles));
}

TEST(CommandLineUsage, AnExtensionListThatIsNoReadableFileIsAUsageError) {
  TempTree t;
  t.Write("src/a.gif", "a");
  t.Write("lists/folder/.keep", "");
  ASSERT_EQ(mkfifo(t.Path("lists/fifo").c_str(), 0644), 0);
  struct Case {
    const char* scenario;
    std::string path;
  } cases[] = {
      {"a folder", t.Path("lists/folder")},
      {"a pipe", t.Path("lists/fifo")},
      {"nothing there", t.Path("lists/missing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const Result r = RunCli({"--ext-file", c.path, t.Path("src"), t.Path("dst")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read the extension list"), std::string::npos) << r.err;
    EXPECT_FALSE(sfs::exists(t.Path("dst")));
  }
}

TEST(CommandLineRun, ACopyThatFailsIsCountedAndSetsTheExitStatus) {
  TempTree t;
  t.Write("src/a.gif", "a");
  t.Write("src/busy.gif", "held by another program");
  // Another program holds the file open: the copy is begun and fails.
  const int held = open(t.Path("src/busy.gif").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const Result json = RunCli({"--json", "--no-content-check", t.Path("src"), t.Path("dst")});
  const Result plain = RunCli({"--no-content-check", t.Path("src"), t.Path("dst2")});
  close(held);
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, Json(2, 2, 0, 0, 0, 0, {}, kDone, {}, nullptr, /*failed=*/1, false));
  EXPECT_EQ(t.List("dst"), std::vector<std::string>{"a.gif"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.out.find("\nfailed 1\nstopped no\n"), std::string::npos) << plain.out;
}

// Under a descriptor limit of 20 a 30-level tree cannot be walked whole:
// the folders that could not be opened are counted, shown, and make the
// run a failed one.
TEST(CommandLineRun, FoldersThatCannotBeListedAreCountedAndSetTheExitStatus) {
  TempTree t;
  std::string rel = "src";
  for (int level = 1; level <= 30; ++level) {
    rel += "/d";
    t.Write(rel + "/f" + std::to_string(level) + ".gif", std::to_string(level));
  }
  auto limited = [&](const std::vector<std::string>& args) {
    // The limit is set for the program alone, both soft and hard, as
    // `ulimit -n` in a shell sets it.
    std::vector<std::string> all = {"-c", "ulimit -n 20 && exec \"$0\" \"$@\"", QUORVEX_CLI};
    all.insert(all.end(), args.begin(), args.end());
    char tmpl[] = "/tmp/qv-cli-out-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::vector<char*> argv;
    std::string sh = "/bin/sh";
    argv.push_back(sh.data());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Only the three standard descriptors are handed on, whatever this
    // process holds open, so that the limit is met at the same place.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = -1;
    posix_spawn(&pid, sh.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    waitpid(pid, &st, 0);
    Result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = Slurp(dir + "/out");
    r.err = Slurp(dir + "/err");
    sfs::remove_all(dir);
    return r;
  };
  // Without read-ahead workers and with one copy worker, whose descriptors
  // would come and go on their own threads, the descriptors run out at the
  // same place on every run.
  // Without the content check a file that cannot be opened is a failed
  // copy (with it, an error that ends the run): either way a folder
  // further down is the first that cannot be opened.
  const Result json = limited({"--json", "--no-content-check", "--read-ahead-workers", "0", "--workers",
                               "1", t.Path("src"), t.Path("dst")});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_NE(json.out.find("\"failed_folders\": 1,"), std::string::npos) << json.out;
  EXPECT_LT(t.List("dst").size(), 30u);
  const Result plain = limited({"--no-content-check", "--read-ahead-workers", "0", "--workers", "1",
                                t.Path("src"), t.Path("dst2")});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.out.find("\nfailed folders 1\n"), std::string::npos) << plain.out;
  // Without the limit the same tree is walked whole and the run is clean.
  const Result whole = RunCli({"--json", t.Path("src"), t.Path("dst3")});
  EXPECT_EQ(whole.status, 0);
  EXPECT_NE(whole.out.find("\"failed_folders\": 0,"), std::string::npos) << whole.out;
  EXPECT_EQ(t.List("dst3").size(), 30u);
}

// A destination on FAT32 through FUSE: every copy is stored, names that FAT
// refuses under their changed form, and standard error says once how the
// copies were put in place and why.
TEST(CommandLineRun, ADestinationOnFuseFatTakesEveryCopyAndSaysOnceWhy) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "mounting FUSE FAT needs the superuser and /dev/fuse";
  if (std::system("command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null") != 0)
    GTEST_SKIP() << "fusefat or mkfs.vfat is not installed (scripts/install-deps installs them)";
  TempTree t;
  t.Write("src/a.gif", "a");
  t.Write("src/b.gif", "b");
  t.Write("src/what?.gif", "what");
  sfs::create_directories(t.Path("mnt"));
  const std::string image = t.Path("fat.img");
  ASSERT_EQ(std::system(("truncate -s 64M '" + image + "' && mkfs.vfat -F 32 '" + image +
                         "' >/dev/null && fusefat -o rw+ '" + image + "' '" + t.Path("mnt") +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  const Result r = RunCli({"--json", t.Path("src"), t.Path("mnt/kept")});
  const std::vector<std::string> names = t.List("mnt/kept");
  std::system(("fusermount -u -z '" + t.Path("mnt") + "'").c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names, (std::vector<std::string>{"a.gif", "b.gif", "what_.gif"}));
  const std::string said = t.Path("mnt/kept") + ": the file system refuses";
  const size_t at = r.err.find(said);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said more than once: " << r.err;
  EXPECT_NE(r.err.find(std::strerror(EPERM)), std::string::npos) << r.err;
}

TEST(CommandLineOutput, ControlCharactersReachTheTerminalEscaped) {
  TempTree t;
  // A name whose extension would set the terminal's title and clear it.
  const std::string hostile = "a.\x1b]0;owned\x07\x1b[2J";
  t.Write("src/" + hostile, "x");
  const Result run = RunCli({t.Path("src"), t.Path("dst")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("skipped extensions: .\\x1B]0;owned\\x07\\x1B[2J\n"), std::string::npos)
      << run.out;
  const Result usage = RunCli({"--\x1b[2Jbad", "a", "b"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.find('\x1b'), std::string::npos) << usage.err;
  EXPECT_NE(usage.err.find("unknown option --\\x1B[2Jbad"), std::string::npos) << usage.err;
}

TEST(CommandLineInterrupt, SecondInterruptEndsTheProgramAtOnceWithoutAPartialCopy) {
  TempTree t;
  const size_t kSize = size_t{96} << 20;
  t.Write("src/big.jpg", std::string(kSize, 'b'));
  char tmpl[] = "/tmp/qv-cli-out-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const pid_t pid =
      Spawn({"--no-content-check", t.Path("src"), t.Path("dst")}, dir + "/out", dir + "/err");
  // Wait until the source has been read whole: the copy is being written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string io = Slurp("/proc/" + std::to_string(pid) + "/io");
    const size_t at = io.find("rchar: ");
    if (at != std::string::npos && std::stoull(io.substr(at + 7)) >= kSize) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  kill(pid, SIGINT);
  kill(pid, SIGINT);
  const auto sent = std::chrono::steady_clock::now();
  int st = 0;
  waitpid(pid, &st, 0);
  const auto took = std::chrono::steady_clock::now() - sent;
  const std::string out = Slurp(dir + "/out");
  sfs::remove_all(dir);
  // It ends well within a second on an idle machine; the margin is for a
  // machine busy with the other suites, where the reaping alone has been
  // seen to take 1.3 s.
  EXPECT_LT(took, std::chrono::seconds(3));
  // Nothing partial, however the interrupts fell: either the copy stands
  // whole under its name, or nothing does.
  std::error_code ec;
  const bool placed = sfs::exists(t.Path("dst/big.jpg"), ec);
  if (placed) {
    EXPECT_EQ(sfs::file_size(t.Path("dst/big.jpg")), kSize);
  }
  ASSERT_TRUE(WIFEXITED(st));
  // The exit status follows from where the interrupts landed, which the
  // output tells. Ended by the second one, the program ends with 130 and
  // prints no summary (the copy placed or not). A summary means that the
  // run came to its end first, with the copy placed; the status is then
  // 130 where the first interrupt stopped the run ("stopped yes"), and 0,
  // or 130 where the second interrupt landed as the program was ending,
  // where it did not. Never 0 without the whole copy.
  const bool summary = out.find("\nstopped ") != std::string::npos;
  if (!summary) {
    EXPECT_EQ(WEXITSTATUS(st), 130) << out;
  } else {
    EXPECT_TRUE(placed) << out;
    if (out.find("\nstopped yes") != std::string::npos) {
      EXPECT_EQ(WEXITSTATUS(st), 130) << out;
    } else {
      EXPECT_TRUE(WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 130) << WEXITSTATUS(st) << out;
    }
  }
  if (WEXITSTATUS(st) == 0) {
    EXPECT_TRUE(placed && summary) << out;
  }
  for (const auto& n : t.List("dst")) EXPECT_EQ(n, "big.jpg");
}

// A run over real Chromium and Firefox caches leaves each complete resource
// once under its derived name, with its decoded length; --raw-entries gives
// the entry files as they lie.
TEST(CommandLineBrowserCaches, ResourcesComeOutUnderTheirNamesAndRawEntriesAsTheyLie) {
  const std::string fixtures = QV_CACHE_FIXTURES;
  std::map<std::string, uint64_t> resources;  // name -> decoded length
  int examined = 0, failedEntries = 0, complete = 0;
  {
    std::ifstream in(fixtures + "/expected.tsv");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
      if (f[0] == "code-cache" || f[2] == "not-a-resource") continue;
      ++examined;
      if (f[2] != "complete") {
        ++failedEntries;
        continue;
      }
      ++complete;
      resources[f[4]] = std::stoull(f[5]);
    }
  }
  struct Case {
    const char* scenario;
    bool raw;
  };
  for (const Case& c : {Case{"resources", false}, Case{"raw entries", true}}) {
    SCOPED_TRACE(c.scenario);
    TempTree t;
    std::map<std::string, uint64_t> rawFiles;
    for (const char* browser : {"chromium", "firefox"}) {
      for (const auto& e : sfs::directory_iterator(fixtures + "/" + browser)) {
        if (!e.is_regular_file()) continue;
        t.Write(std::string("src/") + browser + "/" + e.path().filename().string(), Slurp(e.path()));
        rawFiles[e.path().filename()] = e.file_size();
      }
    }
    t.Write("types", c.raw ? "\n" : ".png\n.pdf\n.css\n.svg\n.html\n.jpg\n.json\n.mp3\n.js\n");
    std::vector<std::string> args = {"--json", "--ext-file", t.Path("types")};
    if (c.raw) args.push_back("--raw-entries");
    args.push_back(t.Path("src"));
    args.push_back(t.Path("dst"));
    const Result r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, uint64_t> got;
    for (const auto& e : sfs::directory_iterator(t.Path("dst")))
      got[e.path().filename()] = e.file_size();
    if (c.raw) {
      EXPECT_EQ(got, rawFiles);
      EXPECT_NE(r.out.find("\"failed_entries\": 0"), std::string::npos) << r.out;
    } else {
      // The resources both caches hold are duplicates the second time.
      EXPECT_EQ(got, resources);
      EXPECT_NE(r.out.find("\"examined\": " + std::to_string(examined) + ","), std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("\"duplicates\": " + std::to_string(complete - resources.size()) + ","),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("\"failed_entries\": " + std::to_string(failedEntries) + ","),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("\"skipped_extensions\": []"), std::string::npos) << r.out;
      // The plain summary says how many entries were passed over.
      sfs::remove_all(t.Path("dst"));
      args.erase(args.begin());
      const Result plain = RunCli(args);
      // Redirected, the Windows program ends its text lines in CR LF, as
      // Windows programs do; the lines themselves are what is checked.
      std::string lines = plain.out;
      std::erase(lines, '\r');
      EXPECT_NE(lines.find("\nstopped no\nfailed entries " + std::to_string(failedEntries) + "\n"),
                std::string::npos)
          << plain.out;
    }
  }
}

TEST(CommandLineOutput, TheProgressLineFitsTheTerminalAndIsDrawnOnlyWhereOneCanBe) {
  // Wine gives the program a console of its own, not this terminal.
  if (UnderWine()) GTEST_SKIP() << "the Windows console's line is checked by its own tests";
  TempTree t;
  const std::string deep = "src/とても長いフォルダの名前/" + std::string(60, 'x') + "/末尾のフォルダ";
  t.Write(deep + "/a.gif", "abc");
  t.Write(deep + "/b.gif", "defg");
  const std::string shown = RunOnTerminal({t.Path("src"), t.Path("dst")}, "xterm", 60);
  ASSERT_NE(shown, "(no pseudo terminal)");
  ASSERT_NE(shown.find("\r\x1b[K"), std::string::npos) << shown;
  // Every drawing of the line fits in the width, its last column left free,
  // and is cut between characters.
  size_t drawn = 0;
  for (size_t at = shown.find("\r\x1b[K"); at != std::string::npos;) {
    const size_t from = at + 4;
    const size_t next = shown.find("\r\x1b[K", from);
    std::string line = shown.substr(from, (next == std::string::npos ? shown.size() : next) - from);
    if (const size_t nl = line.find_first_of("\r\n"); nl != std::string::npos) line.resize(nl);
    if (!line.empty()) {
      ++drawn;
      EXPECT_LE(qv::cli::DisplayColumns(line, qv::text::CodePage::Utf8), 59u) << line;
      EXPECT_EQ(qv::cli::HeadThatFits(line, 1000, qv::text::CodePage::Utf8), line);
    }
    at = next;
  }
  EXPECT_GT(drawn, 0u);
  EXPECT_NE(shown.find(" 7 B"), std::string::npos) << "the bytes copied: " << shown;
  // A terminal that cannot move its cursor gets no line at all.
  const std::string dumb = RunOnTerminal({t.Path("src"), t.Path("dst2")}, "dumb", 60);
  EXPECT_EQ(dumb.find('\x1b'), std::string::npos) << dumb;
  EXPECT_EQ(dumb.find('\r'), std::string::npos) << dumb;
  // Nor does a file.
  const Result file = RunCli({t.Path("src"), t.Path("dst3")});
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.err, "");
}

}  // namespace

namespace {

// The rows of a TSV listing or report, up to the empty line that ends the
// table, each split at its tabs; the header is checked and left out.
std::vector<std::vector<std::string>> TableRows(const std::string& text, bool withOutcome) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  bool header = true;
  while (std::getline(in, line) && !line.empty()) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, '\t')) fields.push_back(field);
    if (header) {
      EXPECT_EQ(line,
                std::string("path\tkind\turl\ttype\tstored_size\tdecoded_size\tlast_write\tdecision") +
                    (withOutcome ? "\toutcome" : ""));
      header = false;
      continue;
    }
    EXPECT_EQ(fields.size(), withOutcome ? 9u : 8u) << line;
    rows.push_back(fields);
  }
  return rows;
}

// Every file under a folder, by relative path, with its bytes.
std::map<std::string, std::string> TreeBytes(const std::string& dir) {
  std::map<std::string, std::string> m;
  if (!sfs::exists(dir)) return m;
  for (const auto& e : sfs::recursive_directory_iterator(dir))
    m[sfs::relative(e.path(), dir).string()] = e.is_directory() ? "(folder)" : Slurp(e.path());
  return m;
}

void CopyFixture(const std::string& fixture, const std::string& to) {
  sfs::create_directories(to);
  for (const auto& f : sfs::directory_iterator(std::string(QV_CACHE_FIXTURES) + "/" + fixture))
    if (f.is_regular_file()) sfs::copy_file(f.path(), to + "/" + f.path().filename().string());
}

}  // namespace

TEST(CommandLineList, SaysCopyForExactlyTheFilesARealRunWritesUnderThoseNames) {
  struct Case {
    const char* scenario;
    std::function<void(const TempTree&)> build;
    std::vector<std::string> options;
    bool destPresent;
  };
  const std::vector<Case> cases = {
      {"ordinary files of common names, some in the destination",
       [](const TempTree& t) {
         t.Write("src/a/logo[1].gif", "one");
         t.Write("src/b/logo[1].gif", "two");
         t.Write("src/b/logo[2].gif", "one");
         t.Write("src/b/notes.txt", "text");
         t.Write("dst/logo.gif", "there before");
       },
       {},
       true},
      {"a destination not there yet, without the content check",
       [](const TempTree& t) {
         t.Write("src/x[1].jpg", "same");
         t.Write("src/y/x[2].jpg", "same");
       },
       {"--no-content-check"},
       false},
      {"a real Chromium cache and a real Firefox cache",
       [](const TempTree& t) {
         CopyFixture("chromium", t.Path("src/chromium"));
         CopyFixture("firefox", t.Path("src/firefox"));
         CopyFixture("code-cache", t.Path("src/code"));
         t.Write("dst/sound.mp3", "another sound");
       },
       {"--ext-file", "LIST"},
       true},
      {"the same caches, one type and one path only",
       [](const TempTree& t) {
         CopyFixture("chromium", t.Path("src/chromium"));
         CopyFixture("firefox", t.Path("src/firefox"));
       },
       {"--ext-file", "LIST", "--type", "image/*", "--url", "*/img/*"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree t;
    c.build(t);
    t.Write("lists/types", ".gif\n.jpg\n.png\n.svg\n.mp3\n.pdf\n.css\n.js\n.json\n.html\n");
    std::vector<std::string> options;
    for (const std::string& o : c.options) options.push_back(o == "LIST" ? t.Path("lists/types") : o);
    auto with = [&](std::vector<std::string> head) {
      head.insert(head.end(), options.begin(), options.end());
      head.push_back(t.Path("src"));
      head.push_back(t.Path("dst"));
      return head;
    };
    const auto before = TreeBytes(t.Path("dst"));
    const Result listed = RunCli(with({"--list"}));
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(TreeBytes(t.Path("dst")), before);
    EXPECT_EQ(sfs::exists(t.Path("dst")), c.destPresent);
    std::map<std::string, std::string> toCopy;
    for (const auto& row : TableRows(listed.out, false))
      if (row[7].rfind("copy ", 0) == 0) toCopy[row[0]] = row[7].substr(5);
    ASSERT_FALSE(toCopy.empty());

    const Result run = RunCli(with({"--report", t.Path("report.tsv")}));
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> copied;
    const auto reportRows = TableRows(Slurp(t.Path("report.tsv")), true);
    for (const auto& row : reportRows)
      if (row[8].rfind("copied ", 0) == 0) copied[row[0]] = row[8].substr(7);
    EXPECT_EQ(copied, toCopy);
    // The listing and the report carry the same decisions, line for line.
    const auto listRows = TableRows(listed.out, false);
    ASSERT_EQ(listRows.size(), reportRows.size());
    for (size_t i = 0; i < listRows.size(); ++i)
      EXPECT_EQ(listRows[i], std::vector<std::string>(reportRows[i].begin(), reportRows[i].end() - 1));
    // The counters after the listing are the run's.
    EXPECT_EQ(listed.out.substr(listed.out.find("\n\n") + 2), run.out);
    // What the run added is exactly the names listed.
    auto after = TreeBytes(t.Path("dst"));
    for (const auto& [path, bytes] : before) after.erase(path);
    std::multiset<std::string> added, named;
    for (const auto& [path, bytes] : after) added.insert(path);
    for (const auto& [path, name] : toCopy) named.insert(name);
    EXPECT_EQ(added, named);
  }
}

TEST(CommandLineList, JsonLinesCarryEachFilesOriginAndDecision) {
  TempTree t;
  CopyFixture("chromium", t.Path("src/cache"));
  t.Write("src/logo[1].gif", "gif");
  const Result r = RunCli({"--list", "--json", "--host", "127.0.0.1", t.Path("src"), t.Path("dst")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  struct Case {
    std::string has;
  };
  auto anyLine = [&](const std::string& part) {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  };
  for (const Case& c : {
           Case{"\"url\": \"http://127.0.0.1:40349/media/sound.mp3\", \"type\": \"audio/mpeg\", "
                "\"stored_size\": 560, \"decoded_size\": 24494"},
           Case{"\"decision\": \"copy\", \"detail\": \"sound.mp3\""},
           Case{"logo[1].gif\", \"kind\": \"none\", \"url\": null"},
           Case{"\"decision\": \"skipped-url\""},
           Case{"\"decision\": \"failed-entry\", \"detail\": \"the sparse ranges leave a hole\""},
           Case{"\"decision\": \"not-a-resource\", \"detail\": \"a response without a body (301)\""},
       })
    EXPECT_TRUE(anyLine(c.has)) << c.has << "\n" << r.out;
  // The last line is the run's own JSON object, marked as a listing.
  EXPECT_NE(lines.back().find("\"listed\": true"), std::string::npos) << lines.back();
  EXPECT_FALSE(sfs::exists(t.Path("dst")));
}

TEST(CommandLineReport, EachCopyTellsItsOutcomeAndAFailedOneItsStepAndReason) {
  TempTree t;
  t.Write("src/a.gif", "a");
  t.Write("src/busy.gif", "held by another program");
  t.Write("src/skip.txt", "t");
  // Another program holds the file open: its copy is begun and fails at
  // the open.
  const int held = open(t.Path("src/busy.gif").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const Result r = RunCli({"--no-content-check", "--json", "--report", t.Path("report.jsonl"),
                           t.Path("src"), t.Path("dst")});
  close(held);
  EXPECT_EQ(r.status, 1);
  const std::string report = Slurp(t.Path("report.jsonl"));
  struct Case {
    std::string file, has;
  };
  for (const Case& c : {
           Case{"a.gif",
                "\"decision\": \"copy\", \"detail\": \"a.gif\", \"outcome\": \"copied\", \"name\": "
                "\"a.gif\""},
           Case{"busy.gif", "\"outcome\": \"failed\", \"operation\": \"open\", \"error\": \""},
           Case{"skip.txt",
                "\"decision\": \"skipped-extension\", \"detail\": \".txt\", \"outcome\": null"},
       }) {
    // The path is the system's (its separators included); the name ends it.
    const size_t at = report.find(c.file + "\", \"kind\"");
    ASSERT_NE(at, std::string::npos) << c.file << "\n" << report;
    const std::string line = report.substr(at, report.find('\n', at) - at);
    EXPECT_NE(line.find(c.has), std::string::npos) << line;
  }
  // The system's own words follow the failed open.
  const size_t err = report.find("\"operation\": \"open\", \"error\": \"");
  ASSERT_NE(err, std::string::npos);
  EXPECT_NE(report[err + std::string("\"operation\": \"open\", \"error\": \"").size()], '"');
}

// Whether a path, in the system's form, ends with the name `name`.
bool EndsWithName(const std::string& path, const std::string& name) {
  if (path.size() <= name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0)
    return false;
  const char before = path[path.size() - name.size() - 1];
  return before == '/' || before == '\\';
}

TEST(CommandLineReport, AFolderInsideTheSourceThatIsTheDestinationIsPassedOverWithItsReason) {
  TempTree t;
  t.Write("src/a.gif", "a");
  t.Write("src/out/old.gif", "old");
  const Result r = RunCli({"--report", t.Path("report.tsv"), t.Path("src"), t.Path("src/out")});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto rows = TableRows(Slurp(t.Path("report.tsv")), true);
  bool passed = false;
  for (const auto& row : rows)
    if (EndsWithName(row[0], "out") && row[1] == "folder" &&
        row[7] == "passed-over the destination folder")
      passed = true;
  EXPECT_TRUE(passed) << Slurp(t.Path("report.tsv"));
}

TEST(CommandLineUsage, ListingAndSelectionOptionsRefuseWhatTheyCannotTake) {
  TempTree t;
  t.Write("src/a.gif", "x");
  struct Case {
    const char* scenario;
    std::vector<std::string> args;
    const char* complaint;
  } cases[] = {
      {"a type without a subtype",
       {"--type", "image", t.Path("src"), t.Path("d")},
       "--type takes a media type"},
      {"a type with a parameter",
       {"--type", "text/html;charset=utf-8", t.Path("src"), t.Path("d")},
       "--type takes a media type"},
      {"an empty host", {"--host", "", t.Path("src"), t.Path("d")}, "--host takes a host name"},
      {"a host with a path",
       {"--host", "example.org/x", t.Path("src"), t.Path("d")},
       "--host takes a host name"},
      {"an empty URL pattern", {"--url", "", t.Path("src"), t.Path("d")}, "--url needs a pattern"},
      {"a listing and a report",
       {"--list", "--report", t.Path("r"), t.Path("src"), t.Path("d")},
       "give one"},
      {"a report without its file", {t.Path("src"), t.Path("d"), "--report"}, "--report needs a value"},
      {"a report that cannot be written",
       {"--report", t.Path("no/such/folder/r"), t.Path("src"), t.Path("d")},
       "cannot write the report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const Result r = RunCli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(sfs::exists(t.Path("d"))) << "a usage error must not start a run";
}

TEST(CommandLineReport, AKilledRunLeavesAReportOfWholeLines) {
  // A kill of the script that runs the Windows program under Wine does not
  // reach the program itself, which would go on writing while the report is
  // read.
  if (std::string(QUORVEX_CLI).find("under-wine") != std::string::npos)
    GTEST_SKIP() << "the kill reaches the Linux program only";
  TempTree t;
  for (int i = 0; i < 3000; ++i)
    t.Write("src/d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".gif", std::to_string(i));
  char tmpl[] = "/tmp/qv-cli-out-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string report = t.Path("report.tsv");
  const pid_t pid =
      Spawn({"--report", report, t.Path("src"), t.Path("dst")}, dir + "/out", dir + "/err");
  // Wait until the report holds a few lines, then kill the run outright:
  // whatever it had written stands in the file, line by whole line.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string so_far = Slurp(report);
    if (std::count(so_far.begin(), so_far.end(), '\n') >= 10) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  sfs::remove_all(dir);
  const std::string text = Slurp(report);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto rows = TableRows(text, true);
  EXPECT_GE(rows.size(), 9u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 9u);
    EXPECT_EQ(row[8].rfind("copied ", 0), 0u) << row[8];
    // Each copy that the report tells of stands in the destination whole:
    // fN.gif holds N.
    const std::string name = row[8].substr(7);
    EXPECT_EQ(Slurp(t.Path("dst/" + name)), name.substr(1, name.size() - 5));
  }
}
