// The folder chooser and its folder tree list: the design, the openings for
// an edit, navigation by double click and Enter, failed moves, and resizing.

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "platform/error.h"
#include "ui/qt/directory_list_box.h"
#include "ui/qt/folder_chooser.h"
#include "ui/qt/main_window.h"
#include "ui_test_support.h"

using namespace qv::ui;
using namespace qv::test;

// One fixture for all test functions; QtTest runs the private slots in declaration order, calling
// cleanup after each.
class FolderChooserTest : public QObject {
  Q_OBJECT

 private:
  // Made once for the whole run; initTestCase fills it with start, its folders b, A, c, .hidden
  // and A/inner, and a sibling folder other.
  QTemporaryDir tmp_;
  // The start folder as Canonical gives it, the form that list paths and the current folder are
  // compared against.
  QString root_;
  // The process's current folder before the first test, restored by cleanup since the chooser
  // moves the current folder.
  QString startFolder_;
  std::unique_ptr<TForm2> form_;
  std::unique_ptr<QLineEdit> edit_;

  // A chooser created with the process in `root_`, as at start-up.
  TForm2& NewChooser() {
    // Set before the form is built, since the list starts at the process's current folder, as the
    // list test checks against root_.
    QDir::setCurrent(root_);
    form_ = std::make_unique<TForm2>();
    // The global Form2 points at this form until cleanup clears it, before destroying the form, so
    // it never dangles.
    Form2 = form_.get();
    edit_ = std::make_unique<QLineEdit>();
    form_->TargetEdit = edit_.get();
    return *form_;
  }

  QStringList Captions(DirectoryListBox* list) {
    QStringList s;
    for (int i = 0; i < list->count(); ++i) s << list->item(i)->text();
    return s;
  }

