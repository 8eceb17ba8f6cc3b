#include "ui/main_window.h"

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
#include <QStyleOptionComplex>
#include <QScreen>
#include <QSpinBox>
#include <QStyleHints>
#include <QToolButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QValidator>

#include <map>

#include "engine/copy_workers.h"
#include "platform/text.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/folder_chooser.h"
#include "ui/folder_defaults.h"
#include "ui/fonts.h"
#include "ui/memo.h"
#include "ui/paint_pacing.h"
#include "ui/push_button.h"
#include "ui/run_gate.h"
#include "ui/window_placement.h"
#include "ui/design/design.h"

namespace qv::ui {

TForm1* Form1 = nullptr;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// The lines of a list control, read once and kept until the user or the
// engine changes the list: a run reads the extension list for every file.
class MemoLines {
 public:
  explicit MemoLines(QPlainTextEdit* memo) : memo_(memo) {
    QObject::connect(memo->document(), &QTextDocument::contentsChanged, memo,
                     [this] { valid_ = false; });
  }
  const std::vector<std::string>& Lines() {
    if (!valid_) {
      lines_ = text::SplitLines(S(memo_->toPlainText()));
      valid_ = true;
    }
    return lines_;
  }
  void Clear() {
    memo_->clear();
    lines_.clear();
    valid_ = true;
  }
  void Append(const std::string& line) {
    const bool wasValid = valid_;
    QTextDocument* doc = memo_->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // The new line starts after the last line break: on the empty last line
    // when the list is empty or its text ends in a break, on a line of its
    // own otherwise. An empty line is ended by a break of its own, so that
    // it stays a line that is seen (and read back) and the next line comes
    // below it.
    QString add = U(line.c_str());
    if (!doc->isEmpty() && !doc->lastBlock().text().isEmpty()) add.prepend(QLatin1Char('\n'));
    if (line.empty()) add.append(QLatin1Char('\n'));
    cursor.insertText(add);
    if (wasValid) {
      lines_.push_back(line);
      valid_ = true;
    }
  }

 private:
  QPlainTextEdit* memo_;
  std::vector<std::string> lines_;
  bool valid_ = false;
};

// The text of an edit, as the engine reads it, kept until the edit changes.
class EditText {
 public:
  // `home`: a leading "~/" in the text means the home folder (the path
  // edits).
  explicit EditText(QLineEdit* edit, bool home = false) : edit_(edit), home_(home) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this] { valid_ = false; });
  }
  const std::string& Text() {
    if (!valid_) {
      text_ = home_ ? S(ExpandHomeFolder(edit_->text())) : S(edit_->text());
      valid_ = true;
    }
    return text_;
  }

 private:
  QLineEdit* edit_;
  bool home_;
  std::string text_;
  bool valid_ = false;
};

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
  bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// The window operations of the engine. The counters are raised thousands of
// times a second in a run; painting each change at once would cost more than
// the run itself on a real display, so a change of caption is kept here and
// reaches its label at the next paint, and paints come at most once a frame.
// Everything the engine reads is what it wrote last, so the run sees no
// difference; the user sees every change within one frame of the next paint,
// and always the final values.
class TForm1::WindowOpsImpl : public WindowOps {
 public:
  explicit WindowOpsImpl(TForm1& f)
      : f_(f),
        edit1_(f.Edit1, true),
        edit2_(f.Edit2, true),
        edit3_(f.Edit3),
        memo1_(f.Memo1),
        memo2_(f.Memo2) {
    labels_ = {f.Label9, f.Label10, f.Label11, f.Label12, f.Label13, f.Label14, f.Label16};
    for (size_t i = 0; i < labels_.size(); ++i) captions_[i] = S(labels_[i]->text());
    dirty_.fill(false);
    double hz = 60.0;
    if (QScreen* screen = QGuiApplication::primaryScreen())
      if (screen->refreshRate() >= 20.0 && screen->refreshRate() <= 240.0) hz = screen->refreshRate();
    pacing_ = PaintPacing(std::chrono::microseconds(static_cast<long>(1e6 / hz)));
  }

  std::string Text(Control edit) override {
    switch (edit) {
      case Control::Edit1: return edit1_.Text();
      case Control::Edit2: return edit2_.Text();
      case Control::Edit3: return edit3_.Text();
      default: throw std::logic_error("not an edit");
    }
  }

  bool Checked(Control box) override {
    switch (box) {
      case Control::CheckBox1: return f_.CheckBox1->isChecked();
      case Control::CheckBox2: return f_.CheckBox2->isChecked();
      case Control::CheckBox3: return f_.CheckBox3->isChecked();
      default: throw std::logic_error("not a check box");
    }
  }

  DateTime Date(Control) override {
    const QDateTime v = f_.DateTimePicker1->dateTime();
    return DateTime{v.date().year(), v.date().month(), v.date().day(),
                    v.time().hour(), v.time().minute(), v.time().second()};
  }

