/*
 * Tests for the reply's file-changes card and its helpers, in three layers. Free functions come
 * first: building the changes query, labelling and enabling the undo button by status, and turning
 * a changes result into coloured diff lines. FileChangesCardTest then drives the card against the
 * fake service from WorkspaceStateTest, covering the row limit and toggle, the row menu and row
 * clicks, undo polling, request failures and loading the preview. FileChangesUndoTest runs a whole
 * undo: the file tools write into a journal, the changes are posted, the heartbeat restores the
 * files and the card reads the receipt.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "app/core/widgets/styled_button.h"
#include "app/features/chat/view/file_changes_card.h"
#include "app/features/chat/view/file_changes_list.h"
#include "app/features/chat/view/file_changes_model.h"
#include "app/features/chat/view/file_changes_preview.h"
#include "app/features/projects/file_change_journal.h"
#include "app/features/projects/project_files.h"
#include "app/features/runs/desktop_heartbeat.h"
#include "tests/support/coro_test.h"
#include "tests/support/workspace_state_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

TEST(FileChangesModelTest, QueryAddressFormEncodesThePathAfterPatches) {
  // With no path, only patches=true is added. A path is form-encoded: a space becomes "+", a
  // backslash becomes %5C, and "&" and "=" become %26 and %3D, so they can't split the query.
  EXPECT_EQ(fileChangesQuery(QStringLiteral("/a/changes"), std::nullopt), QStringLiteral("/a/changes?patches=true"));
  EXPECT_EQ(fileChangesQuery(QStringLiteral("/a/changes"), QStringLiteral("my docs\\new file&x=1.md")),
            QStringLiteral("/a/changes?patches=true&path=my+docs%5Cnew+file%26x%3D1.md"));
  // Unlike the query form, the component encoding writes a space as %20, also encodes "/" as %2F,
  // and writes non-ASCII text as percent-encoded UTF-8 bytes.
  EXPECT_EQ(encodeUriComponent(QStringLiteral("a b/说明.md")), QStringLiteral("a%20b%2F%E8%AF%B4%E6%98%8E.md"));
  // The split falls after the last "/", so a backslash earlier in the path stays in the folder
  // part; a bare name gets an empty folder.
  EXPECT_EQ(splitChangedPath(QStringLiteral("src\\ui/main.cpp")), std::make_pair(QStringLiteral("src\\ui/"), QStringLiteral("main.cpp")));
  EXPECT_EQ(splitChangedPath(QStringLiteral("top.txt")), std::make_pair(QString(), QStringLiteral("top.txt")));
}

TEST(FileChangesModelTest, UndoButtonFollowsTheStatus) {
  struct Case {
    const char* status;
    bool completed;
    bool busy;
    const char* label;
    bool enabled;
  };
  // An empty status can be undone only when the reply is completed and not busy. Queued and done
  // are never enabled, while conflict and failed stay enabled with their own labels.
  const Case cases[] = {
      {"", true, false, "撤销", true},         {"", false, false, "撤销", false},
      {"", true, true, "撤销", false},         {"queued", true, false, "等待电脑", false},
      {"done", true, false, "已撤销", false},  {"conflict", true, false, "重试撤销", true},
      {"failed", true, false, "撤销", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(undoButtonLabel(QString::fromUtf8(c.status)), QString::fromUtf8(c.label)) << c.status;
    EXPECT_EQ(canRequestUndo(c.completed, c.busy, QString::fromUtf8(c.status)), c.enabled) << c.status;
  }
}

TEST(FileChangesModelTest, PreviewLinesStartEachPathOnItsOwnLineAndDropAnEmptyLastLine) {
  // Four shapes of patch: with file headers, without a final newline, empty, and context only.
  const Json result{{"files", Json::array({Json{{"path", "a.md"}, {"patch", "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n"}},
                                            Json{{"path", "b.md"}, {"patch", "+only"}},
                                            Json{{"path", "c.md"}, {"patch", ""}},
                                            Json{{"path", "d.md"}, {"patch", " same"}}})}};
  const std::vector<DiffLine> lines = diffPreviewLines(result);
  QString whole;
  QString gains;
  QString losses;
  for (const DiffLine& line : lines) {
    whole += line.text;
    if (line.kind == DiffLineKind::Gain) gains += line.text;
    if (line.kind == DiffLineKind::Loss) losses += line.text;
  }
  // Each path gets its own line ahead of its patch. The empty patch adds only "c.md", and the
  // trailing newline of a.md's patch leaves no empty line behind.
  EXPECT_EQ(whole, QStringLiteral("a.md\n--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\nb.md\n+only\nc.md\nd.md\n same"));
  // Header lines of three signs take the colours as well.
  EXPECT_EQ(gains, QStringLiteral("+++ b\n+y\n+only\n"));
  EXPECT_EQ(losses, QStringLiteral("--- a\n-x\n"));
  // A "files" value that is not an array gives no lines at all, not an error.
  EXPECT_TRUE(diffPreviewLines(Json{{"files", "no"}}).empty());
}

std::vector<FileChangeEntry> entries(int count) {
  std::vector<FileChangeEntry> list;
  // Entry N is docs/fN.md with N added and 1 deleted, so five entries total 10 added and 5
  // deleted.
  for (int index = 0; index < count; ++index) list.push_back({QStringLiteral("docs/f%1.md").arg(index), index, 1});
  return list;
}

class FileChangesCardTest : public WorkspaceStateTest {
 protected:
  // The poll interval is static and shared by every card. It is shortened so the polling tests
  // finish quickly, and TearDown sets it back to 3s so later tests see the usual value.
  void SetUp() override { FileChangesCard::setPollInterval(40ms); }
  void TearDown() override {
    FileChangesCard::setPollInterval(3s);
    WorkspaceStateTest::TearDown();
  }

  std::unique_ptr<FileChangesCard> card(FileChangesCardInputs inputs) {
    auto made = std::make_unique<FileChangesCard>(&api, std::move(inputs));
    // The card's height comes from its own size hint at this width, so the rows it shows fit
    // inside it.
    made->resize(640, made->sizeHint().height());
    made->show();
    return made;
  }
  static FileChangesCardInputs inputs(int count, bool completed = true, QString address = kAddress) {
    FileChangesCardInputs made;
    made.changesAddress = std::move(address);
    made.fileChanges = entries(count);
    made.completed = completed;
    return made;
  }
  static QString labelText(const QWidget& card, const char* name) {
    const auto* label = card.findChild<QLabel*>(QString::fromUtf8(name));
    // A missing label and a hidden label both come back empty, so one empty check covers both.
    return label && label->isVisible() ? label->text() : QString();
  }

  static inline const QString kAddress = QStringLiteral("/api/v1/conversations/c1/desktop-actions/r1/changes");
};

TEST_F(FileChangesCardTest, ShowsThreeRowsUntilExpandedAndTheTotals) {
  auto five = card(inputs(5));
  // The title counts every entry, including the two rows that are not shown yet.
  EXPECT_EQ(labelText(*five, "fileChangesTitle"), QStringLiteral("已编辑 5 个文件"));
  EXPECT_EQ(five->shownRowCount(), 3);
  EXPECT_EQ(five->toggleText(), QStringLiteral("再显示 2 个文件"));
  five->toggleExpanded();
  // The rows beyond the first three arrive later, so the test waits for the list to be complete
  // before counting them.
  ASSERT_TRUE(spinUntil([&] { return five->isListComplete(); }));
  EXPECT_EQ(five->shownRowCount(), 5);
  EXPECT_EQ(five->toggleText(), QStringLiteral("收起文件列表"));
  // The header sums every entry: 0+1+2+3+4 added, 5 deleted.
  const auto added = five->findChildren<QLabel*>(QStringLiteral("fileChangesAdded"));
  ASSERT_FALSE(added.isEmpty());
  EXPECT_EQ(added.first()->text(), QStringLiteral("+10"));

  auto three = card(inputs(3));
  // With exactly three entries nothing is hidden, so no toggle is shown.
  EXPECT_EQ(three->shownRowCount(), 3);
  EXPECT_FALSE(three->findChild<QWidget*>(QStringLiteral("fileChangesToggle"))->isVisible());

  auto running = card(inputs(1, false));
  // A reply that is still running keeps the plain undo label but cannot be undone yet.
  EXPECT_EQ(running->undoButton()->text(), QStringLiteral("撤销"));
  EXPECT_FALSE(running->undoButton()->isEnabled());

  // A rebuild with another address collapses; the same address keeps the card's own state.
  five->setInputs(inputs(5));
  // setInputs with the same address keeps the expanded state toggled above.
  EXPECT_TRUE(five->state().expanded);
  five->setInputs(inputs(5, true, QStringLiteral("/api/v1/conversations/c1/desktop-actions/r2/changes")));
  EXPECT_FALSE(five->state().expanded);
}

TEST_F(FileChangesCardTest, ARowsSecondaryClickOffersTheFileLinkMenuWithTheEncodedPathOnlyWithAHandler) {
  FileChangesCardInputs given = inputs(1);
  // The second entry only gives the list more than one row; row 0 holds a path with a folder and a
  // space.
  given.fileChanges = {{QStringLiteral("docs/a b.md"), 1, 0}, {QStringLiteral("docs/c.md"), 1, 0}};
  std::vector<std::pair<QString, FileLinkAction>> chosen;
  given.linkAction = [&](const QString& link, FileLinkAction action) { chosen.emplace_back(link, action); };
  auto shown = card(given);
  FileChangesList* list = shown->fileList();
  // The menu event is sent at the row's centre, in list coordinates and in global ones, as a real
  // right click would be.
  const auto secondaryClick = [](FileChangesList* on, int row) {
    const QPoint at = on->rowRect(row).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, on->mapToGlobal(at));
    QCoreApplication::sendEvent(on, &click);
  };
  secondaryClick(list, 0);
  auto* menu = shown->findChild<QMenu*>(QStringLiteral("fileLinkMenu"));
  ASSERT_TRUE(menu);
  QAction* copyPath = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == QStringLiteral("复制路径")) copyPath = action;
  }
  ASSERT_TRUE(copyPath);
  copyPath->trigger();
  ASSERT_EQ(chosen.size(), 1u);
  // The handler gets the path encoded as one component, so both the "/" and the space are
  // percent-encoded.
  EXPECT_EQ(chosen[0].first, QStringLiteral("docs%2Fa%20b.md"));
  EXPECT_EQ(chosen[0].second, FileLinkAction::CopyPath);
  menu->close();

  given.linkAction = nullptr;
  auto plain = card(given);
  secondaryClick(plain->fileList(), 0);
  // With no link handler, no menu is made at all, not even an empty one.
  EXPECT_FALSE(plain->findChild<QMenu*>()) << "without a handler there is no menu";
}

TEST_F(FileChangesCardTest, AClickOnARowOpensThatFilesDiffWhateverTheRowsAbove) {
  // A path that takes two lines on a narrow card makes its row taller than the rest.
  FileChangesCardInputs given = inputs(1);
  given.fileChanges = {{QStringLiteral("docs/") + QString(60, QLatin1Char('x')) + QStringLiteral(" long name.md"), 3, 1},
                       {QStringLiteral("b.md"), 1, 0},
                       {QStringLiteral("c.md"), 1, 0},
                       {QStringLiteral("d.md"), 1, 0}};
  std::vector<std::optional<QString>> previewed;
  given.previewAction = [&](const QString&, const std::optional<QString>& path) { previewed.push_back(path); };
  auto shown = card(given);
  // At a width of 260 the long path wraps, which makes row 0 taller than the rows below it.
  shown->resize(260, shown->heightForWidth(260));
  FileChangesList* list = shown->fileList();
  ASSERT_EQ(list->rowCount(), 3);
  EXPECT_GT(list->rowRect(0).height(), list->rowRect(1).height());
  const auto tap = [&](int row) {
    const QPoint at = list->rowRect(row).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // The press carries the left button as held, and the release carries no held buttons, as Qt
      // reports a click.
      QMouseEvent event(type, at, list->mapToGlobal(at), Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(list, &event);
    }
  };
  // Clicking row 2 and then row 0 checks that a row is found by its own height and not by a fixed
  // row height.
  tap(2);
  tap(0);
  ASSERT_EQ(previewed.size(), 2u);
  EXPECT_EQ(previewed[0], QStringLiteral("c.md"));
  EXPECT_EQ(previewed[1], given.fileChanges[0].path);
  // Below the last row is no row; the toggle opens the rest, and the fourth row answers too.
  EXPECT_EQ(list->rowAt(QPoint(10, list->rowRect(2).bottom() + 1)), -1);
  shown->toggleExpanded();
  ASSERT_TRUE(spinUntil([&] { return shown->isListComplete(); }));
  tap(3);
  ASSERT_EQ(previewed.size(), 3u);
  EXPECT_EQ(previewed[2], QStringLiteral("d.md"));
}

TEST_F(FileChangesCardTest, QueuedUndoIsPolledUntilTheComputerAnswers) {
  // The fake service answers the undo with queued, the first two reads with queued and the third
  // read with conflict.
  service.on("POST", "/api/v1/conversations/c1/desktop-actions/r1/changes/undo").data(Json{{"state", "queued"}});
  service.on("GET", "/api/v1/conversations/c1/desktop-actions/r1/changes").times(2).data(Json{{"state", "queued"}, {"detail", ""}});
  service.on("GET", "/api/v1/conversations/c1/desktop-actions/r1/changes")
      .data(Json{{"state", "conflict"}, {"detail", "以下文件未撤销，请核对当前内容：\na.md"}});
  FileChangesCardInputs given = inputs(2);
  // The detail and failed state given as inputs are shown until an answer replaces them.
  given.changeDetail = QStringLiteral("旧的说明");
  given.changeState = QStringLiteral("failed");
  auto shown = card(std::move(given));
  EXPECT_EQ(labelText(*shown, "fileChangesDetail"), QStringLiteral("旧的说明"));
  shown->undoButton()->click();
  // The POST's queued answer alone moves the status; the polling reads follow from it.
  ASSERT_TRUE(spinUntil([&] { return shown->state().status == QLatin1String("queued"); }));
  EXPECT_EQ(shown->undoButton()->text(), QStringLiteral("等待电脑"));
  EXPECT_FALSE(shown->undoButton()->isEnabled());
  // The answer of the undo request clears the old detail.
  EXPECT_EQ(labelText(*shown, "fileChangesDetail"), QString());
  ASSERT_TRUE(spinUntil([&] { return shown->state().status == QLatin1String("conflict"); }));
  // Three reads in all, two queued and the conflict, after which polling stops, as the last check
  // confirms.
  EXPECT_EQ(count("GET", "/api/v1/conversations/c1/desktop-actions/r1/changes"), 3u);
  EXPECT_EQ(shown->undoButton()->text(), QStringLiteral("重试撤销"));
  EXPECT_TRUE(shown->undoButton()->isEnabled());
  EXPECT_EQ(labelText(*shown, "fileChangesDetail"), QStringLiteral("以下文件未撤销，请核对当前内容：\na.md"));
  EXPECT_FALSE(shown->isPolling());
}

TEST_F(FileChangesCardTest, AFailedUndoRequestShowsItsMessageAndKeepsTheStatus) {
  // A 500 on the undo request itself, not on a receipt read.
  service.on("POST", "/api/v1/conversations/c1/desktop-actions/r1/changes/undo").error(500, "INTERNAL");
  auto shown = card(inputs(1));
  shown->undoButton()->click();
  // The button turns disabled at once because the card is busy while the request runs.
  EXPECT_FALSE(shown->undoButton()->isEnabled());
  ASSERT_TRUE(spinUntil([&] { return !shown->state().busy; }));
  EXPECT_FALSE(labelText(*shown, "fileChangesDetail").isEmpty());
  // The status stays empty, so once busy ends the button is back to the plain undo label and
  // enabled.
  EXPECT_EQ(shown->undoButton()->text(), QStringLiteral("撤销"));
  EXPECT_TRUE(shown->undoButton()->isEnabled());
}

TEST_F(FileChangesCardTest, PreviewLoadsOnceAndSaysSoWhenItFails) {
  // Only the first read answers with a patch, and every later read fails, so a second fetch would
  // show as a failure.
  service.on("GET", "/api/v1/conversations/c1/desktop-actions/r1/changes")
      .times(1)
      .data(Json{{"files", Json::array({Json{{"path", "a b.md"}, {"patch", "@@ -1 +1 @@\n-x\n+y\n"}}})}});
  service.on("GET", "/api/v1/conversations/c1/desktop-actions/r1/changes").error(500, "INTERNAL");
  auto shown = card(inputs(1));
  shown->view(QStringLiteral("a b.md"));
  QDialog* dialog = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    dialog = shown->findChild<QDialog*>(QStringLiteral("fileChangesDialog"));
    return dialog && dialog->findChild<FileChangesPreview*>()->isComplete();
  }));
  // The preview shows the path on its own line ahead of the patch, in the same form as
  // diffPreviewLines.
  EXPECT_EQ(dialog->findChild<FileChangesPreview*>()->shownText(), QStringLiteral("a b.md\n@@ -1 +1 @@\n-x\n+y\n"));
  const auto sent = service.requests("GET", "/api/v1/conversations/c1/desktop-actions/r1/changes");
  ASSERT_EQ(sent.size(), 1u);
  // Viewing one file sends its path in the query, form-encoded, so "a b.md" arrives as a+b.md.
  EXPECT_EQ(sent[0].target, kAddress.toStdString() + "?patches=true&path=a+b.md");
  dialog->close();

  // A preview made here with no path reads the whole changes address, meets the scripted 500 and
  // ends in the Failed phase.
  FileChangesPreview failing(&api, fileChangesQuery(kAddress, std::nullopt));
  failing.show();
  ASSERT_TRUE(spinUntil([&] { return failing.phase() == FileChangesPreview::Phase::Failed; }));
  EXPECT_EQ(failing.findChild<QLabel*>(QStringLiteral("fileChangesFailure"))->text(),
            QStringLiteral("无法加载文件变更，请重新打开"));
}

// The whole way of an undo: files written by the real file tools into the reply's journal, the
// changes posted as a run posts them, the card's request queued at the service, the heartbeat
// restoring the files from the journal and the card reading the receipt's outcome.
class FileChangesUndoTest : public FileChangesCardTest {
 protected:
  void SetUp() override {
    FileChangesCardTest::SetUp();
    // Logging in comes first: the journal is keyed by the account id, which is known only after
    // the /me request.
    storeToken();
    scriptAccount();
    runTask(api.restore());
    runTask(api.request(QStringLiteral("/api/v1/me")));
    ASSERT_EQ(api.accountId(), QStringLiteral("u1"));
    ASSERT_TRUE(folders.isValid());
    // Canonical paths keep the project and outside folders in the same resolved form as paths read
    // back through the links made later.
    root = QFileInfo(folders.path()).canonicalFilePath() + QStringLiteral("/project");
    outside = QFileInfo(folders.path()).canonicalFilePath() + QStringLiteral("/outside");
    QDir().mkpath(root);
    QDir().mkpath(outside);
    // The fake service is set to play a project run for reply r1, with the undo and receipt
    // requests that come with it.
    service.playProjectRun("/api/v1/conversations/c1/desktop-actions/r1", ProjectRunPlan{});
    // Constructing the journal after login is required, since forReply needs the account id
    // checked above.
    journal.emplace(projects::FileChangeJournal::forReply(api.accountId(), QStringLiteral("r1")));
    project.emplace(root);
    // Every write by the file tools is recorded in the journal before its path is noted, so
    // postChanges summarises only journaled files.
    project->setOnWrite([this](QString path, std::optional<QByteArray> before, QByteArray after) -> QCoro::Task<> {
      co_await journal->record(root, path, before, after);
      written.push_back(path);
    });
  }

  void put(const QString& name, const QByteArray& bytes) const {
    QFile file(root + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  static QByteArray contents(const QString& path) {
    QFile file(path);
    // A missing file reads as "<missing>", which keeps it apart from a file that exists but is
    // empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  void tool(const char* name, const Json& arguments) { runTask(project->run(QString::fromUtf8(name), arguments)); }

  // Posts each written file's summary, as the run does before its next step.
  FileChangesCardInputs postChanges() {
    // The card gets the same path and counts that each POST sends, so its rows match what the
    // service holds.
    FileChangesCardInputs made;
    made.changesAddress = kAddress;
    made.completed = true;
    for (const QString& path : written) {
      const projects::FileChangeSummary summary = runTask(journal->change(path));
      RequestOptions post;
      post.method = QStringLiteral("POST");
      post.data = summary.toJson();
      runTask(api.request(kAddress, std::move(post)));
      made.fileChanges.push_back({summary.path, summary.added, summary.deleted});
    }
    return made;
  }

  // The click queues the undo at the service. Sending one heartbeat lets the desktop side carry it
  // out from the journal and post a receipt, which the card's polling then reads.
  QString undoThroughTheHeartbeat(FileChangesCard& shown) {
    shown.undoButton()->click();
    EXPECT_TRUE(spinUntil([&] { return shown.state().status == QLatin1String("queued"); }));
    runTask(runs::sendDesktopHeartbeat(api));
    EXPECT_TRUE(spinUntil([&] { return shown.state().status != QLatin1String("queued"); }));
    return shown.state().status;
  }

  QTemporaryDir folders;
  QString root;
  QString outside;
  std::optional<projects::FileChangeJournal> journal;
  std::optional<projects::ProjectFiles> project;
  std::vector<QString> written;
};

TEST_F(FileChangesUndoTest, UndoRestoresEveryUntouchedFile) {
  put(QStringLiteral("keep.md"), "old\n");
  // The file is read first, then edited, as a run would do; the journal keeps its bytes from
  // before the edit.
  tool("read_file", Json{{"path", "keep.md"}});
  tool("edit_file", Json{{"path", "keep.md"}, {"before", "old"}, {"after", "new"}});
  tool("create_file", Json{{"path", "new.md"}, {"text", "made\n"}});
  auto shown = card(postChanges());
  EXPECT_EQ(shown->state().status, QString());
  EXPECT_EQ(undoThroughTheHeartbeat(*shown), QStringLiteral("done"));
  EXPECT_EQ(shown->undoButton()->text(), QStringLiteral("已撤销"));
  EXPECT_FALSE(shown->undoButton()->isEnabled());
  // Undo restores the edited file's old bytes and removes the file that the reply created.
  EXPECT_EQ(contents(root + QStringLiteral("/keep.md")), QByteArray("old\n"));
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/new.md")));
}

TEST_F(FileChangesUndoTest, FilesChangedSinceAreReportedAndNothingIsWrittenOutside) {
  // Four files, each edited by the reply the same way. Afterwards three are disturbed in different
  // ways and plain.md is left alone, for comparison.
  for (const char* name : {"edited.md", "deleted.md", "linked.md", "plain.md"}) {
    put(QString::fromUtf8(name), "orig\n");
    tool("read_file", Json{{"path", name}});
    tool("edit_file", Json{{"path", name}, {"before", "orig"}, {"after", "reply"}});
  }
  auto shown = card(postChanges());
  // The user's own edit after the reply means the file no longer holds what the reply wrote.
  put(QStringLiteral("edited.md"), "the user's own edit\n");
  QFile::remove(root + QStringLiteral("/deleted.md"));
  // A link to a file outside the folder that holds exactly what the reply wrote.
  const QString secret = outside + QStringLiteral("/secret.md");
  {
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("reply\n");
  }
  QFile::remove(root + QStringLiteral("/linked.md"));
  // linked.md becomes a symlink to a file outside the project that holds exactly the reply's
  // bytes, so its content alone matches.
  ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(root + QStringLiteral("/linked.md")).constData()), 0);

  EXPECT_EQ(undoThroughTheHeartbeat(*shown), QStringLiteral("conflict"));
  EXPECT_EQ(shown->undoButton()->text(), QStringLiteral("重试撤销"));
  EXPECT_TRUE(shown->undoButton()->isEnabled());
  const QString detail = shown->state().detail;
  EXPECT_TRUE(detail.startsWith(QStringLiteral("以下文件未撤销，请核对当前内容：\n"))) << detail.toStdString();
  // The conflict detail lists the edited, deleted and linked files. plain.md is restored, so it is
  // not listed.
  for (const char* name : {"edited.md", "deleted.md", "linked.md"}) EXPECT_TRUE(detail.contains(QString::fromUtf8(name))) << name;
  EXPECT_FALSE(detail.contains(QStringLiteral("plain.md")));
  EXPECT_EQ(contents(root + QStringLiteral("/plain.md")), QByteArray("orig\n"));
  EXPECT_EQ(contents(root + QStringLiteral("/edited.md")), QByteArray("the user's own edit\n"));
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/deleted.md")));
  // Nothing is written through the link: the outside file keeps the reply's bytes and linked.md is
  // still a link.
  EXPECT_EQ(contents(secret), QByteArray("reply\n"));
  EXPECT_TRUE(QFileInfo(root + QStringLiteral("/linked.md")).isSymLink());
}

TEST_F(FileChangesUndoTest, ABrokenJournalIsReportedInTheReceipt) {
  tool("create_file", Json{{"path", "a.md"}, {"text", "x\n"}});
  auto shown = card(postChanges());
  QFile broken(journal->file());
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The journal file is cut off to a JSON fragment that cannot be parsed.
  broken.write("{\"root\": ");
  broken.close();
  EXPECT_EQ(undoThroughTheHeartbeat(*shown), QStringLiteral("conflict"));
  EXPECT_EQ(shown->state().detail, QStringLiteral("文件变更记录已损坏。"));
  // With the journal unreadable, the created file is left in place and not removed.
  EXPECT_EQ(contents(root + QStringLiteral("/a.md")), QByteArray("x\n"));
  // An empty receipt gives an empty detail.
  EXPECT_EQ(runs::undoReceiptDetail({}), QString());
}

}  // namespace
}  // namespace halvex::testing
