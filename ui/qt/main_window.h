#pragma once
// The main window: every setting that a copy run reads, everything a run
// shows, the run and stop buttons, and the drop target for folders.

#include <QDateTime>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/window_ops.h"
#include "ui/common/paint_pacing.h"
#include "ui/common/window_adapter.h"
#include "ui/design/design.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv::ui {

class RunGate;
class WindowPlacement;
class TForm2;

// The window's caption as designed, and the date that the creation steps
// append to it; the design values that the Win32 window shows too.
inline const char* const& kDesignCaption = design::kForm1Caption;
using design::kBuildDate;
// The maker's home page, shown by Label7 and opened by a double click on it.
using design::kHomePage;

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // `clock` gives the current date and time to the creation steps.
  explicit TForm1(const std::function<QDateTime()>& clock = &QDateTime::currentDateTime,
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls, in their design order.
  QLineEdit* Edit1;
  QPushButton* Button1;
  QPlainTextEdit* Memo1;
  QLabel* Label2;
  QPlainTextEdit* Memo2;
  QLabel* Label3;
  QLabel* Label4;
  QCheckBox* CheckBox1;
  QLineEdit* Edit2;
  QPushButton* Button2;
  QLabel* Label1;
  QCheckBox* CheckBox2;
  QLabel* Label5;
  QLineEdit* Edit3;
  QCheckBox* CheckBox3;
  QDateEdit* DateTimePicker1;
  QLabel* Label6;
  QLabel* Label7;
  QLabel* Label8;
  QPushButton* Button3;
  QLabel* Label9;
  QLabel* Label10;
  QLabel* Label11;
  QPushButton* Button4;
  QLabel* Label12;
  QLabel* Label13;
  QLabel* Label14;
  QLabel* Label15;
  QLabel* Label16;

  // The event handlers. Each lets its failures escape to the caller; the
  // connections to the controls run them through Dispatch.
  void CheckBox2Click(QObject* sender);
  void CheckBox3Click(QObject* sender);
  void Button1Click(QObject* sender);
  void Label7DblClick(QObject* sender);
  void Button3Click(QObject* sender);
  void Button4Click(QObject* sender);
  // A drop of local files and folders, in the order of the drop, named by
  // their paths as the file system has them.
  void DropFiles(const std::vector<std::string>& paths);

  // The engine's view of this window, and the engine itself.
  WindowOps& Ops();
  CopyEngine& Engine() { return *engine_; }
  // Whether a run is under way, and how much input it has held back.
  bool Running() const;
  size_t HeldInputCount() const;
  // How often the counters are painted during a run. A test that acts
  // during a run sets a pacing that paints (and so handles input) at every
  // change, so that what it sees does not depend on the machine's speed.
  void SetLabelPaintPacing(const qv::ui::PaintPacing& pacing);

  // Centres the window on the available area of the screen and shows it.
  void ShowCentred();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Double clicks on Label7, and the second click of a double click on the
  // run button.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Toolkit;
  // Edit2's text as the creation steps left it: the default destination.
  QString defaultDestination_;
  void CreateControls();
  void SetTabOrder();
  void CreationSteps(const std::function<QDateTime()>& clock);
  // Button3 or Button4 is enabled or disabled by a run.
  void SetRunButtonEnabled(QPushButton* button, bool enabled);

  std::unique_ptr<Toolkit> toolkit_;
  std::unique_ptr<WindowAdapter> ops_;
  std::unique_ptr<CopyEngine> engine_;
  std::unique_ptr<RunGate> gate_;
  WindowPlacement* placement_ = nullptr;  // owned as a child
  // The focus was on a run button when a run disabled it; it goes back to
  // the run button when the run enables it again.
  bool focusParked_ = false;
  // When the last click on the run button was let go, in the time of the
  // input events.
  quint64 lastRunClickAt_ = 0;
  bool runClicked_ = false;
};

// The one main window of the process and the folder chooser, as the start
// of the application creates them.
extern TForm1* Form1;

}  // namespace qv::ui
