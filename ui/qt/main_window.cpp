#include "ui/qt/main_window.h"

#include <QBoxLayout>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyleHints>
#include <QStyleOptionComplex>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QValidator>

#include <map>
#include <stdexcept>
#include <utility>

#include "engine/copy_workers.h"
#include "ui/design/design.h"
#include "ui/qt/application.h"
#include "ui/qt/dialogs.h"
#include "ui/qt/folder_chooser.h"
#include "ui/qt/folder_defaults.h"
#include "ui/qt/fonts.h"
#include "ui/qt/memo.h"
#include "ui/qt/push_button.h"
#include "ui/qt/run_gate.h"
#include "ui/qt/window_placement.h"

namespace qv::ui {

TForm1* Form1 = nullptr;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// A single-line edit's text ends before its first line break, as the
// system's single-line edits keep it: a path pasted or set with the break
// of its line is the path without it. Qt's edit would keep the break and
// show it as a blank, so that the folder a run used was not the one shown.
// Every change of the text passes here, typed, pasted or set.
class SingleLine : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override {
    for (qsizetype i = 0; i < input.size(); ++i) {
      const char16_t c = input[i].unicode();
      if (c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029') {
        input.truncate(i);
        if (pos > i) pos = static_cast<int>(i);
        break;
      }
    }
    return Acceptable;
  }
};

// The date picker's style with a narrower drop-down button, so that the
// whole long date stays in view in the design's width.
class CompactPickerStyle : public QProxyStyle {
 public:
  QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* option, SubControl sc,
                       const QWidget* widget) const override {
    if (cc == CC_ComboBox) {
      const QRect r = option->rect;
      constexpr int kArrow = 12;
      if (sc == SC_ComboBoxArrow) return QRect(r.right() - kArrow, r.top() + 1, kArrow, r.height() - 2);
      if (sc == SC_ComboBoxEditField)
        return QRect(r.left() + 2, r.top() + 2, r.width() - kArrow - 3, r.height() - 4);
    }
    return QProxyStyle::subControlRect(cc, option, sc, widget);
  }
};

// The drop-down calendar of the date picker as the Japanese locale draws
// it: weeks from Sunday to Saturday, and the month headed with its year
// first ("1999年11月"). Qt's calendar heads the month with the month's
// name followed by the year's number; its year is put first here and given
// the year mark.
void SetUpCalendar(QCalendarWidget* calendar) {
  calendar->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
  calendar->setFirstDayOfWeek(Qt::Sunday);
  auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
  auto* year = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"));
  auto* yearEdit = calendar->findChild<QSpinBox*>(QStringLiteral("qt_calendar_yearedit"));
  QWidget* bar = calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"));
  auto* row = bar ? qobject_cast<QBoxLayout*>(bar->layout()) : nullptr;
  if (!month || !year || !yearEdit || !row) return;
  // The year button shows the year edit's text, mark included.
  yearEdit->setSuffix(QStringLiteral("年"));
  row->removeWidget(month);
  row->insertWidget(row->indexOf(year) + 1, month);
  // The heading follows the shown page; passing through another month
  // makes the calendar write it again with the mark.
  const int shownYear = calendar->yearShown();
  const int shownMonth = calendar->monthShown();
  calendar->setCurrentPage(shownYear, shownMonth == 1 ? 2 : 1);
  calendar->setCurrentPage(shownYear, shownMonth);
}

}  // namespace

// The date picker. Tab leaves it, as it leaves every other control, rather
// than stepping through the year, month and day.
class DatePicker : public QDateEdit {
 public:
  using QDateEdit::QDateEdit;

 protected:
  // QDateTimeEdit's own form is passed over on purpose (see above).
  bool focusNextPrevChild(bool next) override {
    return QWidget::focusNextPrevChild(next);  // NOLINT(bugprone-parent-virtual-call)
  }
};

// What the window's adapter asks of Qt: the controls read, written and
// drawn. The adapter keeps the texts and captions and paces the paints.
class TForm1::Toolkit : public WindowToolkit {
 public:
  explicit Toolkit(TForm1& f) : f_(f) {}

  std::string EditText(Control edit) override {
    // A leading "~/" in a path edit means the home folder.
    if (edit == Control::Edit1) return S(ExpandHomeFolder(f_.Edit1->text()));
    if (edit == Control::Edit2) return S(ExpandHomeFolder(f_.Edit2->text()));
    return S(f_.Edit3->text());
  }

