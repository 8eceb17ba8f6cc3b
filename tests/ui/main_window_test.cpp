// The main window: its design values, its creation steps, each handler, runs
// started by the run button and by drops on small trees on disk, the stop
// button during a run, input held back during a run, and the two boxes.

#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <fontconfig/fontconfig.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "engine/copy_engine.h"
#include "platform/error.h"
#include "ui/common/paint_pacing.h"
#include "ui/qt/application.h"
#include "ui/qt/directory_list_box.h"
#include "ui/qt/folder_chooser.h"
#include "ui/qt/folder_defaults.h"
#include "ui/qt/fonts.h"
#include "ui/qt/main_window.h"
#include "ui/qt/run_gate.h"
#include "ui/qt/window_placement.h"
#include "ui_test_support.h"

using namespace qv::ui;
using namespace qv::test;

namespace {

// Turns a UTF-8 literal into a QString, so the char-pointer rows and expectations below compare
// equal to widget texts whatever the execution character set.
QString U(const char* s) { return QString::fromUtf8(s); }

// Receives the addresses that the desktop is asked to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Every address passed to Open, in arrival order; the home-page check expects exactly one entry,
  // so a second open request would fail it.
  QList<QUrl> opened;
 public slots:
  // QDesktopServices::setUrlHandler calls this slot by name with a QUrl argument, so its name
  // "Open" and its signature must stay as registered.
  void Open(const QUrl& url) { opened << url; }
};

// A receiver whose event handling fails, to show that a failure escaping
// the dispatch of an event is caught there.
class FailingReceiver : public QObject {
 public:
  // Only QEvent::User throws; every other event goes to QObject::event, so the object's ordinary
  // events and its destruction still work. The failure test expects the shown text to end in a
  // full stop that this message lacks.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw qv::Error(qv::Error::Kind::Other, "受信に失敗");
    return QObject::event(e);
  }
};

// Calls `act` at every chance that the window gives its events while a run
// is under way, until it returns true.
void DuringRun(TForm1& form, std::function<bool()> act) {
  // Every change of a counter is painted, and the input that waits is seen
  // with it, however fast the machine runs through the tree.
  form.SetLabelPaintPacing(
      qv::ui::PaintPacing(std::chrono::microseconds(0), std::chrono::microseconds(0)));
  // Parented to the form so it is deleted with the window even if `act` never returns true.
  // Interval zero fires on every pass of the event loop, so it only runs while the run processes
  // events.
  auto* timer = new QTimer(&form);
  timer->setInterval(0);
  // The lambda copies `act` and captures the form by reference. Whatever `act` captures by
  // reference must outlive the run, which holds because each caller starts its run synchronously
  // within the same test.
  QObject::connect(timer, &QTimer::timeout, timer, [timer, &form, act] {
    // Ticks before the run begins or after it ends do nothing and the timer keeps firing. A test
    // whose run never starts leaves it running until the form is destroyed.
    if (!form.Running()) return;
    if (act()) {
      timer->stop();
      // deleteLater rather than delete, because this runs inside the timer's own timeout slot.
      timer->deleteLater();
    }
  });
  // Must be started before the click or drop that starts the run, so the first tick can come
  // during it.
  timer->start();
}

// A tree of `folders` folders with `files` small picture files in each.
void MakeTree(const QString& root, int folders, int files) {
  // Makes folders d0 to d{folders-1}, each holding f0.jpg up to f{files-1}.jpg. Contents differ
  // per file: folder 3, file 7 holds "3007" followed by 40 x's, 44 bytes. Distinct contents need
  // files below 1000. Example: 40 folders of 50 files give the 2000 files that the counter test
  // expects.
  for (int d = 0; d < folders; ++d)
    for (int f = 0; f < files; ++f)
      WriteFile(QStringLiteral("%1/d%2/f%3.jpg").arg(root).arg(d).arg(f),
                QByteArray::number(d * 1000 + f) + QByteArray(40, 'x'));
}

// QString::toInt gives 0 for text that is not a number, so a label showing a caption instead of a
// count reads as 0.
int Count(QLabel* label) { return label->text().toInt(); }

// Keys typed as the window system delivers them: to the window, which hands
// them to its focus.
void TypeIntoWindow(QWidget& window, const char* keys) {
  // Each character is clicked on the QWindow, not a widget, so the key goes the way a real
  // keystroke does and lands on whatever the window's focus is at that moment.
  for (const char* k = keys; *k; ++k) QTest::keyClick(window.windowHandle(), *k);
}

// Sends a drag-enter and then a drop, both synchronously, at one point inside the 570 by 275
// window. Both must be accepted; a failed QVERIFY here returns from this helper only, and the
// calling test carries on after it.
void Drop(TForm1& form, const QStringList& paths) {
  // Built with setUrls, so the paths pass through QUrl's encoding. Names that are not UTF-8 need
  // DropUriList instead.
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  data.setUrls(urls);
  const QPointF at(300, 60);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  QVERIFY(drop.isAccepted());
}

// A drop whose URI list is given as the drag source writes it, as an XDND
// or Wayland drop hands it over.
void DropUriList(TForm1& form, const QByteArray& list) {
  // The raw bytes go in as the text/uri-list format, with no QUrl in between, so percent escapes
  // of any byte reach the window exactly as written.
  QMimeData data;
  data.setData(QStringLiteral("text/uri-list"), list);
  const QPointF at(300, 60);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  QVERIFY(drop.isAccepted());
}

// A file under a name of any bytes, which QFile cannot name when they are
// no UTF-8.
void WriteRawFile(const QByteArray& path, const QByteArray& bytes) {
  // O_TRUNC lets a rerun overwrite an earlier file. The byte path goes straight to the system
  // call, so bytes that are not UTF-8 are kept as they are.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  QVERIFY2(fd >= 0, path.constData());
  // A short write fails the comparison as well as a failed one, since the count must equal the
  // whole size.
  QCOMPARE(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
  ::close(fd);
}

// The names in a folder as the file system has them.
QList<QByteArray> RawNames(const QByteArray& folder) {
  // On POSIX, a std::filesystem path's string() is the file system's own bytes, so names that are
  // not UTF-8 come back unchanged. Directories are listed too.
  QList<QByteArray> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.toStdString()))
    names << QByteArray::fromStdString(e.path().filename().string());
  // Sorted bytewise so the comparison does not depend on directory order; "in\xFD.gif" comes
  // before "x\xFF.jpg" because 'i' is less than 'x'.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// QtTest runs each private slot in declaration order as one test, calling init before it and
