// One copy run of the Win32 window, started by its run button, for timing
// against quorvex-cli.exe on the same tree (scripts/bench-win32-ui-vs-cli).
// Usage: quorvex-win32-ui-bench SOURCE DESTINATION
#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "ui/win32/folder_chooser.h"
#include "ui/win32/main_window.h"

using namespace qv::ui::win32;

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvex-win32-ui-bench SOURCE DESTINATION\n");
    return 2;
  }
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES};
  InitCommonControlsEx(&icc);
  TForm1 form1;
  TForm2 form2;
  form1.ShowCentred();
  SetWindowTextW(form1.Control("Edit1"), argv[1]);
  SetWindowTextW(form1.Control("Edit2"), argv[2]);
  HWND run = form1.Control("Button3");
  SendMessageW(form1.Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(run), BN_CLICKED),
               reinterpret_cast<LPARAM>(run));
  std::printf("%ls copied\n", WindowText(form1.Control("Label10")).c_str());
  return 0;
}