  bool BoxChecked(Control box) override {
    if (box == Control::CheckBox1) return f_.CheckBox1->isChecked();
    if (box == Control::CheckBox2) return f_.CheckBox2->isChecked();
    return f_.CheckBox3->isChecked();
  }

  DateTime PickerDate() override {
    const QDateTime v = f_.DateTimePicker1->dateTime();
    return DateTime{v.date().year(), v.date().month(),  v.date().day(),
                    v.time().hour(), v.time().minute(), v.time().second()};
  }

  std::string MemoText(Control memo) override { return S(Memo(memo)->toPlainText()); }

  bool LastMemoLineEmpty(Control memo) override {
    const QTextDocument* doc = Memo(memo)->document();
    return doc->isEmpty() || doc->lastBlock().text().isEmpty();
  }

  void AppendToMemo(Control memo, const std::string& line, bool breakBefore, bool breakAfter) override {
    QTextCursor cursor(Memo(memo)->document());
    cursor.movePosition(QTextCursor::End);
    QString add = U(line.c_str());
    if (breakBefore) add.prepend(QLatin1Char('\n'));
    if (breakAfter) add.append(QLatin1Char('\n'));
    cursor.insertText(add);
  }

  void ClearMemo(Control memo) override { Memo(memo)->clear(); }

  std::string LabelCaption(Control label) override { return S(Label(label)->text()); }

  void ShowCaption(Control label, const std::string& caption) override {
    QLabel* shown = Label(label);
    shown->setText(U(caption.c_str()));
    shown->adjustSize();
  }

  void EnableRunButton(Control button, bool enabled) override {
    f_.SetRunButtonEnabled(button == Control::Button3 ? f_.Button3 : f_.Button4, enabled);
  }

  bool RunUnderWay() override { return f_.Running(); }

  void Paint() override {
    // Drawing what waits to be drawn is Qt's own update pass. Input that
    // comes in with it is sorted by the run's gate: the stop button acts,
    // the rest waits for the end of the run.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }

  void ShowMessageBox(const std::string& text) override { ui::ShowMessageBox(U(text.c_str())); }

 private:
  QPlainTextEdit* Memo(Control memo) const { return memo == Control::Memo1 ? f_.Memo1 : f_.Memo2; }

  QLabel* Label(Control label) const {
    switch (label) {
      case Control::Label9: return f_.Label9;
      case Control::Label10: return f_.Label10;
      case Control::Label11: return f_.Label11;
      case Control::Label12: return f_.Label12;
      case Control::Label13: return f_.Label13;
      case Control::Label14: return f_.Label14;
      case Control::Label16: return f_.Label16;
      default: throw std::logic_error("not a label of the engine");
    }
  }

  TForm1& f_;
};

namespace {

// The screen's frame time, where it tells a plausible refresh rate; a 60 Hz
// frame otherwise.
std::chrono::microseconds FrameTime() {
  double hz = 60.0;
  if (QScreen* screen = QGuiApplication::primaryScreen())
    if (screen->refreshRate() >= 20.0 && screen->refreshRate() <= 240.0) hz = screen->refreshRate();
  return std::chrono::microseconds(static_cast<long>(1e6 / hz));
}

}  // namespace

TForm1::TForm1(const std::function<QDateTime()>& clock, QWidget* parent)
    // A tool window: a thin caption bar with a close box only. Window
    // managers take the tool type from the window's type hint and the boxes
    // from its decoration hints.
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  // Qt lets no tool window end the application when it closes; this one is
  // the application's main window and does.
  setAttribute(Qt::WA_QuitOnClose, true);
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(U(design::kForm1Caption));
  setFixedSize(design::kForm1ClientWidth, design::kForm1ClientHeight);
  setFont(DesignFont(design::kSmallFontHeight));
  // The reading order follows the system: right to left only where the
  // system's language reads that way.
  if (QLocale::system().textDirection() == Qt::RightToLeft) setLayoutDirection(Qt::RightToLeft);

  CreateControls();
  SetTabOrder();

