#include "ui/qt/run_gate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSysInfo>
#include <QWidget>

#include <optional>

namespace qv::ui {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of one line of a URI list, or nothing when the line names
// no file of this machine. "file:///p", "file://localhost/p", the address
// with this machine's own name, and "file:/p" name /p; the escapes (%XX)
// give their bytes whatever they are, and a query or fragment is no part
// of the path.
std::optional<std::string> LocalPath(QByteArray line) {
  line = line.trimmed();
  if (line.size() < 6 || line.startsWith('#') || qstrnicmp(line.constData(), "file:", 5) != 0)
    return std::nullopt;
  QByteArray rest = line.mid(5);
  if (rest.startsWith("//")) {
    const qsizetype slash = rest.indexOf('/', 2);
    if (slash < 0) return std::nullopt;
    const QByteArray host = rest.mid(2, slash - 2);
    if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0 &&
        host.compare(QSysInfo::machineHostName().toUtf8(), Qt::CaseInsensitive) != 0)
      return std::nullopt;
    rest = rest.mid(slash);
  }
  if (!rest.startsWith('/')) return std::nullopt;
  qsizetype end = rest.size();
  for (const char stop : {'?', '#'}) {
    const qsizetype at = rest.indexOf(stop);
    if (at >= 0 && at < end) end = at;
  }
  std::string path;
  path.reserve(static_cast<size_t>(end));
  for (qsizetype i = 0; i < end; ++i) {
    const char c = rest[i];
    const int hi = c == '%' && i + 2 < end ? HexDigit(rest[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(rest[i + 2]) : -1;
    if (lo >= 0) {
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      path.push_back(c);
    }
  }
  // A name holds no NUL; an address that decodes to one names no file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> DroppedPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  // The list as the drag source wrote it: QUrl would decode each address
  // as UTF-8 and lose the bytes of a name that is not.
  const QByteArray list = data->data(QStringLiteral("text/uri-list"));
  for (const QByteArray& line : list.split('\n'))
    if (std::optional<std::string> path = LocalPath(line)) paths.push_back(std::move(*path));
  return paths;
}

RunGate::RunGate(QWidget* window, QWidget* stopButton,
                 std::function<void(const std::vector<std::string>&)> onDrop,
                 std::function<void()> onCloseRequest)
    : window_(window),
      stopButton_(stopButton),
      onDrop_(std::move(onDrop)),
      onCloseRequest_(std::move(onCloseRequest)) {}

RunGate::~RunGate() {
  if (depth_ > 0 && qApp) qApp->removeEventFilter(this);
}

void RunGate::Begin() {
  if (depth_++ == 0) {
    stopButtonPressed_ = false;
    closeHeld_ = false;
    qApp->installEventFilter(this);
  }
}

void RunGate::End() {
  if (depth_ == 0 || --depth_ > 0) return;
  qApp->removeEventFilter(this);
  Replay();
}

void RunGate::Replay() {
  // Posted events and queued calls share one queue, so the held input comes
  // back in the order in which it arrived. Input that is held again by a run
  // that one of them starts keeps its place behind that run.
  std::vector<Held> held;
  held.swap(held_);
  closeHeld_ = false;
  for (Held& h : held) {
    if (!h.receiver) continue;
    if (h.action) QMetaObject::invokeMethod(h.receiver, std::move(h.action), Qt::QueuedConnection);
    else QCoreApplication::postEvent(h.receiver, h.event.release());
  }
}

bool RunGate::ReachesStopButton(QObject* receiver, QEvent* event) {
  if (!stopButton_) return false;
  const bool atButton = receiver == stopButton_;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (atButton) stopButtonPressed_ = true;
      return atButton;
    case QEvent::MouseButtonRelease:
      if (atButton) {
        stopButtonPressed_ = static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
        return true;
      }
      return false;
    case QEvent::MouseMove: return atButton && stopButtonPressed_;
    default: return atButton;
  }
}

bool RunGate::eventFilter(QObject* watched, QEvent* event) {
  if (depth_ == 0 || !watched->isWidgetType()) return false;
  // While a modal box of the run is open, Qt itself keeps input away from
  // the main window, and the box must get its own.
  if (QApplication::activeModalWidget()) return false;

  switch (event->type()) {
    case QEvent::MouseMove:
      // Moving the pointer with no button down does nothing but hover.
      if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) return false;
      [[fallthrough]];
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      if (ReachesStopButton(watched, event)) return false;
      // What the pointer does to a control that is disabled now would do
      // nothing now; played back later, when the control may be enabled
      // again, it would act on a control that the user saw greyed.
      if (!static_cast<QWidget*>(watched)->isEnabled()) return true;
      held_.push_back({watched, std::unique_ptr<QEvent>(event->clone()), {}});
      return true;

    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
      if (ReachesStopButton(watched, event)) return false;
      held_.push_back({watched, std::unique_ptr<QEvent>(event->clone()), {}});
      return true;

    case QEvent::Drop: {
      // The dragged data belongs to the drag and is gone once it ends, so
      // the paths are taken now and the drop is carried out later.
      auto* drop = static_cast<QDropEvent*>(event);
      std::vector<std::string> paths = DroppedPaths(drop->mimeData());
      drop->acceptProposedAction();
      if (!paths.empty() && onDrop_) {
        auto onDrop = onDrop_;
        held_.push_back({watched, nullptr, [onDrop, paths] { onDrop(paths); }});
      }
      return true;
    }

    case QEvent::Close: {
      if (watched != window_) return false;
      // Refused for now: the run is asked to stop, as the stop button asks
      // it, and the window is closed once the run is over.
      event->ignore();
      if (!closeHeld_) {
        closeHeld_ = true;
        QPointer<QWidget> w = window_;
        held_.push_back({watched, nullptr, [w] {
                           if (w) w->close();
                         }});
      }
      if (onCloseRequest_) onCloseRequest_();
      return true;
    }

    default: return false;
  }
}

}  // namespace qv::ui
