#pragma once
// The start and the end of the application.

namespace qv::ui {

class Application;

// Creates the main window and the folder chooser, shows the main window and
// runs the message loop until the main window is closed. A failure during
// all this is shown in the standard error box. The exit code is 0 either way.
int RunApplication(Application& app);

}  // namespace qv::ui