  toolkit_ = std::make_unique<Toolkit>(*this);
  ops_ = std::make_unique<WindowAdapter>(*toolkit_, FrameTime());
  // The engine's reads of the edits and memos are kept until they change.
  const std::pair<QLineEdit*, Control> edits[] = {
      {Edit1, Control::Edit1}, {Edit2, Control::Edit2}, {Edit3, Control::Edit3}};
  for (const auto& [edit, control] : edits)
    connect(edit, &QLineEdit::textChanged, this, [this, c = control] { ops_->TextChanged(c); });
  const std::pair<QPlainTextEdit*, Control> memos[] = {{Memo1, Control::Memo1}, {Memo2, Control::Memo2}};
  for (const auto& [memo, control] : memos)
    connect(memo->document(), &QTextDocument::contentsChanged, this,
            [this, c = control] { ops_->TextChanged(c); });
  engine_ = std::make_unique<CopyEngine>(*ops_);
  engine_->Workers = CopyWorkers::DefaultCount();
  // A run with failures ends with the message that counts them.
  engine_->ShowFailureMessage = true;
  gate_ = std::make_unique<RunGate>(
      this, Button4, [this](const std::vector<std::string>& paths) { DropFiles(paths); },
      [this] { Dispatch([&] { Button4Click(Button4); }); });
  placement_ = new WindowPlacement(this, QSize());

