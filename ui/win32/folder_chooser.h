#pragma once
// The folder chooser on Win32: an owner-drawn folder tree list and its two
// buttons. The main window's browse buttons tell it which edit it serves
// and show it modally; it opens at the folder the edit names, and OK
// writes the chosen folder back.

#include <windows.h>

#include <string>
#include <vector>

#include "ui/win32/win_support.h"
#include "ui/win32/window_class.h"

namespace qv::ui::win32 {

// The folder that the list moved to last, in any opening; empty until the
// list first moves.
extern std::wstring SelectedFolder;

class TForm2 : public WindowObject {
 public:
  TForm2();
  ~TForm2() override;

  HWND Handle() const { return window_; }
  HWND DirectoryListBox1 = nullptr;
  HWND Button1 = nullptr;  // OK
  HWND Button2 = nullptr;  // CANCEL
  // The edit of the main window that this opening serves; not owned.
  HWND TargetEdit = nullptr;
  // Where the next opening starts instead of at the edit's folder, when
  // set; the opening clears it. The main window sets it for its default
  // destination, which does not exist before the first run.
  std::wstring StartFolder;

  // Shows the chooser with `owner` disabled and returns once it is closed.
  void ShowModal(HWND owner);
  bool IsModalOpen() const { return modal_; }

  void FormActivate();
  void DirectoryListBox1Change();
  void Button1Click();
  void Button2Click();

  // The list's current folder, as the system names it.
  const std::wstring& Directory() const { return directory_; }
  // Moves the list to the folder `text` names; throws qv::Error of kind
  // InOut when a folder on the way cannot be entered (the list and the
  // current directory stay as they were). Empty or equal text: nothing.
  void SetDirectory(const std::wstring& text);
  // Opens the entry in `row`, as a double click does.
  void OpenEntry(int row);
  // Called when the modal wait is about to run its loop; for tests.
  void (*onShown)(TForm2&) = nullptr;

 private:
  struct Entry {
    std::wstring path, name;
    int level;
    int kind;  // 0 open, 1 current, 2 closed
  };
  static LRESULT CALLBACK ListProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  bool ReadyForMessages() const override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Rebuild();
  void Layout();
  void Close();
  void DrawEntry(const DRAWITEMSTRUCT& d);

  HWND window_ = nullptr;
  HWND owner_ = nullptr;
  Font small_{12};
  // The folder pictures' colours, made once for every entry drawn.
  Brush closedBody_{RGB(255, 220, 100)}, openBody_{RGB(255, 235, 160)};
  Brush currentFront_{RGB(120, 90, 0)}, otherFront_{RGB(230, 190, 60)};
  std::wstring directory_;
  std::vector<Entry> entries_;
  bool modal_ = false;
  // The controls' distances from the client area's right and bottom edges,
  // taken when they are made at the design's places.
  bool laidOut_ = false;
  LONG listRightGap_ = 0, listBottomGap_ = 0, buttonsBottomGap_ = 0;
};

extern TForm2* Form2;

}  // namespace qv::ui::win32