// cleanup after it. A slot named X_data supplies the rows for slot X. Each test builds its own
// window through NewForm, and the two globals point at it while the test runs.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Owns the main window; it is also published through the global Form1, which is how window code
  // reaches it.
  std::unique_ptr<TForm1> form_;
  // Owns the chooser window, published through the global Form2; the browse handlers and the modal
  // callbacks below reach it only that way.
  std::unique_ptr<TForm2> chooser_;
  // One temporary folder for the whole class, kept across tests. Tests therefore work in
  // subfolders of their own, and some clear theirs first because every row of a data test reuses
  // the same subfolder.
  QTemporaryDir tmp_;
  // The current folder before each test, put back by cleanup so a change of current folder in one
  // test cannot reach the next.
  QString startFolder_;

  // A window for one test, with both edits on folders of the test's own.
  TForm1& NewForm() {
    // The form is built before the chooser and before Form2 is set. While TForm1's constructor
    // runs, Form2 is still null from the last cleanup, or whatever it held before the first test.
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    chooser_ = std::make_unique<TForm2>();
    Form2 = chooser_.get();
    return *form_;
  }

 private slots:
  void init() { startFolder_ = QDir::currentPath(); }

  // The globals are cleared before the windows are destroyed, so nothing reaches a window that is
  // being torn down. The chooser goes before the form, and the shared SelectedFolder is emptied so
  // the next test starts without a chosen folder.
  void cleanup() {
    Form1 = nullptr;
    Form2 = nullptr;
    chooser_.reset();
    form_.reset();
    SelectedFolder.clear();
    QDir::setCurrent(startFolder_);
  }

  // Walks the widget children in the order the form created them; non-widget children such as
  // timers are filtered out. Adding a control means adding its name here at the place where it is
  // created.
  void declaresTheControlsInDesignOrder() {
    TForm1& f = NewForm();
    const QStringList expected = {"Edit1",           "Button1",   "Memo1",     "Label2",  "Memo2",
                                  "Label3",          "Label4",    "CheckBox1", "Edit2",   "Button2",
                                  "Label1",          "CheckBox2", "Label5",    "Edit3",   "CheckBox3",
                                  "DateTimePicker1", "Label6",    "Label7",    "Label8",  "Button3",
                                  "Label9",          "Label10",   "Label11",   "Button4", "Label12",
                                  "Label13",         "Label14",   "Label15",   "Label16"};
    QStringList actual;
    // children() lists only direct children, so inner widgets such as the picker's own editor are
    // not counted.
    for (QObject* child : f.children())
      if (child->isWidgetType()) actual << child->objectName();
    QCOMPARE(actual, expected);
  }

  // One row per control: its name, its design rectangle, its caption (empty when not compared) and
  // its font's pixel size.
  void designValues_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("fontHeight");
    // Labels size themselves to their captions, so their sizes are those of
    // the captions in the stand-in face; the rest have the design's sizes.
    struct Row {
      const char* name;
      QRect r;
      const char* caption;
      int font;
    };
    // For labels, only the top-left corner and an approximate width of the rectangle are checked;
    // their heights follow the caption.
    const Row rows[] = {
        {"Label2", {8, 0, 184, 16}, "対象ファイル(追加・削除可)", 16},
        {"Label6", {232, 0, 98, 12}, "制作：ＴＡＲＶＥＮＯ", 12},
        {"Label7", {352, 0, 199, 12}, kHomePage, 12},
        {"Memo1", {8, 16, 73, 249}, "", 12},
        {"Label11", {104, 29, 48, 12}, "directries", 12},
        {"Label4", {104, 40, 58, 16}, "コピー元", 16},
        {"Label9", {208, 43, 6, 12}, "0", 12},
        {"Edit1", {104, 56, 417, 24}, "", 16},
        {"Button1", {520, 56, 41, 25}, "参照", 12},
        {"Label1", {104, 80, 58, 16}, "コピー先", 16},
        {"Label10", {208, 82, 6, 12}, "0", 12},
        {"Edit2", {104, 96, 417, 24}, "", 16},
        {"Button2", {520, 96, 41, 25}, "参照", 12},
        {"Label3", {88, 128, 136, 16}, "スキップしたファイル", 16},
        {"Button3", {312, 128, 105, 25}, "コピーを実行する", 12},
        {"Button4", {440, 128, 49, 25}, "中止", 12},
        {"Memo2", {88, 144, 73, 121}, "", 12},
        {"Label15", {180, 158, 249, 12}, "コピーには２０分～１時間程度の時間を要します。", 12},
        {"Label16", {448, 160, 6, 12}, "0", 12},
        {"CheckBox1", {208, 176, 233, 17}, "内容をチェックし同じモノはコピーしない", 12},
        {"Label12", {448, 176, 6, 12}, "0", 12},
        {"Label13", {504, 176, 6, 12}, "0", 12},
        {"CheckBox2", {208, 200, 241, 17}, "指定サイズ以下のファイルはコピーしない", 12},
        {"Edit3", {448, 200, 65, 20}, "18000", 12},
        {"Label8", {512, 208, 24, 12}, "ﾊﾞｲﾄ", 12},
        {"CheckBox3", {208, 224, 249, 17}, "指定日付以前のファイルはコピーしない", 12},
        {"DateTimePicker1", {448, 224, 113, 20}, "", 12},
        {"Label5", {224, 248, 258, 12}, "ファイル名が重なった場合は自動的にリネームする", 12},
        {"Label14", {504, 248, 6, 12}, "0", 12},
    };
    for (const Row& r : rows)
      QTest::newRow(r.name) << QString::fromUtf8(r.name) << r.r << U(r.caption) << r.font;
  }

  void designValues() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(int, fontHeight);
    TForm1& f = NewForm();
    // findChild searches the whole tree by object name; a missing control fails at the QVERIFY
    // instead of crashing on a null pointer.
    auto* w = f.findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->font().pixelSize(), fontHeight);
    // QFontInfo reports the family that font matching actually picked, not the family requested,
    // so this fails if the fallback face is not installed.
    QCOMPARE(QFontInfo(w->font()).family(), QStringLiteral("IPAPGothic"));
    if (auto* label = qobject_cast<QLabel*>(w)) {
      QCOMPARE(label->pos(), geometry.topLeft());
      QCOMPARE(label->text(), caption);
      // Each label is sized to its own caption's size hint rather than to the design rectangle.
      QCOMPARE(label->size(), label->sizeHint());
      // The stand-in face keeps the widths of the design's face closely.
      if (name != "Label7")
        QVERIFY2(qAbs(label->width() - geometry.width()) <= geometry.width() / 8 + 2,
                 qPrintable(QString::number(label->width())));
      // Labels never take focus, which is also what keeps them out of the tab order checked below.
      QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    } else {
      // Everything other than a label must sit on its design rectangle exactly.
      QCOMPARE(w->geometry(), geometry);
      if (auto* b = qobject_cast<QAbstractButton*>(w)) QCOMPARE(b->text(), caption);
      // Only edits with a caption in their row are compared, here Edit3's "18000"; Edit1 and Edit2
      // start with texts taken from the system's folders.
      if (auto* e = qobject_cast<QLineEdit*>(w); e && !caption.isEmpty()) QCOMPARE(e->text(), caption);
    }
  }

  void windowSettings() {
    TForm1& f = NewForm();
    // Size, minimum and maximum are all equal, so the window cannot be resized.
    QCOMPARE(f.size(), QSize(570, 275));
    QCOMPARE(f.minimumSize(), QSize(570, 275));
    QCOMPARE(f.maximumSize(), QSize(570, 275));
    const Qt::WindowFlags flags = f.windowFlags();
    // A tool window with a close box only, which still ends the
    // application when it is closed.
    QCOMPARE(f.windowType(), Qt::Tool);
    // Customize plus CloseButton, and neither minimize nor maximize, gives a title bar that has
    // only the close box.
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(f.testAttribute(Qt::WA_QuitOnClose));
    QCOMPARE(f.font().pixelSize(), 12);
    QVERIFY(f.acceptDrops());
    // The red warning on black, the struck-through stop caption.
    QCOMPARE(f.Label15->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(f.Label15->palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY(f.Label15->autoFillBackground());
    QVERIFY(f.Button4->font().strikeOut());
    QCOMPARE(f.Button4->font().pixelSize(), 12);
    // The memos: no wrap in the extension list, wrap in the skipped list,
    // no scroll bars in either.
    QCOMPARE(f.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(f.Memo2->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    for (QPlainTextEdit* m : {f.Memo1, f.Memo2}) {
      QCOMPARE(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      QCOMPARE(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
    // The frame's centre must be within one pixel of the available area's centre on each axis.
    // That allows the rounding of an odd difference: 1920 minus 575 is 1345, which splits into 672
    // and 673.
    f.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const QPoint screenCentre = f.screen()->availableGeometry().center();
    QVERIFY(qAbs(f.frameGeometry().center().x() - screenCentre.x()) <= 1);
    QVERIFY(qAbs(f.frameGeometry().center().y() - screenCentre.y()) <= 1);
  }

  // Asks fontconfig itself, not Qt: the design family's name is parsed, passed through the
  // configured substitutions and the defaults, and matched. A null config means the current one.
  void designFontResolvesToTheJapaneseStandIn() {
    // The alias file is in the font configuration itself, not only in Qt.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kDesignFamily));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    QVERIFY(match);
    FcChar8* family = nullptr;
    QCOMPARE(FcPatternGetString(match, FC_FAMILY, 0, &family), FcResultMatch);
    QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(family)), QStringLiteral("IPAPGothic"));
    // The match and the pattern are separate objects, and each one is destroyed.
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    // Every caption's characters are in the face: nothing is drawn as a box.
    TForm1& f = NewForm();
    // Checks each character of every label's and button's caption against the design font at 12
    // pixels. Widgets of any other kind give an empty text and are not checked.
    const QFontMetrics metrics(DesignFont(12));
    for (QWidget* w : f.findChildren<QWidget*>()) {
      QString text;
      if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
      if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
      for (QChar c : text) QVERIFY2(metrics.inFont(c), qPrintable(w->objectName() + ": " + c));
    }
  }

  void initialStates() {
    TForm1& f = NewForm();
    // The window title is a fixed string, independent of the clock that is passed to the
    // constructor.
    QCOMPARE(f.windowTitle(), QStringLiteral("Quorvex VER0.4   [Nov 27 1999]"));
    QVERIFY(f.CheckBox1->isChecked());
    QVERIFY(!f.CheckBox2->isChecked());
    QVERIFY(!f.CheckBox3->isChecked());
    QVERIFY(!f.Edit3->isEnabled());
    QCOMPARE(f.Edit3->text(), QStringLiteral("18000"));
    QVERIFY(!f.DateTimePicker1->isEnabled());
    // The picker starts on the design's own date and time, not on the day the application started.
    QCOMPARE(f.DateTimePicker1->dateTime(), QDateTime(QDate(1999, 11, 21), QTime(12, 29, 59)));
    QVERIFY(f.DateTimePicker1->calendarPopup());
    QCOMPARE(f.DateTimePicker1->text(), QStringLiteral("1999年11月21日"));
    QVERIFY(f.Button3->isEnabled());
    QVERIFY(!f.Button4->isEnabled());
    for (QLabel* c : {f.Label9, f.Label10, f.Label12, f.Label13, f.Label14, f.Label16})
      QCOMPARE(c->text(), QStringLiteral("0"));
    QCOMPARE(f.Label11->text(), QStringLiteral("directries"));
    QVERIFY(f.Memo2->toPlainText().isEmpty());
    // Memo1 holds 40 extension lines; indices 24 and 25 fix the order around the middle of the
    // list.
    const QStringList lines = f.Memo1->toPlainText().split('\n');
    QCOMPARE(lines.size(), 40);
    QCOMPARE(lines.first(), QStringLiteral(".JPG"));
    QCOMPARE(lines[24], QStringLiteral(".AVI"));
    QCOMPARE(lines[25], QStringLiteral(".PNG"));
    QCOMPARE(lines.last(), QStringLiteral(".7Z"));
    // The engine sees the same.
    QCOMPARE(f.Ops().LineCount(qv::Control::Memo1), 40);
    QCOMPARE(f.Ops().Line(qv::Control::Memo1, 24), std::string(".AVI"));
    QCOMPARE(f.Ops().Line(qv::Control::Memo1, 39), std::string(".7Z"));
    QCOMPARE(f.Ops().LineCount(qv::Control::Memo2), 0);
    QCOMPARE(f.Ops().Text(qv::Control::Edit3), std::string("18000"));
    const qv::DateTime d = f.Ops().Date(qv::Control::DateTimePicker1);
    // Packs the date into one number so that a single comparison reports the whole date:
    // 1999×10000 + 11×100 + 21 = 19991121.
    QCOMPARE(d.year * 10000 + d.month * 100 + d.day, 19991121);
    QCOMPARE(d.hour * 10000 + d.minute * 100 + d.second, 122959);
  }

  void creationStepsUseTheDayOfTheStart() {
    const QDateTime start(QDate(2000, 1, 5), QTime(23, 59, 30));
    // The constructor takes a clock function, so the start time is fixed here. At thirty seconds
    // before midnight, every value must come from the start's own day.
    TForm1 f([start] { return start; });
    QCOMPARE(f.windowTitle(), QStringLiteral("Quorvex VER0.4   [Nov 27 1999]"));
    const FolderDefaults folders = SystemFolderDefaults();
    // The destination default gets a space and the start's day as yyyy-MM-dd appended, here "
    // 2000-01-05".
    QCOMPARE(f.Edit2->text(), folders.destination + QStringLiteral(" 2000-01-05"));
    QCOMPARE(f.Edit1->text(), folders.source);
    // No day after the start can be chosen; there is no earliest day.
    QCOMPARE(f.DateTimePicker1->maximumDateTime(), start);
    QCOMPARE(f.DateTimePicker1->minimumDate(), QDate(100, 1, 1));
    // QDateEdit clamps setDate to the maximum, so asking for the 6th gives the start's day, the
    // 5th.
    f.DateTimePicker1->setDate(QDate(2000, 1, 6));
    QCOMPARE(f.DateTimePicker1->date(), QDate(2000, 1, 5));
  }

  // With the first column true, the fixed texts are kept and the cache and desktop columns are
  // ignored. Otherwise the source is the cache folder and the destination is the desktop joined
  // with the fixed folder name: a final slash is not doubled, and a desktop of "/" gives "/"
  // followed by the name.
  void folderDefaults_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("cache");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::newRow("windows keeps the design texts")
        << true << "/ignored"
        << "/ignored"
        << "C:\\Windows\\Temporary Internet Files" << U("C:\\Windows\\ﾃﾞｽｸﾄｯﾌﾟ\\★ＩＥキャッシュ内容★");
    QTest::newRow("cache home and desktop")
        << false << "/home/u/.cache"
        << "/home/u/Desktop"
        << "/home/u/.cache" << U("/home/u/Desktop/★ＩＥキャッシュ内容★");
    QTest::newRow("desktop with a final slash") << false << "/c"
                                                << "/home/u/Desktop/"
                                                << "/c" << U("/home/u/Desktop/★ＩＥキャッシュ内容★");
    QTest::newRow("desktop at the root") << false << "/c"
                                         << "/"
                                         << "/c" << U("/★ＩＥキャッシュ内容★");
  }

  void folderDefaults() {
    QFETCH(bool, windows);
    QFETCH(QString, cache);
    QFETCH(QString, desktop);
    QFETCH(QString, source);
    QFETCH(QString, destination);
    // ChooseFolderDefaults takes the platform flag and both folders as arguments, so it can be
    // checked without touching the environment.
    const FolderDefaults d = ChooseFolderDefaults(windows, cache, desktop);
    QCOMPARE(d.source, source);
    QCOMPARE(d.destination, destination);
  }

  void folderDefaultsFollowTheXdgCacheHome() {
    // qgetenv gives a null QByteArray when the variable is unset, which is how the restore below
    // tells unset apart from set to an empty value.
    const QByteArray old = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", tmp_.path().toUtf8() + "/cachehome");
    const FolderDefaults d = SystemFolderDefaults();
    // The environment is put back before the comparisons, so a failing check cannot leave it
    // changed for later tests.
    if (old.isNull()) qunsetenv("XDG_CACHE_HOME");
    else qputenv("XDG_CACHE_HOME", old);
    QCOMPARE(d.source, tmp_.path() + "/cachehome");
    QVERIFY(d.destination.endsWith(U("/★ＩＥキャッシュ内容★")));
  }

  // The rows fit this rule: the name before the first dot, with its first character as it stands
  // and the rest in lower case. For example, QUORVEX.EXE gives Q plus "uorvex", and qUoRvEx gives
  // "quorvex".
  void applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("this executable") << "/usr/bin/quorvex"
                                     << "quorvex";
    QTest::newRow("upper-case name") << "/apps/QUORVEX.EXE"
                                     << "Quorvex";
    QTest::newRow("first dot ends it") << "/x/My.App.exe"
                                       << "My";
    QTest::newRow("mixed case") << "/x/qUoRvEx"
                                << "quorvex";
    QTest::newRow("one letter") << "/x/Q"
                                << "Q";
  }

  void applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(path), title);
  }

  // Starts with the focus on Edit1, then records where each Tab lands. Labels never take focus,
  // and disabled controls (Edit3, the picker and Button4 at first) are passed over; after the last
  // control the focus returns to Edit1.
  void tabOrderPassesOverDisabledControls() {
    TForm1& f = NewForm();
    f.ShowCentred();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QCOMPARE(QApplication::focusWidget(), f.Edit1);
    auto visit = [&](int steps) {
      QStringList seen;
      for (int i = 0; i < steps; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* w = QApplication::focusWidget();
        // The picker's text field stands for the picker.
        while (w && w->objectName().isEmpty()) w = w->parentWidget();
        seen << (w ? w->objectName() : QString());
      }
      return seen;
    };
    QCOMPARE(visit(10), (QStringList{"Button1", "Memo1", "Memo2", "CheckBox1", "Edit2", "Button2",
                                     "CheckBox2", "CheckBox3", "Button3", "Edit1"}));
    // Clicking CheckBox3 enables the picker, and Button4 is enabled by hand. Edit3 stays out of
    // the order because CheckBox2 is still unticked.
    f.CheckBox3->click();
    f.Button4->setEnabled(true);
    QCOMPARE(visit(12),
             (QStringList{"Button1", "Memo1", "Memo2", "CheckBox1", "Edit2", "Button2", "CheckBox2",
                          "CheckBox3", "DateTimePicker1", "Button3", "Button4", "Edit1"}));
  }

  void enterOnAFocusedButtonPressesIt_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
  }

  void enterOnAFocusedButtonPressesIt() {
    QFETCH(int, key);
    // A real keypad Enter arrives with KeypadModifier, so the keypad row sends it that way.
    const Qt::KeyboardModifiers mods = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    TForm1& f = NewForm();
    f.ShowCentred();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QDir(tmp_.path()).mkpath("src");
    QFile file(tmp_.path() + "/src/a.gif");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    f.Edit1->setText(tmp_.path() + "/src");
    f.Edit2->setText(tmp_.path() + "/dst");
    // The run button: Enter starts the run.
    f.Button3->setFocus();
    // The run happens inside the key handler itself, so the copy already exists when keyClick
    // returns.
    QTest::keyClick(f.Button3, Qt::Key(key), mods);
    QVERIFY(QFile::exists(tmp_.path() + "/dst/a.gif"));
    QCOMPARE(f.Label11->text(), U("コピーを終了しました。"));
    // A browse button: Enter opens the chooser, and Enter on its focused
    // CANCEL button closes it.
    bool opened = false;
    // WhenModal's callback gets the modal widget once it is shown. CANCEL is pressed with the same
    // key, so the chooser's buttons answer both Enter keys too.
    WhenModal([&](QWidget* w) {
      opened = w == Form2;
      Form2->Button2->setFocus();
      QTest::keyClick(Form2->Button2, Qt::Key(key), mods);
    });
    f.Button1->setFocus();
    QTest::keyClick(f.Button1, Qt::Key(key), mods);
    QVERIFY(opened);
    QVERIFY(!Form2->isVisible());
    QCOMPARE(f.Edit1->text(), tmp_.path() + "/src");
    // Neither button became the window's default: Enter in an edit presses
    // nothing.
    QVERIFY(!f.Button3->isDefault() && !f.Button3->autoDefault());
    // The copy is removed so that its absence afterwards shows no new run took place.
    QFile::remove(tmp_.path() + "/dst/a.gif");
    f.Edit1->setFocus();
    QTest::keyClick(f.Edit1, Qt::Key(key), mods);
    QVERIFY(!QFile::exists(tmp_.path() + "/dst/a.gif"));
    // A held Enter presses once.
    f.Button3->setFocus();
    // The last argument marks the event as an auto-repeat, as a held key produces. Only the press
    // is sent, and no run must come of it.
    QKeyEvent repeat(QEvent::KeyPress, key, mods, QString(), true);
    QApplication::sendEvent(f.Button3, &repeat);
    QVERIFY(!QFile::exists(tmp_.path() + "/dst/a.gif"));
  }

  void theMemosShowAFocusMark() {
    TForm1& f = NewForm();
    f.ShowCentred();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // The frame alone is compared: the text cursor inside blinks.
    auto frame = [](QWidget* w) {
      const QImage image = w->grab().toImage();
      QList<QRgb> ring;
      for (int x = 0; x < image.width(); ++x)
        ring << image.pixel(x, 0) << image.pixel(x, image.height() - 1);
      for (int y = 0; y < image.height(); ++y)
        ring << image.pixel(0, y) << image.pixel(image.width() - 1, y);
      return ring;
    };
    for (QPlainTextEdit* memo : {f.Memo1, f.Memo2}) {
      // The focus goes to Edit1 first, so the first grab shows the memo without focus.
      f.Edit1->setFocus();
      QVERIFY(!memo->hasFocus());
      const QList<QRgb> without = frame(memo);
      memo->setFocus();
      QVERIFY(memo->hasFocus());
      QVERIFY2(frame(memo) != without, qPrintable(memo->objectName()));
    }
  }

  // The date is set before enabling, and it is checked again after disabling, so neither state
  // change resets it.
  void checkBox3SwitchesThePickerAndKeepsItsDate() {
    TForm1& f = NewForm();
    f.DateTimePicker1->setDate(QDate(1999, 1, 2));
    f.CheckBox3->click();
    QVERIFY(f.CheckBox3->isChecked());
    QVERIFY(f.DateTimePicker1->isEnabled());
    QCOMPARE(f.DateTimePicker1->date(), QDate(1999, 1, 2));
    f.CheckBox3->click();
    QVERIFY(!f.DateTimePicker1->isEnabled());
    QCOMPARE(f.DateTimePicker1->date(), QDate(1999, 1, 2));
  }

  // An active window is needed because mouseClick and the key clicks go through real event
  // delivery.
  void checkBox2SwitchesTheSizeEditAndKeepsItsText() {
    TForm1& f = NewForm();
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
    QVERIFY(f.CheckBox2->isChecked());
    QVERIFY(f.Edit3->isEnabled());
    QCOMPARE(f.Edit3->text(), QStringLiteral("18000"));
    // Now the size can be set in the window, and the run reads it.
    f.Edit3->setFocus();
    f.Edit3->selectAll();
    // selectAll followed by typing replaces "18000" with "10".
    QTest::keyClicks(f.Edit3, "10");
    QCOMPARE(f.Edit3->text(), QStringLiteral("10"));
    QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
    QVERIFY(!f.CheckBox2->isChecked());
    QVERIFY(!f.Edit3->isEnabled());
    QCOMPARE(f.Edit3->text(), QStringLiteral("10"));
    // The box is ticked again, so the filter is on with a limit of 10 bytes. The 5-byte file is
    // skipped and the 40-byte one is copied: Label9 counts both files seen, Label10 the single
    // copy.
    QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
    const QString src = tmp_.path() + "/size/src";
    const QString dst = tmp_.path() + "/size/dst";
    WriteFile(src + "/small.jpg", "12345");
    WriteFile(src + "/large.jpg", QByteArray(40, 'x'));
    f.Edit1->setText(src);
    f.Edit2->setText(dst);
    f.Button3->click();
    QCOMPARE(Count(f.Label9), 2);
    QCOMPARE(Count(f.Label10), 1);
    QVERIFY(QFile::exists(dst + "/large.jpg"));
    QVERIFY(!QFile::exists(dst + "/small.jpg"));
  }

  void datePickerCalendarStartsOnSundayWithAJapaneseHeading_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("heading");
    QTest::newRow("design date") << QDate(1999, 11, 21) << U("1999年11月");
    QTest::newRow("january") << QDate(2000, 1, 5) << U("2000年1月");
  }

  // The picker is enabled through CheckBox3 first, since a disabled picker would not open its
  // calendar.
  void datePickerCalendarStartsOnSundayWithAJapaneseHeading() {
    QFETCH(QDate, date);
    QFETCH(QString, heading);
    TForm1& f = NewForm();
    f.CheckBox3->click();
    f.DateTimePicker1->setDate(date);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // Opened as a user opens it, with a click on the picker's arrow.
    QTest::mouseClick(f.DateTimePicker1, Qt::LeftButton, Qt::NoModifier,
                      QPoint(f.DateTimePicker1->width() - 5, f.DateTimePicker1->height() / 2));
    QCalendarWidget* calendar = f.DateTimePicker1->calendarWidget();
    // QTRY_VERIFY keeps processing events until the popup is shown.
    QTRY_VERIFY(calendar->isVisible());
    QCOMPARE(calendar->firstDayOfWeek(), Qt::Sunday);
    // The heading row of the month's table, left to right.
    auto* view = calendar->findChild<QTableView*>();
    QVERIFY(view);
    QStringList days;
    for (int column = 0; column < view->model()->columnCount(); ++column) {
      const QString day = view->model()->index(0, column).data().toString();
      if (!day.isEmpty()) days << day;
    }
    QCOMPARE(days, (QStringList{U("日"), U("月"), U("火"), U("水"), U("木"), U("金"), U("土")}));
    // The month's heading as it reads on the screen, left to right.
    QList<QToolButton*> buttons;
    // Only visible tool buttons with text are kept, the month and year parts of the heading;
    // sorting by x reads them as they appear on screen.
    for (QToolButton* b : calendar->findChildren<QToolButton*>())
      if (b->isVisible() && !b->text().isEmpty()) buttons << b;
    std::sort(buttons.begin(), buttons.end(),
              [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
    QString shown;
    for (QToolButton* b : buttons) shown += b->text();
    QCOMPARE(shown, heading);
    // Turning the page keeps the form.
    calendar->showNextMonth();
    QString next;
    // The same button objects are read again; their texts follow the month shown.
    for (QToolButton* b : buttons) next += b->text();
    const QDate after = date.addMonths(1);
    QCOMPARE(next, QStringLiteral("%1年%2月").arg(after.year()).arg(after.month()));
    // The popup is hidden so it cannot stay open into the next test.
    calendar->window()->hide();
  }

  void browseButtonsServeTheirOwnEdit_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("edit");
    QTest::newRow("Button1") << "Button1"
                             << "Edit1";
    QTest::newRow("Button2") << "Button2"
                             << "Edit2";
  }

  void browseButtonsServeTheirOwnEdit() {
    QFETCH(QString, button);
    QFETCH(QString, edit);
    TForm1& f = NewForm();
    auto* target = f.findChild<QLineEdit*>(edit);
    // The edit names an existing folder, so the chooser opens there without any error box first.
    target->setText(tmp_.path());
    QObject* served = nullptr;
    bool mainBlocked = false;
    WhenModal([&](QWidget* w) {
      // TargetEdit is taken while the chooser is open; it must be the edit of the button that was
      // pressed. The chooser must also be the active modal widget, which blocks the main window.
      served = Form2->TargetEdit.data();
      mainBlocked = w == Form2 && QApplication::activeModalWidget() == Form2;
      Form2->Button2->click();  // CANCEL
    });
    f.findChild<QPushButton*>(button)->click();
    QCOMPARE(served, target);
    QVERIFY(mainBlocked);
    QVERIFY(!Form2->isVisible());
    QCOMPARE(target->text(), tmp_.path());
    // OK writes the folder that the list moved to.
    WhenModal([&](QWidget*) { Form2->Button1->click(); });
    // The edit is given a final slash, yet OK writes Canonical(tmp_), so the text comes from the
    // chooser's list and is not an echo of the edit.
    target->setText(tmp_.path() + "/");
    f.findChild<QPushButton*>(button)->click();
    QCOMPARE(target->text(), Canonical(tmp_.path()));
  }

  void browseHandlerIgnoresOtherSenders() {
    TForm1& f = NewForm();
    // Direct calls with a sender that is not a browse button, or with none, must neither show the
    // chooser nor give it a target.
    f.Button1Click(f.Button3);
    f.Button1Click(nullptr);
    QVERIFY(!Form2->isVisible());
    QVERIFY(Form2->TargetEdit.isNull());
  }

  void label7DoubleClickOpensTheHomePage() {
    TForm1& f = NewForm();
    UrlCatcher catcher;
    // Http opens go to the catcher's Open slot; the handler is removed right after the double
    // click, before any comparison, so other tests open nothing through it.
    QDesktopServices::setUrlHandler("http", &catcher, "Open");
    const QString before = f.Edit1->text();
    QTest::mouseDClick(f.Label7, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("http");
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(U(kHomePage))});
    QCOMPARE(f.Label7->text(), U(kHomePage));
    // The double click changes nothing else in the window; Edit1 keeps its text.
    QCOMPARE(f.Edit1->text(), before);
  }

  // A run in the window over a real Chromium cache: the resources come out
  // under their names, as the command line and the engine give them.
  void runOverABrowserCacheGivesItsResources() {
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/cacherun/src";
    const QString dst = tmp_.path() + "/cacherun/dst";
    // QV_CACHE_FIXTURES is a folder path given at build time; its files are copied into a
    // Cache_Data subfolder of the source.
    const QDir fixture(QStringLiteral(QV_CACHE_FIXTURES "/chromium"));
    for (const QString& name : fixture.entryList(QDir::Files)) {
      QFile in(fixture.filePath(name));
      QVERIFY(in.open(QIODevice::ReadOnly));
      WriteFile(src + "/Cache_Data/" + name, in.readAll());
    }
    // The extension list is replaced by lower-case entries covering the fixture's resource types.
    f.Memo1->setPlainText(QStringLiteral(".png\n.pdf\n.css\n.svg\n.html\n.jpg\n.json\n.mp3\n"));
    f.Edit1->setText(src);
    f.Edit2->setText(dst);
    // The entry that cannot be read whole is told at the end.
    BoxSeen seen;
    WhenModal([&](QWidget* w) { AnswerBox(w, &seen); });
    f.Button3->click();
    qv::RunReport failed;
    // The expected text is built with the same FailureMessage function from a report with one
    // failed entry, so this checks how the box is used, not the wording.
    failed.failedEntries = 1;
    QCOMPARE(seen.text, QString::fromStdString(qv::FailureMessage(failed)));
    // Eleven resources (the redirect and the companions are not counted),
    // ten whole, one sparse with a hole passed over.
    QCOMPARE(Count(f.Label9), 11);
    QCOMPARE(Count(f.Label10), 10);
    QCOMPARE(Count(f.Label12), 0);
    QCOMPARE(f.Memo2->toPlainText(), QString());
    QCOMPARE(f.Label11->text(), U("コピーを終了しました。"));
    QStringList names = QDir(dst).entryList(QDir::Files);
    names.sort();
    QStringList want = {"icon.svg",   "index.html", "info.json", "noext.png", "photo space.jpg",
                        "report.pdf", "sound.mp3",  "thumb.png", "zstd.css",  U("日本.png")};
    want.sort();
    QCOMPARE(names, want);
  }

  void runFromButton3CopiesAndCounts() {
    TForm1& f = NewForm();
    // The destination does not exist yet, so the run must create it.
    const QString src = tmp_.path() + "/run/src";
    const QString dst = tmp_.path() + "/run/dst";
    WriteFile(src + "/a.jpg", "picture a");
    WriteFile(src + "/e.jpg", "picture a");  // the same content as a.jpg
    WriteFile(src + "/b[1].gif", "picture b");
    WriteFile(src + "/sub/c.jpg", "picture c");
    WriteFile(src + "/d.txt", "text");
    f.Edit1->setText(src);
    f.Edit2->setText(dst);  // missing, in an existing parent
    f.Button3->click();
    // Five files are seen. a.jpg, b.gif and c.jpg are copied, flat, with "[1]" removed from b's
    // name; e.jpg matches a.jpg in content and counts in Label12; d.txt is not in the extension
    // list and adds ".txt" to Memo2.
    QCOMPARE(Count(f.Label9), 5);
    QCOMPARE(Count(f.Label10), 3);
    QCOMPARE(Count(f.Label12), 1);
    QCOMPARE(Count(f.Label13), 0);
    QCOMPARE(Count(f.Label14), 0);
    QCOMPARE(Count(f.Label16), 0);
    QCOMPARE(f.Memo2->toPlainText(), QStringLiteral(".txt"));
    QCOMPARE(f.Label11->text(), U("コピーを終了しました。"));
    QCOMPARE(f.Label11->size(), f.Label11->sizeHint());
    QVERIFY(f.Button3->isEnabled());
    QVERIFY(!f.Button4->isEnabled());
    QVERIFY(QFile::exists(dst + "/b.gif"));
    QVERIFY(QFile::exists(dst + "/c.jpg"));
    QCOMPARE(QDir(dst).entryList(QDir::Files).size(), 3);
    // A second run starts again from zero; with the copies now in the
    // destination, the index pass counts them and the copy pass skips all.
    f.Button3->click();
    QCOMPARE(Count(f.Label13), 3);
    QCOMPARE(Count(f.Label9), 5);
    QCOMPARE(Count(f.Label10), 0);
    QCOMPARE(Count(f.Label12), 4);
    QCOMPARE(f.Memo2->toPlainText(), QStringLiteral(".txt"));
  }

  void missingSourceShowsTheMessageBox() {
    TForm1& f = NewForm();
    f.Edit1->setText(QString());
    // A non-zero count is planted before the run, to show that the counters are reset before the
    // source check fails.
    f.Label9->setText("7");
    BoxSeen seen;
    WhenModal([&](QWidget* w) { AnswerBox(w, &seen); });
    f.Button3->click();
    QCOMPARE(seen.objectName, QStringLiteral("MessageBox"));
    QCOMPARE(seen.text, U("コピー元ディレクトリが存在しません。"));
    QCOMPARE(seen.icon, int(QMessageBox::NoIcon));
    QCOMPARE(seen.buttons, QStringList{"OK"});
    // The box's title is the application title, the same as for every other box these tests check.
    QCOMPARE(seen.title, ApplicationTitle());
    QCOMPARE(f.Label9->text(), QStringLiteral("0"));
    QCOMPARE(f.Label11->text(), U("コピーを終了しました。"));
    QVERIFY(f.Button3->isEnabled());
    QVERIFY(!f.Button4->isEnabled());
  }

  void uncreatableDestinationShowsTheMessageBox() {
    TForm1& f = NewForm();
    // A plain file takes the place of a parent folder, so creating the destination under it must
    // fail.
    QFile in(tmp_.path() + "/in-the-way");
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.close();
    f.Edit1->setText(tmp_.path());
    f.Edit2->setText(tmp_.path() + "/in-the-way/no/parent");
    BoxSeen seen;
    WhenModal([&](QWidget* w) { AnswerBox(w, &seen); });
    f.Button3->click();
    // The box keeps its fixed text; the folder and the reason are the
    // command line's to name.
    QCOMPARE(seen.text, U("ディレクトリの作成に失敗しました。"));
    // The failed creation leaves the blocking file untouched.
    QVERIFY(QFileInfo(tmp_.path() + "/in-the-way").isFile());
  }

  void missingParentsOfTheDestinationAreCreated() {
    TForm1& f = NewForm();
    QDir(tmp_.path()).mkpath("src");
    QFile file(tmp_.path() + "/src/a.gif");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    f.Edit1->setText(tmp_.path() + "/src");
    // Two levels of the destination are missing, and both are created.
    f.Edit2->setText(tmp_.path() + "/Desktop/kept 2026-01-01");
    f.Button3->click();
    QTRY_VERIFY(QFile::exists(tmp_.path() + "/Desktop/kept 2026-01-01/a.gif"));
    QCOMPARE(f.Label11->text(), U("コピーを終了しました。"));
  }

  void theChooserOpensAboveTheDefaultDestinationUntilTheFirstRunMakesIt() {
    // A home without a desktop folder: the default destination lies in a
    // folder that does not exist yet.
    const QByteArray savedHome = qgetenv("HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME");
    // HOME and XDG_CONFIG_HOME point at an empty folder, so the default destination lies under a
    // desktop folder that does not exist.
    QVERIFY(QDir().mkpath(tmp_.path() + "/home-without-desktop"));
    const QString home = Canonical(tmp_.path() + "/home-without-desktop");
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    TForm1& f = NewForm();
    const QString destination = f.Edit2->text();
    QVERIFY2(destination.startsWith(home + "/"), qPrintable(destination));
    QVERIFY(!QFileInfo::exists(destination));
    QWidget* first = nullptr;
    QString shownAt;
    // The first modal widget is recorded. If it is the chooser, its folder is noted and CANCEL is
    // pressed; otherwise it is an error box, which is answered, and then the chooser that follows
    // is cancelled.
    auto open = [&] {
      first = nullptr;
      WhenModal([&](QWidget* w) {
        first = w;
        if (w == Form2) {
          shownAt = Form2->DirectoryListBox1->Directory();
          Form2->Button2->click();
          return;
        }
        AnswerBox(w, nullptr);
        WhenModal([&](QWidget*) { Form2->Button2->click(); });
      });
      f.Button2->click();
    };
    open();
    QCOMPARE(first, static_cast<QWidget*>(Form2));
    // With the destination's parent missing, the chooser opens at the home folder, and cancelling
    // keeps the edit's text.
    QCOMPARE(shownAt, home);
    QCOMPARE(f.Edit2->text(), destination);
    // Once the folder is there, the chooser opens at it.
    QVERIFY(QDir().mkpath(destination));
    open();
    QCOMPARE(first, static_cast<QWidget*>(Form2));
    QCOMPARE(shownAt, destination);
    // Any other missing folder meets the chooser's error, as designed.
    f.Edit2->setText(home + "/no/such/folder");
    open();
    QVERIFY(first != static_cast<QWidget*>(Form2));
    qputenv("HOME", savedHome);
    if (savedConfig.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", savedConfig);
  }

  void aLeadingTildeInThePathEditsIsTheHomeFolder() {
    TForm1& f = NewForm();
    // The home folder is the test's own, so that the run writes nowhere else.
    const QByteArray savedHome = qgetenv("HOME");
    // HOME points at the temporary folder, so "~/kept" resolves inside it.
    qputenv("HOME", QFile::encodeName(tmp_.path()));
    QDir(tmp_.path()).mkpath("cache");
    QFile file(tmp_.path() + "/cache/b.gif");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("b");
    file.close();
    f.Edit1->setText("~/cache");
    f.Edit2->setText("~/kept");
    // Ops().Text gives the engine the expanded path, while the edit keeps showing "~".
    QCOMPARE(f.Ops().Text(qv::Control::Edit1), (tmp_.path() + "/cache").toStdString());
    f.Button3->click();
    QTRY_VERIFY(QFile::exists(tmp_.path() + "/kept/b.gif"));
    // The edit itself keeps the user's text.
    QCOMPARE(f.Edit2->text(), QStringLiteral("~/kept"));
    qputenv("HOME", savedHome);
  }

  void failureOfARunShowsTheErrorBoxAndTheWindowStaysUsable() {
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/err/src";
    WriteFile(src + "/a.jpg", "a");
    f.Edit1->setText(src);
    f.Edit2->setText(tmp_.path() + "/err/dst");
    // CheckBox2 stays unticked, yet the run still reads Edit3, so a size text that is not a number
    // fails the run even with the filter off.
    f.Edit3->setText("12x");
    BoxSeen seen;
    WhenModal([&](QWidget* w) { AnswerBox(w, &seen); });
    f.Button3->click();
    // A failure is shown in the box named ErrorBox with the Critical icon; the plain message boxes
    // elsewhere have no icon.
    QCOMPARE(seen.objectName, QStringLiteral("ErrorBox"));
    QCOMPARE(seen.icon, int(QMessageBox::Critical));
    QCOMPARE(seen.text, U("'12x' は整数ではありません."));
    QCOMPARE(seen.title, ApplicationTitle());
    QCOMPARE(seen.buttons, QStringList{"OK"});
    QCOMPARE(f.Label11->text(), U("コピーを終了しました。"));
    QVERIFY(f.Button3->isEnabled());
    QVERIFY(!f.Running());
    // The next run works.
    f.Edit3->setText("18000");
    f.Button3->click();
    QCOMPARE(Count(f.Label10), 1);
  }

  void failureEscapingAnyEventIsShownInTheErrorBox() {
    FailingReceiver receiver;
    BoxSeen seen;
    WhenModal([&](QWidget* w) { AnswerBox(w, &seen); });
    // The event is posted, not sent, so it is delivered by the event loop that QTRY_COMPARE runs;
    // no window is needed for the box to appear.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QTRY_COMPARE(seen.text, U("受信に失敗."));
    QCOMPARE(seen.icon, int(QMessageBox::Critical));
  }

  void countersAndProgressChangeDuringARun() {
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/live/src";
    // 40 folders of 50 files give 2000 files. CheckBox1 is unticked, so every file is copied
    // without the content comparison.
    MakeTree(src, 40, 50);
    f.Edit1->setText(src);
    f.Edit2->setText(tmp_.path() + "/live/dst");
    f.CheckBox1->setChecked(false);
    std::set<int> seenCounts;
    QStringList seenFolders;
    DuringRun(f, [&] {
      seenCounts.insert(Count(f.Label9));
      // A folder caption is appended only when it differs from the last one recorded, so the list
      // holds each change once.
      if (seenFolders.isEmpty() || seenFolders.last() != f.Label11->text())
        seenFolders << f.Label11->text();
      return false;
    });
    f.Button3->click();
    QCOMPARE(Count(f.Label9), 2000);
    QCOMPARE(Count(f.Label10), 2000);
    int between = 0;
    // At least one count strictly between 0 and 2000 must have been on show, proving that the
    // counter is painted while the run is going on.
    for (int c : seenCounts) between += (c > 0 && c < 2000);
    QVERIFY2(between >= 1, "no counter value was on show during the run");
    bool folderShown = false;
    for (const QString& s : seenFolders) folderShown |= s.startsWith(Canonical(src) + "/d");
    QVERIFY(folderShown);
  }

  void stopPressedDuringARunEndsIt() {
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/stop/src";
    // 3000 files; Stop is clicked at the first tick that shows a count and has Button4 enabled. A
    // final count below 3000 shows the run ended early.
    MakeTree(src, 60, 50);
    f.Edit1->setText(src);
    f.Edit2->setText(tmp_.path() + "/stop/dst");
    f.CheckBox1->setChecked(false);
    int atPress = -1;
    DuringRun(f, [&] {
      if (Count(f.Label9) == 0 || !f.Button4->isEnabled()) return false;
      atPress = Count(f.Label9);
      QTest::mouseClick(f.Button4, Qt::LeftButton);
      return true;
    });
    f.Button3->click();
    QVERIFY(atPress > 0);
    QVERIFY2(Count(f.Label9) < 3000, qPrintable(f.Label9->text()));
    // One click gives exactly one stop request, and no input is left held after the run.
    QCOMPARE(f.Engine().StopRequested, 1u);
    QVERIFY(!f.Button4->isEnabled());
    QCOMPARE(f.Label11->text(), U("コピーを終了しました。"));
    QCOMPARE(f.HeldInputCount(), size_t(0));
  }

  void inputDuringARunIsHeldBackAndDeliveredAfterIt() {
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/held/src";
    const QString dst = tmp_.path() + "/held/dst";
    // 20 by 20 gives 400 files; the cursor is put at the end so the held "2" is appended.
    MakeTree(src, 20, 20);
    f.Edit1->setText(src);
    f.Edit2->setText(dst);
    f.Edit2->setCursorPosition(f.Edit2->text().size());
    f.CheckBox1->setChecked(false);
    QString editDuringRun;
    bool tickedDuringRun = true;
    size_t heldDuringRun = 0;
    DuringRun(f, [&] {
      // Typing into the destination edit, then a click on the enabled size
      // filter box.
      QTest::keyClicks(f.Edit2, "2");
      QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
      editDuringRun = f.Edit2->text();
      tickedDuringRun = f.CheckBox2->isChecked();
      heldDuringRun = f.HeldInputCount();
      return true;
    });
    f.Button3->click();
    QCOMPARE(editDuringRun, dst);
    QVERIFY(!tickedDuringRun);
    // Four held events: the key press and release of "2", and the mouse press and release on
    // CheckBox2.
    QCOMPARE(heldDuringRun, size_t(4));
    // Every file went to the folder that the edit named when the run began.
    QCOMPARE(QDir(dst).entryList(QDir::Files).size(), 400);
    // Afterwards the typing arrives in the edit and the click ticks the box,
    // whose handler enables the size edit.
    QTRY_COMPARE(f.Edit2->text(), dst + "2");
    QTRY_VERIFY(f.CheckBox2->isChecked());
    QVERIFY(f.Edit3->isEnabled());
  }

  void clickOnAControlDisabledDuringARunIsDropped_data() {
    QTest::addColumn<QString>("control");
    QTest::newRow("the greyed run button") << "Button3";
    QTest::newRow("the disabled size edit") << "Edit3";
    QTest::newRow("the disabled date picker") << "DateTimePicker1";
  }

  void clickOnAControlDisabledDuringARunIsDropped() {
    QFETCH(QString, control);
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/greyed/src";
    const QString dst = tmp_.path() + "/greyed/dst";
    // Every row uses the same folder, so it is cleared first, and the file count of 400 is not
    // inflated by an earlier row.
    QDir(tmp_.path() + "/greyed").removeRecursively();
    MakeTree(src, 20, 20);
    f.Edit1->setText(src);
    f.Edit2->setText(dst);
    f.CheckBox1->setChecked(false);
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    auto* target = f.findChild<QWidget*>(control);
    QVERIFY(target);
    int runs = 0;
    // Counts the run button's clicked signals, so a replayed click would show up as a second run.
    connect(f.Button3, &QPushButton::clicked, this, [&] { ++runs; });
    bool disabledAtClick = false;
    size_t heldAfterClick = 99;
    DuringRun(f, [&] {
      // Button3 is greyed by the run; Edit3 and the picker are disabled because their boxes are
      // unticked.
      disabledAtClick = !target->isEnabled();
      QTest::mouseClick(target, Qt::LeftButton);
      QTest::mouseDClick(target, Qt::LeftButton);
      heldAfterClick = f.HeldInputCount();
      return true;
    });
    QTest::mouseClick(f.Button3, Qt::LeftButton);
    QVERIFY(disabledAtClick);
    // Clicks and double clicks on a disabled control are not held, so nothing is left to play
    // back.
    QCOMPARE(heldAfterClick, size_t(0));
    QVERIFY(!f.Running());
    // Nothing is played back: no second run (which would copy every file
    // again under numbered names), no focus in the control.
    QTest::qWait(50);
    QCOMPARE(runs, 1);
    QCOMPARE(QDir(dst).entryList(QDir::Files).size(), 400);
    QCOMPARE(QApplication::focusWidget(), f.Button3);
  }

  void doubleClickOnTheRunButtonGivesOneRun_data() {
    QTest::addColumn<int>("folders");
    QTest::addColumn<bool>("secondClickDuringTheRun");
    QTest::newRow("second click after a short run") << 1 << false;
    QTest::newRow("second click during a long run") << 20 << true;
  }

  void doubleClickOnTheRunButtonGivesOneRun() {
    QFETCH(int, folders);
    QFETCH(bool, secondClickDuringTheRun);
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/double/src";
    const QString dst = tmp_.path() + "/double/dst";
    QDir(tmp_.path() + "/double").removeRecursively();
    MakeTree(src, folders, 20);
    // 1 folder gives 20 files and 20 folders give 400, so the first row's run ends before the
    // second click and the second row's does not.
    const int files = folders * 20;
    f.Edit1->setText(src);
    f.Edit2->setText(dst);
    f.CheckBox1->setChecked(false);
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QWindow* window = f.windowHandle();
    // The form is a top-level window, so Button3's centre in form coordinates is also its position
    // in the window.
    const QPoint at = f.Button3->geometry().center();
    int runs = 0;
    connect(f.Button3, &QPushButton::clicked, this, [&] { ++runs; });
    bool during = false;
    if (secondClickDuringTheRun) {
      // The first click starts the run; the window system's double click
      // comes while the run is under way.
      DuringRun(f, [&] {
        if (Count(f.Label9) == 0) return false;
        during = true;
        QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, at);
        return true;
      });
      QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
      QVERIFY(during);
    } else {
      // Press, release, press (with the double click), release, as the
      // window system delivers them: the first release starts the run,
      // which is over before the second press comes.
      QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, at);
    }
    QTest::qWait(50);
    QCOMPARE(runs, 1);
    QCOMPARE(QDir(dst).entryList(QDir::Files).size(), files);
    // A click of its own later on starts the next run, which copies every
    // file again under a numbered name.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(runs, 2);
    QCOMPARE(QDir(dst).entryList(QDir::Files).size(), 2 * files);
  }

  void focusStaysOnTheRunButtonThroughARun_data() {
    QTest::addColumn<QString>("start");
    QTest::newRow("run button clicked") << "click";
    QTest::newRow("run button pressed with the space bar") << "space";
    QTest::newRow("stop button clicked during the run") << "stop";
  }

  void focusStaysOnTheRunButtonThroughARun() {
    QFETCH(QString, start);
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/focus/src";
    MakeTree(src, 20, 20);
    f.Edit1->setText(src);
    f.Edit2->setText(tmp_.path() + "/focus/dst");
    f.CheckBox1->setChecked(false);
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // Both values start as the ones the checks reject, so a test whose callback never runs fails
    // instead of passing.
    QWidget* focusDuringRun = f.Edit1;
    bool selectedDuringRun = true;
    DuringRun(f, [&] {
      if (start == "stop") {
        if (Count(f.Label9) == 0) return false;
        QTest::mouseClick(f.Button4, Qt::LeftButton);
      }
      focusDuringRun = QApplication::focusWidget();
      selectedDuringRun = f.Edit1->hasSelectedText();
      // Keys typed now go where the window system sends them: to the
      // window's focus.
      TypeIntoWindow(f, "zz");
      return true;
    });
    if (start == "space") {
      // The space row gives Button3 the focus first, since Space presses only the focused button.
      f.Button3->setFocus();
      QTest::keyClick(f.Button3, Qt::Key_Space);
    } else {
      QTest::mouseClick(f.Button3, Qt::LeftButton);
    }
    QTest::qWait(50);
    QVERIFY(!f.Running());
    QVERIFY(focusDuringRun != f.Edit1);
    QVERIFY(!selectedDuringRun);
    // After the run the focus is on Button3 and Edit1 is unchanged; "zz" went to the focus, not
    // into Edit1.
    QCOMPARE(QApplication::focusWidget(), f.Button3);
    QVERIFY(!f.Edit1->hasSelectedText());
    QCOMPARE(f.Edit1->text(), src);
    if (start == "stop") QCOMPARE(f.Engine().StopRequested, 1u);
  }

  void keysTypedDuringARunReachTheControlThatHadTheFocus() {
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/keys/src";
    const QString dst = tmp_.path() + "/keys/dst";
    MakeTree(src, 20, 20);
    // Edit1 is not set: the drop gives the source.
    QDir().mkpath(dst);
    f.Edit2->setText(dst);
    f.CheckBox1->setChecked(false);
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // The user is typing in the destination edit when a drop starts a run.
    f.Edit2->setFocus();
    f.Edit2->setCursorPosition(f.Edit2->text().size());
    QString duringRun;
    DuringRun(f, [&] {
      TypeIntoWindow(f, "/x");
      duringRun = f.Edit2->text();
      return true;
    });
    Drop(f, {src});
    // The run starts after Drop returns, so the count is awaited with QTRY.
    QTRY_COMPARE(Count(f.Label9), 400);
    QCOMPARE(duringRun, dst);
    // The held "/x" reaches Edit2 after the run, and the focus stays on it.
    QTRY_COMPARE(f.Edit2->text(), dst + "/x");
    QCOMPARE(QApplication::focusWidget(), f.Edit2);
  }

  void closingDuringARunStopsItAndClosesTheWindowAfterIt() {
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/close/src";
    MakeTree(src, 20, 20);
    f.Edit1->setText(src);
    f.Edit2->setText(tmp_.path() + "/close/dst");
    f.CheckBox1->setChecked(false);
    f.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    bool visibleAfterClose = false;
    bool stopDisabledAfterClose = false;
    DuringRun(f, [&] {
      if (Count(f.Label9) == 0) return false;
      // Twice, as an impatient user would: one stop, one close.
      f.close();
      f.close();
      visibleAfterClose = f.isVisible();
      stopDisabledAfterClose = !f.Button4->isEnabled();
      return true;
    });
    f.Button3->click();
    // The window stays visible and Stop is greyed until the run ends, and it hides afterwards.
    QVERIFY(visibleAfterClose);
    QVERIFY(stopDisabledAfterClose);
    QCOMPARE(f.Engine().StopRequested, 1u);
    QVERIFY2(Count(f.Label9) < 400, qPrintable(f.Label9->text()));
    QCOMPARE(f.Label11->text(), U("コピーを終了しました。"));
    QTRY_VERIFY(!f.isVisible());
  }

  void dropOfTwoFoldersWalksBothInOneRun() {
    TForm1& f = NewForm();
    const QString a = tmp_.path() + "/drop/a";
    const QString b = tmp_.path() + "/drop/b";
    const QString dst = tmp_.path() + "/drop/dst";
    QDir().mkpath(dst);
    WriteFile(a + "/x.jpg", "same bytes");
    WriteFile(b + "/y.jpg", "same bytes");
    WriteFile(b + "/z.gif", "other bytes");
    WriteFile(b + "/w.doc", "skipped");
    f.Edit2->setText(dst);
    // A path that cannot exist is put in Edit1, so any read of it by the drop's run would fail it.
    f.Edit1->setText(QStringLiteral("/the source edit is not read by a drop"));
    Drop(f, {a, b});
    // The run begins once the drop is over.
    QCOMPARE(Count(f.Label9), 0);
    // x.jpg and y.jpg share content, so y counts in Label12 and is not copied; z.gif is copied;
    // w.doc is skipped and listed as ".doc".
    QTRY_COMPARE(Count(f.Label9), 4);
    QCOMPARE(Count(f.Label10), 2);
    QCOMPARE(Count(f.Label12), 1);
    QCOMPARE(f.Memo2->toPlainText(), QStringLiteral(".doc"));
    // After a drop's run, Label11 keeps the last folder walked and Button4 stays enabled, unlike
    // the end of a run-button run.
    QCOMPARE(f.Label11->text(), Canonical(b));
    QVERIFY(f.Button3->isEnabled());
    QVERIFY(f.Button4->isEnabled());
    QVERIFY(QFile::exists(dst + "/x.jpg"));
    QVERIFY(QFile::exists(dst + "/z.gif"));
    QVERIFY(!QFile::exists(dst + "/y.jpg"));
  }

  void dropDuringARunIsCarriedOutAfterIt() {
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/dropheld/src";
    const QString extra = tmp_.path() + "/dropheld/extra";
    const QString dst = tmp_.path() + "/dropheld/dst";
    MakeTree(src, 10, 10);
    WriteFile(extra + "/only.gif", "dropped");
    f.Edit1->setText(src);
    f.Edit2->setText(dst);
    f.CheckBox1->setChecked(false);
    int labelAtDrop = -1;
    DuringRun(f, [&] {
      // Dropped during the run, the extra folder is not walked inside it; its file appears only
      // after the run, in a run of its own that resets the count to 1.
      Drop(f, {extra});
      labelAtDrop = Count(f.Label9);
      return true;
    });
    f.Button3->click();
    QCOMPARE(Count(f.Label9), 100);
    QVERIFY(labelAtDrop < 100);
    QVERIFY(!QFile::exists(dst + "/only.gif"));
    // The drop's own run comes after, with its own reset.
    QTRY_VERIFY(QFile::exists(dst + "/only.gif"));
    QCOMPARE(Count(f.Label9), 1);
  }

  // A run, from the run button or a drop, whose copies failed ends with one
  // message that counts them, once the counters and the end steps are done.
  void runWithFailedCopiesEndsWithTheFailureMessage_data() {
    QTest::addColumn<bool>("drop");
    QTest::newRow("run button") << false;
    QTest::newRow("drop") << true;
  }
  void runWithFailedCopiesEndsWithTheFailureMessage() {
    QFETCH(bool, drop);
    TForm1& f = NewForm();
    // Each row gets its own folder under its data tag, so the two rows never share files.
    const QString root = tmp_.path() + "/failed/" + QTest::currentDataTag();
    const QString src = root + "/src";
    const QString dst = root + "/dst";
    WriteFile(src + "/a.jpg", "picture a");
    WriteFile(src + "/sub/busy.gif", "held by another program");
    WriteFile(src + "/busy.jpg", "held as well");
    // Another program holds two of the files open: their copies fail.
    QFile held1(src + "/sub/busy.gif"), held2(src + "/busy.jpg");
    QVERIFY(held1.open(QIODevice::ReadOnly) && held2.open(QIODevice::ReadOnly));
    f.Edit1->setText(src);
    f.Edit2->setText(dst);
    f.CheckBox1->setChecked(false);
    BoxSeen seen;
    QString copiedAtBox, statusAtBox;
    bool runButtonAtBox = false;
    WhenModal([&](QWidget* w) {
      // Read at the moment the box appears: Label10 already shows 3 although only a.jpg reaches
      // the destination, and Button3 is enabled again, so the box comes after the counters and the
      // end steps.
      copiedAtBox = f.Label10->text();
      statusAtBox = f.Label11->text();
      runButtonAtBox = f.Button3->isEnabled();
      AnswerBox(w, &seen);
    });
    if (drop) {
      Drop(f, {src});
      // A drop's run is queued, so the box text is awaited.
      QTRY_VERIFY(!seen.text.isEmpty());
    } else {
      f.Button3->click();
    }
    qv::RunReport want;
    want.failedCopies = 2;
    QCOMPARE(seen.text, QString::fromStdString(qv::FailureMessage(want)));
    QCOMPARE(seen.objectName, QStringLiteral("MessageBox"));
    QCOMPARE(seen.icon, int(QMessageBox::NoIcon));
    QCOMPARE(seen.buttons, QStringList{"OK"});
    QCOMPARE(seen.title, ApplicationTitle());
    QCOMPARE(copiedAtBox, QStringLiteral("3"));
    if (!drop) QCOMPARE(statusAtBox, U("コピーを終了しました。"));
    QVERIFY(runButtonAtBox);
    QCOMPARE(QDir(dst).entryList(QDir::Files), QStringList{"a.jpg"});
  }

  void runWithoutFailuresShowsNoMessage() {
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/clean/src";
    WriteFile(src + "/a.jpg", "picture a");
    f.Edit1->setText(src);
    f.Edit2->setText(tmp_.path() + "/clean/dst");
    // Any box that opens is answered and noted; the watch ends with the
    // test, so that it cannot take another test's box.
    bool boxShown = false;
    // Polls every 5 ms for any modal widget while the run goes on; the timer is local and stopped
    // right after the click.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        boxShown = true;
        AnswerBox(box, nullptr);
      }
    });
    watch.start();
    f.Button3->click();
    watch.stop();
    QCOMPARE(Count(f.Label10), 1);
    QVERIFY(!boxShown);
  }

  // A drop onto a destination that is missing makes it, as the run
  // button's run does, or says that it could not.
  void dropOntoAMissingDestinationCreatesItOrShowsTheMessage_data() {
    QTest::addColumn<QString>("dest");
    QTest::addColumn<bool>("made");
    QTest::newRow("missing, in an existing parent") << QStringLiteral("dropdst/new") << true;
    QTest::newRow("its parent missing too") << QStringLiteral("dropdst/no/such") << true;
    QTest::newRow("a file in its parent's place") << QStringLiteral("dropdst/in-the-way/such") << false;
  }
  void dropOntoAMissingDestinationCreatesItOrShowsTheMessage() {
    QFETCH(QString, dest);
    QFETCH(bool, made);
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/dropdst/src";
    WriteFile(src + "/x.jpg", "dropped");
    // Written in every row; only the third row's destination goes under it.
    WriteFile(tmp_.path() + "/dropdst/in-the-way", "a file");
    const QString dst = tmp_.path() + "/" + dest;
    f.Edit2->setText(dst);
    BoxSeen seen;
    WhenModal([&](QWidget* w) { AnswerBox(w, &seen); });
    Drop(f, {src});
    // Waits until either the file is counted or a box text is noted, whichever the row leads to,
    // then waits for the run to end.
    QTRY_COMPARE(Count(f.Label9) + int(!seen.text.isEmpty()), 1);
    QTRY_VERIFY(!f.Running());
    if (made) {
      QCOMPARE(seen.text, QString());
      QCOMPARE(Count(f.Label10), 1);
      QVERIFY(QFile::exists(dst + "/x.jpg"));
    } else {
      QCOMPARE(seen.text, U("ディレクトリの作成に失敗しました。"));
      QCOMPARE(Count(f.Label9), 0);
      // When creation fails, the blocking file stays a file and nothing is counted.
      QVERIFY(QFileInfo(tmp_.path() + "/dropdst/in-the-way").isFile());
    }
    QVERIFY(f.Button3->isEnabled());
  }

  // What a drag source hands over is a list of addresses; each file address
  // of this machine gives the bytes of its path, escapes decoded whatever
  // they decode to.
  void droppedPathsAreTheBytesOfTheFileAddresses_data() {
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QList<QByteArray>>("paths");
    QTest::newRow("a name that is no UTF-8")
        << QByteArray("file:///tmp/x%FF.jpg\r\n") << QList<QByteArray>{"/tmp/x\xFF.jpg"};
    QTest::newRow("escaped blank, percent and UTF-8")
        << QByteArray("file:///tmp/a%20b%25/%E6%97%A5.jpg\r\n")
        << QList<QByteArray>{"/tmp/a b%/\xE6\x97\xA5.jpg"};
    // Comment lines and blank lines are skipped; "localhost", the short "file:/" form and an
    // upper-case scheme all count as this machine; a last line without a break is still read.
    QTest::newRow("comments, blank lines, hosts of this machine, no final break")
        << QByteArray(
               "# dragged\r\nfile://localhost/tmp/one\r\n\r\nfile:/tmp/two\r\n"
               "FILE:///tmp/three")
        << QList<QByteArray>{"/tmp/one", "/tmp/two", "/tmp/three"};
    // A remote host, another scheme and a path whose escapes decode to a NUL byte each drop their
    // line entirely; only /tmp/e is left.
    QTest::newRow("another machine, another scheme, a NUL")
        << QByteArray(
               "file://elsewhere.example/tmp/a\r\nhttps://example.com/b.jpg\r\n"
               "file:///tmp/c%00d\r\nfile:///tmp/e\r\n")
        << QList<QByteArray>{"/tmp/e"};
    // An escaped # and ? stay in the path, while the unescaped query and fragment are removed.
    QTest::newRow("a query and a fragment are no part of the path")
        << QByteArray("file:///tmp/f%23g%3F.jpg?q=1#frag\r\n") << QList<QByteArray>{"/tmp/f#g?.jpg"};
  }
  void droppedPathsAreTheBytesOfTheFileAddresses() {
    QFETCH(QByteArray, list);
    QFETCH(QList<QByteArray>, paths);
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), list);
    QList<QByteArray> got;
    // DroppedPaths gives each path as bytes in a std::string, with no text encoding applied.
    for (const std::string& p : DroppedPaths(&data)) got << QByteArray::fromStdString(p);
    QCOMPARE(got, paths);
  }

  // A file and a folder whose names are not UTF-8, dropped as a file manager
  // drops them, are copied under their own names.
  void dropOfNamesThatAreNotUtf8CopiesThem() {
    TForm1& f = NewForm();
    // The root is taken as bytes with QFile::encodeName, so the raw name bytes can be appended.
    const QByteArray root = QFile::encodeName(tmp_.path()) + "/rawdrop";
    QVERIFY(QDir().mkpath(tmp_.path() + "/rawdrop/dst"));
    const QByteArray folder = root + "/d\xFE";
    // ::mkdir is used because QDir cannot name a folder whose name is not UTF-8.
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    WriteRawFile(folder + "/in\xFD.gif", "in the folder");
    WriteRawFile(root + "/x\xFF.jpg", "the file");
    f.Edit2->setText(tmp_.path() + "/rawdrop/dst");
    // The percent-encoded file address of the temporary folder, to which the escaped raw names are
    // appended.
    const QByteArray base = QUrl::fromLocalFile(tmp_.path()).toEncoded();
    DropUriList(f, base + "/rawdrop/x%FF.jpg\r\n" + base + "/rawdrop/d%FE\r\n");
    // Two copies, the loose file and the one inside the folder; the listing shows both directly in
    // dst.
    QTRY_COMPARE(Count(f.Label10), 2);
    QTRY_VERIFY(!f.Running());
    QCOMPARE(Count(f.Label9), 2);
    QCOMPARE(RawNames(root + "/dst"), (QList<QByteArray>{"in\xFD.gif", "x\xFF.jpg"}));
  }

  // A path pasted or set with the break of its line keeps only what comes
  // before the break, in what the edit shows and in what the run uses.
  void singleLineEditsEndAtTheFirstLineBreak_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("added");
    QTest::newRow("Edit2, pasted with LF") << "Edit2" << true << QStringLiteral("\n");
    QTest::newRow("Edit2, pasted with CR LF and more") << "Edit2" << true << QStringLiteral("\r\nmore");
    QTest::newRow("Edit2, set with LF") << "Edit2" << false << QStringLiteral("\n");
    // U+2029 is a paragraph separator and counts as a line break too.
    QTest::newRow("Edit2, set with a paragraph separator")
        << "Edit2" << false << QStringLiteral("\u2029x");
    QTest::newRow("Edit1, pasted with LF") << "Edit1" << true << QStringLiteral("\n");
    QTest::newRow("Edit1, set with CR") << "Edit1" << false << QStringLiteral("\rx");
  }
  void singleLineEditsEndAtTheFirstLineBreak() {
    QFETCH(QString, edit);
    QFETCH(bool, paste);
    QFETCH(QString, added);
    TForm1& f = NewForm();
    // Each row has its own folder, so the folder listing at the end holds only that row's two
    // folders.
    const QString root = tmp_.path() + "/pasted/" + QTest::currentDataTag();
    const QString src = root + "/src";
    const QString dst = root + "/kept";
    WriteFile(src + "/a.jpg", "picture a");
    QLineEdit* target = edit == "Edit1" ? f.Edit1 : f.Edit2;
    const QString text = edit == "Edit1" ? src : dst;
    f.Edit1->setText(src);
    f.Edit2->setText(dst);
    if (paste) {
      QApplication::clipboard()->setText(text + added);
      // The pasted text replaces the whole edit, so the kept text is exactly the part before the
      // break.
      target->selectAll();
      target->paste();
    } else {
      target->setText(text + added);
    }
    QCOMPARE(target->text(), text);
    QCOMPARE(target->displayText(), text);
    f.Button3->click();
    QCOMPARE(Count(f.Label10), 1);
    QVERIFY(QFile::exists(dst + "/a.jpg"));
    // Only kept and src exist, so the run made no folder whose name holds the break or the text
    // after it.
    QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"kept", "src"}));
  }

  void memoLinesFollowEditsBetweenRuns() {
    TForm1& f = NewForm();
    qv::WindowOps& ops = f.Ops();
    QCOMPARE(ops.LineCount(qv::Control::Memo1), 40);
    // A final break adds no line, while an empty line in the middle counts: three lines, with
    // index 1 empty.
    f.Memo1->setPlainText(".PNG\n\n.WEBP\n");
    QCOMPARE(ops.LineCount(qv::Control::Memo1), 3);
    QCOMPARE(ops.Line(qv::Control::Memo1, 1), std::string());
    QCOMPARE(ops.Line(qv::Control::Memo1, 2), std::string(".WEBP"));
    // Appending after a text that ends in a line break, and after one that
    // does not.
    f.Memo2->setPlainText(".a\n");
    // After ".a\n" the new line follows the existing break and no empty line is added in between.
    ops.AppendLine(qv::Control::Memo2, ".b");
    QCOMPARE(f.Memo2->toPlainText(), QStringLiteral(".a\n.b"));
    ops.AppendLine(qv::Control::Memo2, ".c");
    QCOMPARE(ops.LineCount(qv::Control::Memo2), 3);
    QCOMPARE(ops.Line(qv::Control::Memo2, 2), std::string(".c"));
    ops.ClearLines(qv::Control::Memo2);
    QCOMPARE(ops.LineCount(qv::Control::Memo2), 0);
    QVERIFY(f.Memo2->toPlainText().isEmpty());
    // A caption set outside a run reaches its label at once, sized to it.
    ops.SetCaption(qv::Control::Label11, "/some/folder/being/walked");
    QCOMPARE(f.Label11->text(), QStringLiteral("/some/folder/being/walked"));
    QCOMPARE(f.Label11->size(), f.Label11->sizeHint());
  }

  // A label paint during a run waits a frame at least, fifty times the last
  // paint's cost when that is longer, and never more than a quarter second.
  void labelPaintsWaitInProportionToWhatTheLastCost_data() {
    QTest::addColumn<int>("frameUs");
    QTest::addColumn<int>("paintUs");
    QTest::addColumn<int>("waitUs");
    QTest::newRow("a cheap paint waits a frame") << 16667 << 100 << 16667;
    QTest::newRow("a 1 ms paint waits 50 ms") << 16667 << 1000 << 50000;
    QTest::newRow("a 9 ms paint waits a quarter second") << 16667 << 9000 << 250000;
    QTest::newRow("a slow screen's frame is kept") << 500000 << 100 << 500000;
  }

  void labelPaintsWaitInProportionToWhatTheLastCost() {
    QFETCH(int, frameUs);
    QFETCH(int, paintUs);
    QFETCH(int, waitUs);
    using std::chrono::microseconds;
    // The paint-cost terms in the rows fit: wait = max(frame, min(50 × paint, 250 ms)). For
    // example, 9 ms × 50 = 450 ms is capped at 250 ms, and a 500 ms frame exceeds the cap and is
    // kept.
    qv::ui::PaintPacing pacing{microseconds(frameUs)};
    // The start is one hour after the clock's zero, so time_point values near the epoch play no
    // part.
    const auto began = qv::ui::PaintPacing::Clock::time_point{} + std::chrono::hours(1);
    QVERIFY(pacing.Due(began));
    const auto ended = began + microseconds(paintUs);
    pacing.Painted(began, ended);
    QCOMPARE(std::chrono::duration_cast<microseconds>(pacing.Wait()).count(), waitUs);
    // The wait is measured from the end of the paint: one microsecond earlier is not yet due.
    QVERIFY(!pacing.Due(ended + microseconds(waitUs - 1)));
    QVERIFY(pacing.Due(ended + microseconds(waitUs)));
  }

  void emptyLineInTheSkippedListIsSeen_data() {
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QString>("text");
    // "\n" alone is one empty line, even though the text document holds two blocks; a final break
    // does not count as a line.
    QTest::newRow("empty line alone") << QStringList{""} << "\n";
    QTest::newRow("empty line first") << QStringList{"", ".txt"} << "\n.txt";
    QTest::newRow("empty line first, two after") << QStringList{"", ".txt", ".doc"} << "\n.txt\n.doc";
    QTest::newRow("empty line last") << QStringList{".a", ""} << ".a\n\n";
    QTest::newRow("empty line between") << QStringList{".a", "", ".b"} << ".a\n\n.b";
    QTest::newRow("two empty lines") << QStringList{"", ""} << "\n\n";
  }

  void emptyLineInTheSkippedListIsSeen() {
    QFETCH(QStringList, appended);
    QFETCH(QString, text);
    TForm1& f = NewForm();
    qv::WindowOps& ops = f.Ops();
    // Lines are added one at a time through the engine's view, empty ones included.
    for (const QString& line : appended) ops.AppendLine(qv::Control::Memo2, line.toStdString());
    QCOMPARE(f.Memo2->toPlainText(), text);
    // Each appended line is a line of the list on the screen, in its order
    // and on its own.
    QTextDocument* doc = f.Memo2->document();
    for (int i = 0; i < appended.size(); ++i) QCOMPARE(doc->findBlockByNumber(i).text(), appended[i]);
    // The engine reads the same lines back, also once the list has been
    // read again from its text.
    f.Memo2->setPlainText(f.Memo2->toPlainText());
    QCOMPARE(ops.LineCount(qv::Control::Memo2), int(appended.size()));
    for (int i = 0; i < appended.size(); ++i)
      QCOMPARE(QString::fromStdString(ops.Line(qv::Control::Memo2, i)), appended[i]);
  }

  void runListsAFileWithoutExtensionAsAnEmptyLine() {
    TForm1& f = NewForm();
    const QString src = tmp_.path() + "/noext/src";
    WriteFile(src + "/README", "no extension");
    WriteFile(src + "/sub/notes.txt", "text");
    f.Edit1->setText(src);
    f.Edit2->setText(tmp_.path() + "/noext/dst");
    f.Button3->click();
    QCOMPARE(Count(f.Label9), 2);
    // README has no extension and is listed as an empty line; contains() is used because the walk
    // order of the two files is not fixed.
    QCOMPARE(f.Ops().LineCount(qv::Control::Memo2), 2);
    QStringList lines = f.Memo2->toPlainText().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.contains(QString()));
    QVERIFY(lines.contains(QStringLiteral(".txt")));
  }

  void placedFrame_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<bool>("resizable");
    QTest::addColumn<QRect>("placed");
    // Centred, with halves rounded down: (800 - 199) / 2 = 300.5 gives x 300, and (600 - 444) / 2
    // = 78.
    QTest::newRow("centred") << QRect(0, 0, 800, 600) << QSize(199, 444) << true
                             << QRect(300, 78, 199, 444);
    // Centring is within the available area: x (800 - 570) / 2 = 115, and y 40 + (560 - 300) / 2 =
    // 170.
    QTest::newRow("centred below a panel")
        << QRect(0, 40, 800, 560) << QSize(570, 300) << false << QRect(115, 170, 570, 300);
    QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QSize(199, 444) << true
                                   << QRect(2460, 290, 199, 444);
    // A resizable frame taller than the screen is cut to the screen's 300 pixels at its top, and
    // still centred across: x 100.
    QTest::newRow("chooser higher than the screen")
        << QRect(0, 0, 400, 300) << QSize(199, 444) << true << QRect(100, 0, 199, 300);
    QTest::newRow("chooser larger than the screen below a panel")
        << QRect(0, 20, 150, 380) << QSize(199, 444) << true << QRect(0, 20, 150, 380);
    // A fixed window is never shrunk; when too large it is put at the available area's top-left
    // corner.
    QTest::newRow("fixed window wider and higher than the screen")
        << QRect(0, 20, 400, 280) << QSize(574, 298) << false << QRect(0, 20, 574, 298);
    // Only the overflowing axis goes to the edge: x 0, while y is centred as (600 - 298) / 2 =
    // 151.
    QTest::newRow("fixed window only wider")
        << QRect(0, 0, 400, 600) << QSize(574, 298) << false << QRect(0, 151, 574, 298);
  }

  void placedFrame() {
    QFETCH(QRect, available);
    QFETCH(QSize, outer);
    QFETCH(bool, resizable);
    QFETCH(QRect, placed);
    QCOMPARE(PlacedFrame(available, outer, resizable), placed);
  }
};

// Both UrlCatcher and this test class declare Q_OBJECT in this .cpp file, so the .moc include that
// follows must stay.
QUORVEX_UI_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