  connect(CheckBox2, &QCheckBox::clicked, this,
          [this] { Dispatch([&] { CheckBox2Click(CheckBox2); }); });
  connect(CheckBox3, &QCheckBox::clicked, this,
          [this] { Dispatch([&] { CheckBox3Click(CheckBox3); }); });
  connect(Button1, &QPushButton::clicked, this, [this] { Dispatch([&] { Button1Click(Button1); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Dispatch([&] { Button1Click(Button2); }); });
  connect(Button3, &QPushButton::clicked, this, [this] {
    RunGate::Scope run(*gate_);
    Dispatch([&] {
      try {
        Button3Click(Button3);
      } catch (...) {
        ops_->FlushCaptions();
        throw;
      }
    });
    ops_->FlushCaptions();
  });
  connect(Button4, &QPushButton::clicked, this, [this] { Dispatch([&] { Button4Click(Button4); }); });
  Label7->installEventFilter(this);
  Button3->installEventFilter(this);

  CreationSteps(clock);
  Edit1->setFocus();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

WindowOps& TForm1::Ops() { return *ops_; }

void TForm1::SetLabelPaintPacing(const PaintPacing& pacing) { ops_->SetPacing(pacing); }
bool TForm1::Running() const { return gate_ && gate_->Active(); }
size_t TForm1::HeldInputCount() const { return gate_ ? gate_->HeldCount() : 0; }

void TForm1::CreateControls() {
  const QFont large = DesignFont(design::kLargeFontHeight);
  auto rect = [](const design::ControlDesign& d) {
    return QRect(d.rect.left, d.rect.top, d.rect.width, d.rect.height);
  };
  auto common = [&large](QWidget* member, const design::ControlDesign& d) {
    member->setObjectName(U(d.name));
    if (d.largeFont) member->setFont(large);
  };

  auto label = [&](QLabel*& member, const design::ControlDesign& d) {
    member = new QLabel(U(d.caption.c_str()), this);
    common(member, d);
    member->setMargin(0);
    member->setIndent(0);
    member->move(d.rect.left, d.rect.top);
    // A label is as large as its caption.
    member->adjustSize();
  };
  auto edit = [&](QLineEdit*& member, const design::ControlDesign& d, const QString& text) {
    member = new QLineEdit(text, this);
    member->setValidator(new SingleLine(member));
    common(member, d);
    member->setGeometry(rect(d));
    member->setCursorPosition(0);
  };
  auto button = [&](QPushButton*& member, const design::ControlDesign& d) {
    member = new PushButton(U(d.caption.c_str()), this);
    common(member, d);
    member->setGeometry(rect(d));
    member->setAutoDefault(false);
  };
  auto check = [&](QCheckBox*& member, const design::ControlDesign& d) {
    member = new QCheckBox(U(d.caption.c_str()), this);
    common(member, d);
    member->setGeometry(rect(d));
    member->setChecked(d.checked);
  };
  auto memo = [&](QPlainTextEdit*& member, const design::ControlDesign& d) {
    member = new Memo(this);
    common(member, d);
    member->setGeometry(rect(d));
    member->setLineWrapMode(d.wordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    member->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    member->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control, as in every other edit.
    member->setTabChangesFocus(true);
    // A memo's design lines are joined with '\n'.
    if (!d.caption.empty()) member->setPlainText(U(d.caption.c_str()));
  };
  auto picker = [&](const design::ControlDesign& d) {
    DateTimePicker1 = new DatePicker(this);
    common(DateTimePicker1, d);
    DateTimePicker1->setGeometry(rect(d));
    DateTimePicker1->setCalendarPopup(true);
    // The long date of the window's language: year, month and day written
    // out. Qt's long form adds the day of the week, which the design's width
    // has no room for.
    DateTimePicker1->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    DateTimePicker1->setDisplayFormat(QStringLiteral("yyyy年M月d日"));
    auto* compact = new CompactPickerStyle;
    DateTimePicker1->setStyle(compact);
    compact->setParent(DateTimePicker1);
    // No earliest date: the earliest that the control can hold.
    DateTimePicker1->setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0)));
    SetUpCalendar(DateTimePicker1->calendarWidget());
    const design::DesignDateTime& t = design::kPickerDate;
    DateTimePicker1->setDateTime(
        QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second)));
  };

  // The members by their design names.
  const std::map<std::string, QLabel**> labels = {
      {"Label1", &Label1},   {"Label2", &Label2},   {"Label3", &Label3},   {"Label4", &Label4},
      {"Label5", &Label5},   {"Label6", &Label6},   {"Label7", &Label7},   {"Label8", &Label8},
      {"Label9", &Label9},   {"Label10", &Label10}, {"Label11", &Label11}, {"Label12", &Label12},
      {"Label13", &Label13}, {"Label14", &Label14}, {"Label15", &Label15}, {"Label16", &Label16}};
  const std::map<std::string, QLineEdit**> edits = {
      {"Edit1", &Edit1}, {"Edit2", &Edit2}, {"Edit3", &Edit3}};
  const std::map<std::string, QPushButton**> buttons = {
      {"Button1", &Button1}, {"Button2", &Button2}, {"Button3", &Button3}, {"Button4", &Button4}};
  const std::map<std::string, QCheckBox**> checks = {
      {"CheckBox1", &CheckBox1}, {"CheckBox2", &CheckBox2}, {"CheckBox3", &CheckBox3}};
  const std::map<std::string, QPlainTextEdit**> memos = {{"Memo1", &Memo1}, {"Memo2", &Memo2}};

  const FolderDefaults folders = SystemFolderDefaults();

  // In the order of the design's declarations.
  for (const design::ControlDesign& d : design::Form1Controls()) {
    const std::string name = d.name;
    QWidget* made = nullptr;
    switch (d.kind) {
      case design::Kind::Label:
        label(*labels.at(name), d);
        made = *labels.at(name);
        break;
      case design::Kind::Edit: {
        // The folder edits start with this system's folders.
        const QString text = name == "Edit1"   ? folders.source
                             : name == "Edit2" ? folders.destination
                                               : U(d.caption.c_str());
        edit(*edits.at(name), d, text);
        made = *edits.at(name);
        break;
      }
      case design::Kind::Memo:
        memo(*memos.at(name), d);
        made = *memos.at(name);
        break;
      case design::Kind::Button:
        button(*buttons.at(name), d);
        made = *buttons.at(name);
        break;
      case design::Kind::CheckBox:
        check(*checks.at(name), d);
        made = *checks.at(name);
        break;
      case design::Kind::DatePicker:
        picker(d);
        made = DateTimePicker1;
        break;
    }
    if (name == "Edit3") {
      // A size is typed in plain digits.
      Edit3->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhNoPredictiveText);
      if (QLocale::system().textDirection() == Qt::RightToLeft)
        Edit3->setLayoutDirection(Qt::RightToLeft);
    } else if (name == "Button4") {
      QFont struck = DesignFont(design::kSmallFontHeight);
      struck.setStrikeOut(true);
      Button4->setFont(struck);
    } else if (name == "Label15") {
      QPalette warning = Label15->palette();
      warning.setColor(QPalette::WindowText, Qt::red);
      warning.setColor(QPalette::Window, Qt::black);
      Label15->setPalette(warning);
      Label15->setAutoFillBackground(true);
    }
    if (!d.enabled) made->setEnabled(false);
  }

  // Dropped files and folders go to the window as a whole, never into an
  // edit as text.
  for (QWidget* child : findChildren<QWidget*>()) child->setAcceptDrops(false);
}

void TForm1::SetTabOrder() {
  const std::vector<std::string> order = design::Form1TabOrder();
  for (size_t i = 0; i + 1 < order.size(); ++i)
    setTabOrder(findChild<QWidget*>(U(order[i].c_str())), findChild<QWidget*>(U(order[i + 1].c_str())));
}

