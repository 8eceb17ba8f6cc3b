#pragma once
// How the application's own windows are made for C++ objects: one window
// procedure that hands each message to the object that its window was made
// for, and the registration of a class that has it.

#include <windows.h>

namespace qv::ui::win32 {

// The procedure of every class that RegisterWindowClass registers.
LRESULT CALLBACK RouteWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// An object that a window of such a class is made for: the object is given
// to CreateWindowExW as its last parameter, as a WindowObject* (the
// procedure reads it back as one). Its window's messages come to
// HandleMessage once ReadyForMessages says so, and have the system's default
// handling before (while the object is still making its controls) and once
// DetachWindow has been called. A failure that escapes HandleMessage is
// shown in the standard error box, and the window goes on.
class WindowObject {
 public:
  WindowObject() = default;
  virtual ~WindowObject() = default;
  WindowObject(const WindowObject&) = delete;
  WindowObject& operator=(const WindowObject&) = delete;

 protected:
  // The window is being made for this object: called with its first
  // message, before CreateWindowExW returns.
  virtual void WindowMade(HWND window) { (void)window; }
  virtual bool ReadyForMessages() const = 0;
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 private:
  friend LRESULT CALLBACK RouteWindowMessage(HWND, UINT, WPARAM, LPARAM);
};

// Registers the window class `name` with the arrow cursor, the dialog
// face's background and RouteWindowMessage; a class already registered by
// this module stays as it is. Throws std::runtime_error, with the system's
// error code, when the class cannot be registered.
void RegisterWindowClass(const wchar_t* name);

// Stops the messages of `window` from reaching its object: called by an
// object that destroys its window as it goes, so that the messages of the
// destruction find no object half gone.
void DetachWindow(HWND window);

}  // namespace qv::ui::win32
