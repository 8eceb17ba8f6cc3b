#pragma once
// The two standard boxes of the application: the message box that the copy
// engine shows, and the error box in which failures are reported. Both are
// modal, centred on the screen, captioned with the application's title, and
// return once the user has closed them.

#include <QString>

namespace qv::ui {

// The text, no icon, one "OK" button.
void ShowMessageBox(const QString& text);

// The error icon, one OK button, and the message with "." appended when its
// last character sorts after ".".
void ShowErrorBox(const QString& message);

}  // namespace qv::ui