void TForm1::CreationSteps(const std::function<QDateTime()>& clock) {
  DateTimePicker1->setMaximumDateTime(clock());
  setWindowTitle(windowTitle() + QStringLiteral("   [") + U(kBuildDate) + QStringLiteral("]"));
  const QDate today = clock().date();
  Edit2->setText(Edit2->text() +
                 QString::asprintf(" %04d-%02d-%02d", today.year(), today.month(), today.day()));
  Edit2->setCursorPosition(0);
  defaultDestination_ = Edit2->text();
  setAcceptDrops(true);
}

void TForm1::ShowCentred() {
  placement_->Place();
  show();
}

void TForm1::SetRunButtonEnabled(QPushButton* button, bool enabled) {
  if (enabled) {
    button->setEnabled(true);
    // The focus left the run buttons when the run disabled them; it comes
    // back to the run button, unless a control has taken it meanwhile.
    if (button == Button3 && focusParked_) {
      focusParked_ = false;
      if (!focusWidget()) Button3->setFocus(Qt::OtherFocusReason);
    }
    return;
  }
  if (focusWidget() == button) {
    // Qt would move the focus on to the next control in tab order, an edit
    // at the window's start, and select all its text, so that keys typed
    // during the run would replace it. The stop button hands the focus to
    // the run button when that one is enabled; otherwise the focus waits,
    // on no control, until the run button is enabled again.
    if (button == Button4 && Button3->isEnabled()) {
      Button3->setFocus(Qt::OtherFocusReason);
    } else {
      button->clearFocus();
      focusParked_ = true;
    }
  }
  button->setEnabled(false);
}

void TForm1::CheckBox2Click(QObject*) { Edit3->setEnabled(CheckBox2->isChecked()); }

void TForm1::CheckBox3Click(QObject*) { DateTimePicker1->setEnabled(CheckBox3->isChecked()); }

void TForm1::Button1Click(QObject* sender) {
  QLineEdit* target = nullptr;
  if (sender == Button1) target = Edit1;
  else if (sender == Button2) target = Edit2;
  else return;
  if (!Form2) return;
  Form2->TargetEdit = target;
  // The default destination is made by the first run: until then the
  // chooser opens at the nearest folder above it that exists, where the
  // user would go to choose it. Any other text opens where it names.
  if (target == Edit2 && Edit2->text() == defaultDestination_)
    Form2->StartFolder = NearestExistingFolder(ExpandHomeFolder(defaultDestination_));
  Form2->ShowModal();
}

void TForm1::Label7DblClick(QObject*) {
  // The result is of no interest: when the address cannot be opened, nothing
  // is shown.
  QDesktopServices::openUrl(QUrl(U(kHomePage)));
}

void TForm1::Button3Click(QObject*) { engine_->StartCopyRun(); }

void TForm1::Button4Click(QObject*) { engine_->Button4Click(); }

void TForm1::DropFiles(const std::vector<std::string>& items) {
  RunGate::Scope run(*gate_);
  Dispatch([&] {
    try {
      engine_->DropRun(items);
    } catch (...) {
      ops_->FlushCaptions();
      throw;
    }
  });
  ops_->FlushCaptions();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppedPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths = DroppedPaths(event->mimeData());
  if (paths.empty()) return;
  event->acceptProposedAction();
  // The run begins once the drop is over, so that the program the items
  // came from is not kept waiting for the run's end.
  QMetaObject::invokeMethod(
      this, [this, paths] { DropFiles(paths); }, Qt::QueuedConnection);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label7 && event->type() == QEvent::MouseButtonDblClick) {
    Dispatch([&] { Label7DblClick(Label7); });
    return true;
  }
  if (watched == Button3) {
    // Only the mouse events below are taken as QMouseEvent.
    auto mouseOf = [event] { return static_cast<const QMouseEvent*>(event); };
    switch (event->type()) {
      case QEvent::MouseButtonRelease: {
        // A release on the pressed button is the click that starts a run.
        const QMouseEvent* mouse = mouseOf();
        if (mouse->button() == Qt::LeftButton && Button3->isDown()) {
          lastRunClickAt_ = mouse->timestamp();
          runClicked_ = true;
        }
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        const QMouseEvent* mouse = mouseOf();
        // The second click of a double click would start a second run
        // when the first was over before it came; a double click gives one
        // run. (Should it come while the run is under way, the button is
        // disabled and the run's gate drops it.)
        const quint64 at = mouse->timestamp();
        const quint64 interval =
            static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        if (mouse->button() == Qt::LeftButton && runClicked_ && at >= lastRunClickAt_ &&
            at - lastRunClickAt_ < interval)
          return true;
        break;
      }
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qv::ui