  int LineCount(Control memo) override { return static_cast<int>(Memo(memo).Lines().size()); }

  std::string Line(Control memo, int index) override {
    return Memo(memo).Lines().at(static_cast<size_t>(index));
  }

  void ClearLines(Control memo) override { Memo(memo).Clear(); }

  void AppendLine(Control memo, const std::string& line) override { Memo(memo).Append(line); }

  std::string Caption(Control label) override { return captions_[LabelIndex(label)]; }

  void SetCaption(Control label, const std::string& caption) override {
    const size_t i = LabelIndex(label);
    captions_[i] = caption;
    dirty_[i] = true;
    // Outside a run nothing waits for a paint: the label changes at once.
    if (!f_.Running()) FlushCaptions();
  }

  void SetEnabled(Control button, bool enabled) override {
    if (button == Control::Button3)
      f_.SetRunButtonEnabled(f_.Button3, enabled);
    else if (button == Control::Button4)
      f_.SetRunButtonEnabled(f_.Button4, enabled);
    else
      throw std::logic_error("not a button");
  }

  void PaintNow(Control what) override {
    const auto now = std::chrono::steady_clock::now();
    // The whole window is painted when asked for; a label when the pacing
    // says it is due. What is skipped goes out with the next paint.
    if (what != Control::Form1 && !pacing_.Due(now)) return;
    FlushCaptions();
    // Drawing what waits to be drawn is Qt's own update pass. Input that
    // comes in with it is sorted by the run's gate: the stop button acts,
    // the rest waits for the end of the run.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    pacing_.Painted(now, std::chrono::steady_clock::now());
  }

  void ShowMessage(const std::string& text) override {
    FlushCaptions();
    ShowMessageBox(U(text.c_str()));
  }

  void SetPacing(const PaintPacing& pacing) { pacing_ = pacing; }

  // Hands every kept caption to its label.
  void FlushCaptions() {
    for (size_t i = 0; i < labels_.size(); ++i) {
      if (!dirty_[i]) continue;
      dirty_[i] = false;
      labels_[i]->setText(U(captions_[i].c_str()));
      labels_[i]->adjustSize();
    }
  }

 private:
  MemoLines& Memo(Control memo) {
    if (memo == Control::Memo1) return memo1_;
    if (memo == Control::Memo2) return memo2_;
    throw std::logic_error("not a memo");
  }

  static size_t LabelIndex(Control label) {
    switch (label) {
      case Control::Label9: return 0;
      case Control::Label10: return 1;
      case Control::Label11: return 2;
      case Control::Label12: return 3;
      case Control::Label13: return 4;
      case Control::Label14: return 5;
      case Control::Label16: return 6;
      default: throw std::logic_error("not a label of the engine");
    }
  }

  TForm1& f_;
  EditText edit1_, edit2_, edit3_;
  MemoLines memo1_, memo2_;
  std::array<QLabel*, 7> labels_{};
  std::array<std::string, 7> captions_;
  std::array<bool, 7> dirty_{};
  PaintPacing pacing_{std::chrono::milliseconds(16)};
};

TForm1::TForm1(std::function<QDateTime()> clock, QWidget* parent)
    // A tool window: a thin caption bar with a close box only. Window
    // managers take the tool type from the window's type hint and the boxes
    // from its decoration hints.
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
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

  ops_ = std::make_unique<WindowOpsImpl>(*this);
  engine_ = std::make_unique<CopyEngine>(*ops_);
  engine_->Workers = CopyWorkers::DefaultCount();
  // A run with failures ends with the message that counts them.
  engine_->ShowFailureMessage = true;
  gate_ = std::make_unique<RunGate>(
      this, Button4, [this](const std::vector<std::string>& paths) { DropFiles(paths); },
      [this] { Dispatch([&] { Button4Click(Button4); }); });
  placement_ = new WindowPlacement(this, QSize());

  connect(CheckBox2, &QCheckBox::clicked, this, [this] {
    Dispatch([&] { CheckBox2Click(CheckBox2); });
  });
  connect(CheckBox3, &QCheckBox::clicked, this, [this] {
    Dispatch([&] { CheckBox3Click(CheckBox3); });
  });
  connect(Button1, &QPushButton::clicked, this, [this] {
    Dispatch([&] { Button1Click(Button1); });
  });
  connect(Button2, &QPushButton::clicked, this, [this] {
    Dispatch([&] { Button1Click(Button2); });
  });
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
  connect(Button4, &QPushButton::clicked, this, [this] {
    Dispatch([&] { Button4Click(Button4); });
  });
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
  Edit2->setText(Edit2->text() + QString::asprintf(" %04d-%02d-%02d", today.year(),
                                                   today.month(), today.day()));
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
  if (sender == Button1)
    target = Edit1;
  else if (sender == Button2)
    target = Edit2;
  else
    return;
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
  QMetaObject::invokeMethod(this, [this, paths] { DropFiles(paths); }, Qt::QueuedConnection);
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
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qv::ui
