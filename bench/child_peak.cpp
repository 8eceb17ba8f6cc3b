// Runs one command and reports what that command alone used: the peak of
// its resident memory, its CPU time and its wall time.
//
//   child_peak REPORT COMMAND [ARG]...
//
// The command's standard streams are this program's; the report, one line
// "peak_kib K user_s U sys_s S wall_s W status X", goes to the file REPORT.
//
// A process's peak resident memory (ru_maxrss) starts from the pages of the
// process it was forked from, which stay counted through the exec: a
// command forked by a Python harness reports the harness's 10 to 60 MB
// before it has touched a page of its own. This program is forked instead;
// it is small and touches almost nothing, so what it leaves in the count is
// about a megabyte (`child_peak R /bin/true` tells how much on a machine).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: child_peak REPORT COMMAND [ARG]...\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("child_peak: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror("child_peak: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::perror("child_peak: wait4");
      return 2;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror("child_peak: report");
    return 2;
  }
  std::fprintf(out, "peak_kib %ld user_s %.6f sys_s %.6f wall_s %.6f status %d\n", ru.ru_maxrss,
               ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6,
               ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6, wall, code);
  std::fclose(out);
  return code;
}
