#pragma once
// Input during a copy run. A run occupies the window's thread from its start
// to its end and lets events through only when it paints. Of the input that
// arrives meanwhile only what reaches the stop button is delivered at once.
// A click (or wheel turn) on a control that is disabled at that moment is
// dropped, as a disabled control takes no clicks: the greyed run button in
// particular cannot start a second run once the first has ended. Every other
// input event (clicks on enabled controls, keys, a drop) is held back in its
// order and delivered once the run has ended, to the control it was meant
// for, so that nothing is lost and no second run can start inside the first.
// A request to close the window asks the run to stop, and the window closes
// once the run has ended.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QEvent;
class QMimeData;
class QWidget;

namespace qv::ui {

class RunGate : public QObject {
  Q_OBJECT
 public:
  // `window` is the main window, `stopButton` the one control that acts
  // during a run; held drops are carried out through `onDrop`, and a request
  // to close the window during a run calls `onCloseRequest` (the stop).
  RunGate(QWidget* window, QWidget* stopButton,
          std::function<void(const std::vector<std::string>&)> onDrop,
          std::function<void()> onCloseRequest);
  ~RunGate() override;

  bool Active() const { return depth_ > 0; }
  // The number of input events held back so far in the current run.
  size_t HeldCount() const { return held_.size(); }

  // Marks the start and the end of a run. At the end, the held events are
  // posted again in the order in which they came.
  void Begin();
  void End();

  // Begin and End for one scope.
  class Scope {
   public:
    explicit Scope(RunGate& gate) : gate_(gate) { gate_.Begin(); }
    ~Scope() { gate_.End(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RunGate& gate_;
  };

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Held {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;  // posted again as it came
    std::function<void()> action;   // or carried out again (drops, close)
  };
  bool ReachesStopButton(QObject* receiver, QEvent* event);
  void Replay();

  QPointer<QWidget> window_;
  QPointer<QWidget> stopButton_;
  std::function<void(const std::vector<std::string>&)> onDrop_;
  std::function<void()> onCloseRequest_;
  int depth_ = 0;
  bool stopButtonPressed_ = false;
  bool closeHeld_ = false;
  std::vector<Held> held_;
};

// The local files and folders that a drop carries, in its order, as the
// file system names them: the bytes of each file: address, decoded from its
// escapes. A name that is no UTF-8 (which QUrl would turn into replacement
// characters) stays the name of the file that was dropped.
std::vector<std::string> DroppedPaths(const QMimeData* data);

}  // namespace qv::ui