  int RowOf(DirectoryListBox* list, const QString& caption) {
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->text() == caption) return i;
    return -1;
  }

  // Opens the chooser for the edit; `inside` runs while it is open and
  // closes it.
  void Open(TForm2& f, std::function<void()> inside) {
    WhenModal([inside](QWidget*) { inside(); });
    f.ShowModal();
  }

 private slots:
  void initTestCase() {
    root_ = Canonical(tmp_.path()) + "/start";
    for (const char* d : {"start/b", "start/A", "start/c", "start/.hidden", "start/A/inner", "other"})
      QDir().mkpath(tmp_.path() + "/" + d);
    startFolder_ = QDir::currentPath();
  }

  void cleanup() {
    Form2 = nullptr;
    form_.reset();
    edit_.reset();
    // SelectedFolder is written by OK, as the move test checks, and would otherwise carry into the
    // next test.
    SelectedFolder.clear();
    QDir::setCurrent(startFolder_);
  }

  void designValues() {
    TForm2& f = NewChooser();
    QCOMPARE(f.windowTitle(), QStringLiteral("ディレクトリ選択"));
    QCOMPARE(f.Button1->text(), QStringLiteral("ＯＫ"));
    QCOMPARE(f.Button2->text(), QStringLiteral("ＣＡＮＣＥＬ"));
    QVERIFY(!f.Button1->autoDefault() && !f.Button1->isDefault());
    QVERIFY(!f.Button2->autoDefault() && !f.Button2->isDefault());
    QCOMPARE(f.font().pixelSize(), 12);
    QStringList names;
    for (QObject* c : f.children())
      if (c->isWidgetType()) names << c->objectName();
    QCOMPARE(names, (QStringList{"DirectoryListBox1", "Button1", "Button2"}));
    QSize outer;
    QPoint centre, screenCentre;
    QRect list, ok, cancel;
    Open(f, [&] {
      outer = f.frameGeometry().size();
      centre = f.frameGeometry().center();
      screenCentre = f.screen()->availableGeometry().center();
      list = f.DirectoryListBox1->geometry();
      ok = f.Button1->geometry();
      cancel = f.Button2->geometry();
      f.Button2->click();
    });
    QCOMPARE(outer, QSize(199, 444));
    // Centred on the screen's available area, allowing one pixel for rounding.
    QVERIFY(qAbs(centre.x() - screenCentre.x()) <= 1);
    QVERIFY(qAbs(centre.y() - screenCentre.y()) <= 1);
    // The list keeps its distances to all four edges, the buttons to the
    // left and bottom edges.
    const QSize client = f.size();
    // The list's right margin is 5 and its bottom margin 36: 8 + (width - 13) = width - 5 and 8 +
    // (height - 44) = height - 36; the buttons end 4 above the bottom.
    QCOMPARE(list, QRect(8, 8, client.width() - 13, client.height() - 44));
    QCOMPARE(ok, QRect(8, client.height() - 29, 75, 25));
    QCOMPARE(cancel, QRect(104, client.height() - 29, 75, 25));
    QVERIFY(f.isWindow());
    // ShowModal has returned after Cancel, so the form is hidden again.
    QVERIFY(!f.isVisible());
  }

  void resizingMovesTheAnchoredControls() {
    TForm2& f = NewChooser();
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // A client of 191 by 417 gives a list of 191 - 13 = 178 by 417 - 44 = 373 and buttons at 417 -
    // 29 = 388.
    f.resize(191, 417);
    QCOMPARE(f.DirectoryListBox1->geometry(), QRect(8, 8, 178, 373));
    QCOMPARE(f.Button1->geometry(), QRect(8, 388, 75, 25));
    // At 320 by 600 the list is 307 by 556 and the buttons sit at 571, keeping their x of 8 and
    // 104.
    f.resize(320, 600);
    QCOMPARE(f.DirectoryListBox1->geometry(), QRect(8, 8, 307, 556));
    QCOMPARE(f.Button1->geometry(), QRect(8, 571, 75, 25));
    QCOMPARE(f.Button2->geometry(), QRect(104, 571, 75, 25));
  }

  void listShowsThePathTheFolderAndItsVisibleSubfolders() {
    TForm2& f = NewChooser();
    DirectoryListBox* list = f.DirectoryListBox1;
    QCOMPARE(list->Directory(), root_);
    const QStringList parts = root_.split('/', Qt::SkipEmptyParts);
    QStringList expected{"/"};
    // Nothing is marked hidden on this system: a dot-folder is listed, in
    // its sorted place.
    expected << parts << ".hidden"
             << "A"
             << "b"
             << "c";
    QCOMPARE(Captions(list), expected);
    // Row 0 is "/", so the current folder's row equals the count of parts: for /tmp/x/start the
    // parts are tmp, x and start, and the current row is 3.
    const int current = int(parts.size());
    QCOMPARE(list->currentRow(), current);
    QVERIFY(list->item(current)->isSelected());
    using Kind = DirectoryListBox::EntryKind;
    auto kind = [&](int row) {
      return Kind(list->item(row)->data(DirectoryListBox::kKindRole).toInt());
    };
    // Ancestors are Open, the current folder Current and its children Closed; the icon checks
    // below tell Open from Current and Current from Closed.
    QCOMPARE(kind(0), Kind::Open);
    QCOMPARE(kind(current), Kind::Current);
    QCOMPARE(kind(current + 1), Kind::Closed);
    QCOMPARE(list->item(current + 1)->data(DirectoryListBox::kPathRole).toString(), root_ + "/.hidden");
    QCOMPARE(list->item(current + 2)->data(DirectoryListBox::kPathRole).toString(), root_ + "/A");
    QVERIFY(!list->item(0)->icon().isNull());
    QVERIFY(list->item(0)->icon().pixmap(16).toImage() !=
            list->item(current)->icon().pixmap(16).toImage());
    QVERIFY(list->item(current)->icon().pixmap(16).toImage() !=
            list->item(current + 1)->icon().pixmap(16).toImage());
  }

  void theBrowsersCacheFoldersUnderDotFoldersCanBeReached() {
    // A home as the browsers leave it: every cache lies under a dot-folder.
    const QString home = Canonical(tmp_.path()) + "/home";
    // mkpath also makes .cache and .cache/mozilla, so .cache has one child, mozilla, and that has
    // one, firefox.
    for (const char* d : {".cache/mozilla/firefox", ".mozilla", ".var", "Desktop", "snap"})
      QDir().mkpath(home + "/" + d);
    TForm2& f = NewChooser();
    DirectoryListBox* list = f.DirectoryListBox1;
    list->SetDirectory(home);
    const QStringList parts = home.split('/', Qt::SkipEmptyParts);
    QStringList expected{"/"};
    expected << parts << ".cache"
             << ".mozilla"
             << ".var"
             << "Desktop"
             << "snap";
    QCOMPARE(Captions(list), expected);
    // Row numbers are looked up again after each opening, since the list's rows change with its
    // folder.
    list->OpenEntry(RowOf(list, ".cache"));
    list->OpenEntry(RowOf(list, "mozilla"));
    QCOMPARE(list->Directory(), home + "/.cache/mozilla");
    QCOMPARE(Captions(list).last(), QStringLiteral("firefox"));
  }

  void openingAtTheStartFolderDoesNotMoveAndOkWritesEmpty() {
    TForm2& f = NewChooser();
    QSignalSpy changes(f.DirectoryListBox1, &DirectoryListBox::Changed);
    edit_->setText(root_);
    // The text names the folder the list already shows, so no Changed signal; OK then writes an
    // empty text, as it does in the tests below whenever the list stands at the start folder.
    Open(f, [&] { f.Button1->click(); });
    QCOMPARE(changes.count(), 0);
    QCOMPARE(edit_->text(), QString());
  }

  void openingForAMissingFolderShowsTheErrorAndStaysOpen() {
    TForm2& f = NewChooser();
    edit_->setText(root_ + "/missing");
    BoxSeen seen;
    bool openAfterError = false;
    // The first modal window is the error box for the missing folder, shown before the chooser;
    // the inner callback then expects the chooser itself, still open, and closes it with OK.
    WhenModal([&](QWidget* w) {
      AnswerBox(w, &seen);
      WhenModal([&](QWidget* w2) {
        openAfterError = w2 == &f && f.isVisible();
        f.Button1->click();
      });
    });
    f.ShowModal();
    QCOMPARE(seen.objectName, QStringLiteral("ErrorBox"));
    QCOMPARE(seen.text, QStringLiteral("ファイルが見つかりません."));
    QCOMPARE(seen.icon, int(QMessageBox::Critical));
    QVERIFY(openAfterError);
    // The failed opening leaves both the list and the process's current folder at the start.
    QCOMPARE(f.DirectoryListBox1->Directory(), root_);
    QCOMPARE(QDir::currentPath(), root_);
    QCOMPARE(edit_->text(), QString());
  }

  void failedMoveThrowsAndKeepsTheFolder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // The thrown messages carry no final period, unlike the text the error box shows for the same
    // failure.
    QTest::newRow("missing") << "/no/such/folder"
                             << "ファイルが見つかりません";
    // A relative text, resolved against root_, where the test function writes FILE as a plain
    // file.
    QTest::newRow("through a file") << "FILE/x"
                                    << "パスが見つかりません";
  }

  void failedMoveThrowsAndKeepsTheFolder() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    TForm2& f = NewChooser();
    WriteFile(root_ + "/FILE", "not a folder");
    QSignalSpy changes(f.DirectoryListBox1, &DirectoryListBox::Changed);
    try {
      f.DirectoryListBox1->SetDirectory(text);
      QFAIL("the move did not fail");
    } catch (const qv::Error& e) {
      QCOMPARE(e.kind(), qv::Error::Kind::InOut);
      QCOMPARE(QString::fromStdString(e.message()), message);
    }
    // Removed before the checks, since a failing QCOMPARE returns at once and would leave the file
    // in root_ for the tests that follow.
    QFile::remove(root_ + "/FILE");
    QCOMPARE(changes.count(), 0);
    QCOMPARE(f.DirectoryListBox1->Directory(), root_);
    QCOMPARE(QDir::currentPath(), root_);
  }

  void openingForAnotherFolderMovesThereAndOkWritesItsSystemName() {
    TForm2& f = NewChooser();
    QSignalSpy changes(f.DirectoryListBox1, &DirectoryListBox::Changed);
    // The text is normalised: A/./inner/../ resolves to A, which is what OK writes, with no
    // trailing separator.
    edit_->setText(root_ + "/A/./inner/../");
    Open(f, [&] { f.Button1->click(); });
    QCOMPARE(changes.count(), 1);
    QCOMPARE(edit_->text(), root_ + "/A");
    // OK also stores the folder in the global SelectedFolder, and the move changes the process's
    // current folder.
    QCOMPARE(SelectedFolder, root_ + "/A");
    QCOMPARE(QDir::currentPath(), root_ + "/A");
    // A relative text is taken against the process's current folder.
    f.DirectoryListBox1->SetDirectory("inner");
    QCOMPARE(f.DirectoryListBox1->Directory(), root_ + "/A/inner");
    QCOMPARE(changes.count(), 2);
  }

  void emptyEditLeavesTheListWhereItWas() {
    TForm2& f = NewChooser();
    // The list is moved before the chooser opens; with an empty edit the opening keeps it at c,
    // and OK writes c.
    f.DirectoryListBox1->SetDirectory(root_ + "/c");
    edit_->setText(QString());
    QSignalSpy changes(f.DirectoryListBox1, &DirectoryListBox::Changed);
    Open(f, [&] { f.Button1->click(); });
    QCOMPARE(changes.count(), 0);
    QCOMPARE(edit_->text(), root_ + "/c");
  }

  void singleClickHighlightsWithoutMoving() {
    TForm2& f = NewChooser();
    DirectoryListBox* list = f.DirectoryListBox1;
    QSignalSpy changes(list, &DirectoryListBox::Changed);
    edit_->setText(QString());
    Open(f, [&] {
      const int row = RowOf(list, "b");
      // A single click and a Down key change only the highlight; neither moves the list or emits
      // Changed.
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                        list->visualItemRect(list->item(row)).center());
      QTest::keyClick(list, Qt::Key_Down);
      f.Button1->click();
    });
    QCOMPARE(changes.count(), 0);
    QCOMPARE(list->Directory(), root_);
    QCOMPARE(edit_->text(), QString());
  }

  void doubleClickAndEnterMoveOnceEach() {
    TForm2& f = NewChooser();
    DirectoryListBox* list = f.DirectoryListBox1;
    QSignalSpy changes(list, &DirectoryListBox::Changed);
    edit_->setText(QString());
    Open(f, [&] {
      const int row = RowOf(list, "A");
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                         list->visualItemRect(list->item(row)).center());
      QCOMPARE(list->Directory(), root_ + "/A");
      QCOMPARE(changes.count(), 1);
      // setCurrentRow highlights without moving; the Return key then opens the row.
      list->setCurrentRow(RowOf(list, "inner"));
      QTest::keyClick(list, Qt::Key_Return);
      QCOMPARE(list->Directory(), root_ + "/A/inner");
      QCOMPARE(changes.count(), 2);
      // Up to the root through its entry.
      list->setCurrentRow(0);
      QTest::keyClick(list, Qt::Key_Enter);
      f.Button1->click();
    });
    // Three moves: into A, into inner, then up to the root, which OK writes as "/".
    QCOMPARE(changes.count(), 3);
    QCOMPARE(edit_->text(), QStringLiteral("/"));
  }

  void userMoveToAVanishedFolderShowsTheErrorAndStays() {
    TForm2& f = NewChooser();
    DirectoryListBox* list = f.DirectoryListBox1;
    QDir().mkpath(root_ + "/gone");
    // Moving away and back lists start again, now with a gone row, which stays listed after the
    // folder is removed on disk.
    list->SetDirectory(root_ + "/b");
    list->SetDirectory(root_);
    QSignalSpy changes(list, &DirectoryListBox::Changed);
    QDir().rmdir(root_ + "/gone");
    BoxSeen seen;
    // No chooser is open here: the error box is the only modal window.
    WhenModal([&](QWidget* w) { AnswerBox(w, &seen); });
    list->setCurrentRow(RowOf(list, "gone"));
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(seen.text, QStringLiteral("ファイルが見つかりません."));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(list->Directory(), root_);
  }

  void cancelAfterNavigatingKeepsTheEditButNotTheFolder() {
    TForm2& f = NewChooser();
    DirectoryListBox* list = f.DirectoryListBox1;
    edit_->setText("keep me");
    // The text names no folder: the activation fails and is reported.
    BoxSeen seen;
    WhenModal([&](QWidget* w) {
      AnswerBox(w, &seen);
      // Runs when the chooser shows after the error: the list moves into c, then Cancel closes it.
      WhenModal([&](QWidget*) {
        list->OpenEntry(RowOf(list, "c"));
        f.Button2->click();
      });
    });
    f.ShowModal();
    QCOMPARE(edit_->text(), QStringLiteral("keep me"));
    QCOMPARE(list->Directory(), root_ + "/c");
    // The next opening that cannot move the list starts there; OK writes it.
    QLineEdit other;
    other.setText(QString());
    f.TargetEdit = &other;
    // An empty edit cannot move the list, so OK writes c, the folder the cancelled session left.
    Open(f, [&] { f.Button1->click(); });
    QCOMPARE(other.text(), root_ + "/c");
  }

  void closeBoxEndsTheModalWait() {
    TForm2& f = NewChooser();
    edit_->setText("unchanged");
    f.DirectoryListBox1->SetDirectory(root_ + "/b");
    WhenModal([&](QWidget* w) {
      // The text unchanged names no folder, so an error box comes first and is answered; the inner
      // callback then closes the chooser with close(), as its close box would, rather than a
      // button.
      AnswerBox(w, nullptr);
      WhenModal([&](QWidget*) { f.close(); });
    });
    f.ShowModal();
    QVERIFY(!f.isVisible());
    QCOMPARE(edit_->text(), QStringLiteral("unchanged"));
  }
};

QUORVEX_UI_TEST_MAIN(FolderChooserTest)
#include "folder_chooser_test.moc"
