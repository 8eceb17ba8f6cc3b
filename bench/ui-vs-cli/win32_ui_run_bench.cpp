// One copy run of the Win32 window, started by its run button, for timing
// against quorvex-cli.exe on the same tree (scripts/bench-win32-ui-vs-cli).
// Besides the whole process, which the script times, it tells where the
// process's own time went: from the process's creation to the program's
// first line (Wine's start and the loading of the libraries, the common
// controls' bringing up the X11 driver among them), the two windows, their
// showing with the first paint, and the run.
// Usage: quorvex-win32-ui-bench SOURCE DESTINATION
#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "ui/win32/folder_chooser.h"
#include "ui/win32/main_window.h"

using namespace qv::ui::win32;

namespace {

double Seconds(const FILETIME& t) {
  return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
}

// Seconds on the system clock, the clock of the process's creation time.
double Now() {
  FILETIME t;
  GetSystemTimePreciseAsFileTime(&t);
  return Seconds(t);
}

double CreatedAt() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return Seconds(created);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const double entered = Now();
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvex-win32-ui-bench SOURCE DESTINATION\n");
    return 2;
  }
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES};
  InitCommonControlsEx(&icc);
  TForm1 form1;
  TForm2 form2;
  const double made = Now();
  form1.ShowCentred();
  const double shown = Now();
  SetWindowTextW(form1.Control("Edit1"), argv[1]);
  SetWindowTextW(form1.Control("Edit2"), argv[2]);
  HWND run = form1.Control("Button3");
  SendMessageW(form1.Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(run), BN_CLICKED),
               reinterpret_cast<LPARAM>(run));
  const double ran = Now();
  std::printf("%ls copied\n", WindowText(form1.Control("Label10")).c_str());
  std::printf("phases (s): start %.3f windows %.3f show %.3f run %.3f\n", entered - CreatedAt(),
              made - entered, shown - made, ran - shown);
  std::fflush(stdout);
  return 0;
}
