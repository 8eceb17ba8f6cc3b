// quorvex.exe: the window application on Win32.
#include <windows.h>
#include <commctrl.h>

#include "ui/win32/folder_chooser.h"
#include "ui/win32/main_window.h"

using namespace qv::ui::win32;

// Makes the main window before the chooser; they are destroyed in reverse order. Failures are
// reported with no parent window.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES};
    InitCommonControlsEx(&icc);
    TForm1 form1;
    TForm2 form2;
    form1.ShowCentred();
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) form1.Deliver(m);
  } catch (...) {
    ReportFailure(nullptr, std::current_exception());
  }
  // Emptied even after a failure.
  SelectedFolder.clear();
  return 0;
}
