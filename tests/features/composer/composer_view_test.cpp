// The desktop composer in a real workspace: the controller's state and turn engine against the
// scripted service, the host's clipboard scripted. What enables sending, what a send hands the
// turn engine, the stop button while a reply streams, paste, the draft limit and attachments.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/features/composer/text_edit_draft.h"
#include "app/core/api/api_client.h"
#include "app/core/widgets/app_notice.h"
#include "app/features/composer/composer_actions.h"
#include "app/features/composer/composer_chips.h"
#include "app/features/composer/composer_text_field.h"
#include "app/features/composer/composer_view.h"
#include "app/session/draft_editing.h"
#include "app/session/turn_engine.h"
#include "app/shell/workspace_controller.h"
#include "app/features/workspace_pages.h"
#include "tests/service/test_service.h"
#include "tests/support/signed_in_composer.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// The host's clipboard as a test scripts it; a host call that "fails" throws as the channel does.
class ScriptedHost : public WorkspaceHost {
 public:
  // The wake and taskbar-badge calls do nothing here; only the two clipboard calls answer from the
  // fields below.
  QCoro::Task<> awake(bool) override { co_return; }
  void clearTaskbarBadge() override {}
  QCoro::Task<std::optional<std::vector<QString>>> clipboardFiles() override {
    // The count goes up before the failure check, so a throwing call is counted too. The
    // paste-limit test waits on this count to know that a Ctrl+V reached the host.
    ++fileCalls;
    // With fails set, both clipboard calls throw. The text-paste test uses this to check that
    // clipboard text still goes in when the host call fails.
    if (fails) throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("clipboardFiles"));
    std::optional<std::vector<QString>> answer = files;
    co_return answer;
  }
  QCoro::Task<std::optional<QByteArray>> clipboardImage() override {
    if (fails) throw HostCallFailure(QStringLiteral("not_implemented"), QStringLiteral("clipboardImage"));
    std::optional<QByteArray> answer = image;
    co_return answer;
  }

  // Set by a test before Ctrl+V. The file-paste test puts an empty path before a real one and
  // expects only the real file to be attached.
  std::optional<std::vector<QString>> files;
  // The picture bytes the host reports; the picture-paste test expects them in the draft
  // unchanged.
  std::optional<QByteArray> image;
  bool fails = false;
  // Counts only clipboardFiles calls; clipboardImage calls are not counted.
  int fileCalls = 0;
};

// Wraps the files in a shared const vector, the form the composer holds a draft's files in. The
// removal test shows that a list is matched by identity, not content: index 0 of an older list
// names the same file as index 0 of the current one, yet nothing is removed.
DraftFiles filesOf(std::vector<DraftFile> files) {
  return std::make_shared<const std::vector<DraftFile>>(std::move(files));
}

class ComposerTest : public SignedInComposerTest {
 protected:
  ComposerTest() : SignedInComposerTest("周报", Json::parse(R"([{"id": "m1", "role": "user", "content": "早"}])")) {}

  // Swaps the workspace host for a ScriptedHost before the base fixture builds the workspace. The
  // parts own it; the raw pointer kept here lets tests script the clipboard later.
  void prepare(WorkspaceControllerParts& parts) override {
    auto scripted = std::make_unique<ScriptedHost>();
    // The pointer is taken before the move, because after std::move the unique_ptr is empty and
    // get() would give null.
    host = scripted.get();
    parts.host = std::move(scripted);
  }
  // Every test here calls start() before it touches the composer.
  void start() { startComposer(true, {720, 200}); }

  ComposerTextField* field() { return composer->field(); }
  // The POST requests the scripted service recorded on conversation c1's stream path; each chat
  // send shows up here as one entry.
  std::vector<RecordedRequest> streams() { return service.requests("POST", streamPathOf("c1")); }

  // Types TEXT as key presses carrying text (the test library only spells out ASCII keys).
  void type(const QString& text) {
    // Each character is sent as its own key press with Key_unknown and the character as its text.
    // Chinese and other non-ASCII input therefore goes through the field's own key handling, the
    // draft limit included.
    for (const QChar character : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
      QCoreApplication::sendEvent(field(), &press);
    }
  }
  // QTest is used for the named keys and shortcuts (Return, Escape, Backspace, Ctrl+V) that type()
  // cannot express.
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(field(), key, modifiers); }

  ScriptedHost* host = nullptr;
};

TEST_F(ComposerTest, SendIsEnabledByTextOrAttachments_NotByBlanksOrWithoutAModel) {
  start();
  ComposerActions& actions = composer->actions();
  EXPECT_FALSE(composer->sendButton()->isEnabled());
  // Blanks alone still count as an empty draft.
  type(QStringLiteral("   "));
  EXPECT_FALSE(actions.canSend());
  EXPECT_FALSE(composer->sendButton()->isEnabled());

  // The state is changed directly and then changed() is emitted, so the view reads it again. A
  // file with no text is enough to enable sending.
  state().composer().setText(QString());
  state().composer().setFiles(filesOf({DraftFile{QStringLiteral("a.txt"), "a"}}));
  emit state().changed();
  EXPECT_TRUE(composer->sendButton()->isEnabled());
  EXPECT_EQ(composer->sendButton()->toolTip(), QStringLiteral("发送消息"));

  // Signed in without a chosen model nothing can be sent; signed out the send asks for the sign-in.
  const std::vector<Json> catalog = state().models().catalog();
  state().models().setCatalog({});  // no model to choose from: none is selected
  emit state().changed();
  EXPECT_FALSE(composer->sendButton()->isEnabled());
  state().userId.clear();
  EXPECT_TRUE(actions.canSend());
  state().userId = QStringLiteral("acct-1");
  // The account and catalog are restored so the flag checks below start from a state that can
  // send.
  state().models().setCatalog(catalog);

  // Files being read, or the image mode while a reply streams, keep sending off.
  state().setReadingFiles(true);
  EXPECT_FALSE(actions.canSend());
  state().setReadingFiles(false);
  state().setImageSending(true);
  EXPECT_FALSE(actions.canSend());
  state().setImageSending(false);
  // With both flags cleared sending is possible again, so each flag alone was what blocked it.
  EXPECT_TRUE(actions.canSend());
}

TEST_F(ComposerTest, EnterHandsTheDraftAndItsFilesToTheTurnEngine_ThenTheComposerIsEmpty) {
  // The stream answers with a single done event carrying reply m3, so the turn ends without any
  // deltas.
  service.on("POST", streamPathOf("c1"))
      .events({{{"type", "done"}, {"message", {{"id", "m3"}, {"content", "好"}}}}});
  start();
  state().composer().setFiles(filesOf({DraftFile{QStringLiteral("数据.csv"), "a,b\n1,2\n"}}));
  emit state().changed();
  ASSERT_TRUE(composer->attachmentStrip()->isVisible());
  type(QStringLiteral("写周报"));
  ASSERT_EQ(state().composer().text(), QStringLiteral("写周报"));
  press(Qt::Key_Return);

  // The test waits for exactly one stream request and no active turn, so the turn has fully
  // finished before the body and the emptied composer are checked.
  ASSERT_TRUE(spinUntil([&] { return streams().size() == 1 && controller->turns().activeTurns().empty(); }));
  const Json body = streams()[0].json();
  EXPECT_EQ(body["content"], "写周报");
  EXPECT_EQ(body["model_id"], "model-a");
  ASSERT_EQ(body["attachments"].size(), 1u);
  EXPECT_EQ(body["attachments"][0]["name"], "数据.csv");
  // The attachment's bytes travel base64-encoded. The eight bytes of "a,b\n1,2\n" become twelve
  // characters, the last one a padding "=".
  EXPECT_EQ(body["attachments"][0]["bytes"], "YSxiCjEsMgo=");
  // The text, the files, the field and the strip are all cleared after the send.
  EXPECT_TRUE(state().composer().text().isEmpty());
  EXPECT_TRUE(state().composer().files()->empty());
  EXPECT_TRUE(field()->toPlainText().isEmpty());
  EXPECT_FALSE(composer->attachmentStrip()->isVisible());
}

TEST_F(ComposerTest, WhileAReplyStreams_AnEmptyDraftStopsIt_AndTypingTurnsTheButtonBackToSend) {
  // times(1) lets the service answer only one stream. The 300 ms argument keeps the reply
  // streaming long enough to work the button while it runs.
  service.on("POST", streamPathOf("c1"))
      .times(1)
      .events({{{"type", "delta"}, {"content", "部分"}}, {{"type", "delta"}, {"content", "更多"}},
               {{"type", "delta"}, {"content", "还有"}}},
              300ms);
  start();
  type(QStringLiteral("第一条"));
  press(Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return controller->turns().canStop(); }));
  ComposerSendButton* button = composer->sendButton();
  // This is waited for on its own, because the button may switch to stop mode after the engine
  // already reports that it can stop.
  ASSERT_TRUE(spinUntil([&] { return button->isStopMode(); }));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->toolTip(), QStringLiteral("停止回复"));

  // Any text in the draft turns the button back into send, even while the reply is still
  // streaming.
  type(QStringLiteral("再"));
  EXPECT_FALSE(button->isStopMode());
  EXPECT_EQ(button->toolTip(), QStringLiteral("发送消息"));
  // Deleting the one character empties the draft again, and the button returns to stop mode.
  press(Qt::Key_Backspace);
  EXPECT_TRUE(button->isStopMode());

  // The checks follow the click with no wait, so a click in stop mode ends the turn within the
  // click itself.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(controller->turns().canStop());
  EXPECT_TRUE(controller->turns().activeTurns().empty());
  EXPECT_FALSE(button->isStopMode());
}

TEST_F(ComposerTest, EscapeStopsTheStreamingReply) {
  service.on("POST", streamPathOf("c1"))
      .times(1)
      .events({{{"type", "delta"}, {"content", "部分"}}, {{"type", "delta"}, {"content", "更多"}}}, 300ms);
  start();
  type(QStringLiteral("第一条"));
  press(Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return controller->turns().canStop(); }));
  // The draft was emptied by the send, so Escape here stops the reply. The check follows at once,
  // with no wait.
  press(Qt::Key_Escape);
  EXPECT_FALSE(controller->turns().canStop());
}

TEST_F(ComposerTest, PasteAttachesCopiedFilesBeforeTheirPathsAsText) {
  start();
  QFile file(support.filePath(QStringLiteral("报告.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("内容");
  file.close();
  // The empty path comes first, yet exactly one file is expected, so an empty entry is skipped and
  // the paste goes on.
  host->files = std::vector<QString>{QString(), file.fileName()};
  // The clipboard also holds the path as text. Because files were found, that text must not land
  // in the field.
  QGuiApplication::clipboard()->setText(file.fileName());

  press(Qt::Key_V, Qt::ControlModifier);
  // Reading the file is asynchronous, so the test waits until a file is in and the reading flag is
  // off again.
  ASSERT_TRUE(spinUntil([&] { return !state().composer().files()->empty() && !state().isReadingFiles(); }));
  ASSERT_EQ(state().composer().files()->size(), 1u);
  EXPECT_EQ(state().composer().files()->front().name, QStringLiteral("报告.txt"));
  EXPECT_EQ(state().composer().files()->front().bytes, QByteArray("内容"));
  EXPECT_TRUE(field()->toPlainText().isEmpty());
  EXPECT_TRUE(composer->attachmentStrip()->isVisible());
}

TEST_F(ComposerTest, PasteAttachesACopiedPictureAsTheClipboardImage) {
  start();
  host->image = QByteArray("\x89PNG\r\n\x1a\n-picture");
  // Clipboard text is set as well; when an image is found, the text is not pasted.
  QGuiApplication::clipboard()->setText(QStringLiteral("不该粘贴"));
  press(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return !state().composer().files()->empty() && !state().isReadingFiles(); }));
  EXPECT_EQ(state().composer().files()->front().name, QStringLiteral("剪贴板图片.png"));
  EXPECT_EQ(state().composer().files()->front().bytes, *host->image);
  EXPECT_TRUE(field()->toPlainText().isEmpty());
}

TEST_F(ComposerTest, PastePutsTextInWhenTheHostHasNothingOrFails_WithinTheLimit) {
  start();
  // Two rounds: one where the host has nothing and one where the host call throws. In both, the
  // clipboard text is pasted.
  for (const bool fails : {false, true}) {
    host->fails = fails;
    // The field and the state are both cleared, so each round starts from an empty draft.
    field()->setDraftText(QString());
    state().composer().setText(QString());
    QGuiApplication::clipboard()->setText(QStringLiteral("粘贴的文字"));
    press(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return field()->toPlainText() == QStringLiteral("粘贴的文字"); })) << fails;
    EXPECT_EQ(state().composer().text(), QStringLiteral("粘贴的文字"));
    EXPECT_TRUE(state().composer().files()->empty());
  }

  // Text that would take the draft past 8000 characters is refused whole.
  host->fails = false;
  // This is two characters under the limit. The three-character paste would make 8001, so none of
  // it goes in, not even the part that would fit.
  const QString almostFull(kDraftCharacterLimit - 2, QLatin1Char('a'));
  field()->setDraftText(almostFull);
  state().composer().setText(almostFull);
  QGuiApplication::clipboard()->setText(QStringLiteral("三个字"));
  const int calls = host->fileCalls;
  press(Qt::Key_V, Qt::ControlModifier);
  // The test waits until the host has been asked, then 50 ms more, so a late insertion would have
  // had time to appear.
  ASSERT_TRUE(spinUntil([&] { return host->fileCalls > calls; }));
  spinUntil([] { return false; }, 50ms);
  EXPECT_EQ(field()->toPlainText(), almostFull);

  // Outside the chat section Ctrl+V does nothing at all.
  controller->navigation().setSection(WorkspaceSection::Image);
  spinUntil([] { return false; }, 50ms);  // let the section's own draft settle first
  field()->setDraftText(QString());
  press(Qt::Key_V, Qt::ControlModifier);
  spinUntil([] { return false; }, 50ms);
  EXPECT_TRUE(field()->toPlainText().isEmpty()) << field()->toPlainText().left(40).toStdString();
  EXPECT_EQ(host->fileCalls, calls + 1);
}

TEST_F(ComposerTest, TypingAndShiftEnterStopAtTheDraftLimit) {
  start();
  // Shift+Enter replaces the selection with one line feed, the caret after it.
  type(QStringLiteral("甲乙丙"));
  // Selects the second character, 乙, so that Shift+Enter replaces it.
  QTextCursor cursor = field()->textCursor();
  cursor.setPosition(1);
  cursor.setPosition(2, QTextCursor::KeepAnchor);
  field()->setTextCursor(cursor);
  press(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(state().composer().text(), QStringLiteral("甲\n丙"));
  // The caret sits at 2, after 甲 and the new line feed.
  EXPECT_EQ(field()->textCursor().position(), 2);
  // Shift+Enter only edits; it does not send.
  EXPECT_TRUE(streams().empty());

  // A family emoji is one character: 7999 letters and it fill the draft.
  const QString full = QString(kDraftCharacterLimit - 1, QLatin1Char('a')) + QStringLiteral("👨‍👩‍👧");
  // The field and the state both get the full draft, so the view and the state agree on it.
  field()->setDraftText(full);
  state().composer().setText(full);
  // In a full draft neither a typed letter nor a line feed is accepted.
  type(QStringLiteral("b"));
  press(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(field()->toPlainText(), full);
  // Committed input-method text is held to the limit too.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("中"));
  QCoreApplication::sendEvent(field(), &commit);
  EXPECT_EQ(field()->toPlainText(), full);
  // After one Backspace a "c" fits, and the draft measures exactly the limit again.
  press(Qt::Key_Backspace);
  type(QStringLiteral("c"));
  EXPECT_EQ(userPerceivedLength(field()->toPlainText()), kDraftCharacterLimit);
}

TEST_F(ComposerTest, EnterWhileAnInputMethodComposesDoesNotSend) {
  start();
  type(QStringLiteral("写"));
  // A preedit string with no attributes puts the field into input-method composition.
  QInputMethodEvent composing(QStringLiteral("zhou"), {});
  QCoreApplication::sendEvent(field(), &composing);
  ASSERT_TRUE(field()->isComposing());
  // Return during composition belongs to the input method. No stream starts and the draft stays.
  press(Qt::Key_Return);
  // Gives any send 50 ms to show up before checking that there was none.
  spinUntil([] { return false; }, 50ms);
  EXPECT_TRUE(streams().empty());
  EXPECT_FALSE(state().composer().text().isEmpty());
}

TEST_F(ComposerTest, RemovingOneOfTwoIdenticalAttachmentsRemovesTheOneWhoseChipWasUsed) {
  start();
  const DraftFile same{QStringLiteral("同.txt"), "same"};
  state().composer().setFiles(filesOf({same, DraftFile{QStringLiteral("别.txt"), "x"}, same}));
  emit state().changed();
  const auto chips = composer->attachmentStrip()->findChildren<ComposerAttachmentChip*>();
  ASSERT_EQ(chips.size(), 3);
  // Removes the third chip, the second copy of 同.txt. The order that remains, 同 then 别, shows that
  // it was that copy which went.
  QTest::mouseClick(chips[2]->removeButton(), Qt::LeftButton);
  ASSERT_EQ(state().composer().files()->size(), 2u);
  EXPECT_EQ((*state().composer().files())[0].name, QStringLiteral("同.txt"));
  EXPECT_EQ((*state().composer().files())[1].name, QStringLiteral("别.txt"));

  // A chip of a list the composer no longer holds changes nothing.
  const DraftFiles old = filesOf({same});
  composer->actions().removeDraftFile(old, 0);
  EXPECT_EQ(state().composer().files()->size(), 2u);
}

TEST_F(ComposerTest, ImageModeChecksThePromptAndPutsItBackWhenNoImagePageTakesIt) {
  start();
  // From here a send goes the image way. The last check confirms that no chat stream was ever
  // opened.
  controller->navigation().setGenerationMode(WorkspaceSection::Image);
  const DraftFile picture{QStringLiteral("参考.png"), "png"};

  // Too long, two attachments or a non-image: the error line, the draft kept.
  const std::vector<std::pair<QString, DraftFiles>> refused = {
      {QString(kImagePromptLimit + 1, QLatin1Char('a')), noDraftFiles()},
      {QStringLiteral("画猫"), filesOf({picture, picture})},
      {QStringLiteral("画猫"), filesOf({DraftFile{QStringLiteral("说明.pdf"), "pdf"}})},
  };
  for (const auto& [prompt, files] : refused) {
    // The error line is cleared first, so the message seen is the one this send set.
    state().clearErrorLine();
    state().composer().setText(prompt);
    state().composer().setFiles(files);
    // runTask drives the send coroutine to its end before the checks run.
    runTask(composer->actions().send());
    EXPECT_EQ(state().errorLine(), QStringLiteral("请输入 1 到 4000 字的图片描述，可附一张参考图"));
    EXPECT_EQ(state().composer().text(), prompt);
  }

  // Without an image page nothing is sent: prompt and picture come back.
  state().clearErrorLine();
  // A prompt exactly at the limit is accepted; one character over was refused above.
  state().composer().setText(QString(kImagePromptLimit, QLatin1Char('a')));
  state().composer().setFiles(filesOf({picture}));
  runTask(composer->actions().send());
  EXPECT_TRUE(state().errorLine().isEmpty());
  // The workspace stays in the image section, prompt and picture remain in the composer, and the
  // sending flag is off again.
  EXPECT_EQ(controller->navigation().section(), WorkspaceSection::Image);
  EXPECT_EQ(state().composer().text(), QString(kImagePromptLimit, QLatin1Char('a')));
  ASSERT_EQ(state().composer().files()->size(), 1u);
  EXPECT_FALSE(state().isImageSending());

  // The image page takes the prompt: the composer stays empty; a failure while the user typed
  // something new puts nothing back.
  QString handed;
  // Records the prompt it is given and reports that the page took it.
  state().generateImage = [&](QString prompt, DraftFiles) -> QCoro::Task<bool> {
    handed = prompt;
    co_return true;
  };
  state().composer().setText(QStringLiteral("  画一只猫  "));
  state().composer().setFiles(noDraftFiles());
  runTask(composer->actions().send());
  // The prompt is handed over with its surrounding blanks trimmed.
  EXPECT_EQ(handed, QStringLiteral("画一只猫"));
  EXPECT_TRUE(state().composer().text().isEmpty());

  // The page fails after the user has typed something new. The new draft stays, and the old prompt
  // is not put back over it.
  state().generateImage = [&](QString, DraftFiles) -> QCoro::Task<bool> {
    state().composer().setText(QStringLiteral("新的草稿"));
    co_return false;
  };
  state().composer().setText(QStringLiteral("画一只狗"));
  runTask(composer->actions().send());
  EXPECT_EQ(state().composer().text(), QStringLiteral("新的草稿"));
  EXPECT_TRUE(streams().empty());
}

TEST_F(ComposerTest, SlashQueryLoadsTheSkillsOncePerNewQuery) {
  start();
  int loads = 0;
  // Counts the skill loads that the slash query triggers.
  state().loadOfficialSkills = [&] { ++loads; };
  type(QStringLiteral("/"));
  EXPECT_EQ(state().composer().slashStart(), std::optional<int>(0));
  EXPECT_EQ(state().composer().slashQuery(), std::optional<QString>(QString()));
  EXPECT_EQ(loads, 1);
  type(QStringLiteral("周报"));
  EXPECT_EQ(state().composer().slashQuery(), std::optional<QString>(QStringLiteral("周报")));
  // Typing more into an open query does not load the skills again.
  EXPECT_EQ(loads, 1);
  type(QStringLiteral(" "));
  // A blank closes the query.
  EXPECT_FALSE(state().composer().slashStart().has_value());
  type(QStringLiteral("/"));
  // A fresh "/" at position 4, right after "/周报 ", opens a new query and loads again.
  EXPECT_EQ(state().composer().slashStart(), std::optional<int>(4));
  EXPECT_EQ(loads, 2);
}

TEST_F(ComposerTest, UserEditsSaveTheDraft_TheWorkspacesOwnTextAndSelectionChangesDoNot) {
  start();
  if (state().userId.isEmpty()) state().userId = QStringLiteral("u-1");  // drafts are kept per account
  const auto storedText = [&]() -> QString {
    const DraftValue draft = state().composer().drafts().readDraft(state().visibleConversation);
    return draft ? QString::fromStdString(draft->value("text", std::string())) : QStringLiteral("<none>");
  };
  type(QStringLiteral("草稿"));
  EXPECT_EQ(storedText(), QStringLiteral("草稿"));
  // Moving the caret alone saves nothing new.
  QTextCursor cursor = field()->textCursor();
  cursor.setPosition(0);
  field()->setTextCursor(cursor);
  EXPECT_EQ(storedText(), QStringLiteral("草稿"));
  // Text that the workspace sets reaches the field but is not saved. It becomes the last reported
  // text instead, so it is not taken for a user edit.
  state().composer().setText(QStringLiteral("载入的草稿"));
  emit state().changed();
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("载入的草稿"));
  EXPECT_EQ(storedText(), QStringLiteral("草稿"));
  EXPECT_EQ(state().composer().lastReportedText(), QStringLiteral("载入的草稿"));
}

TEST_F(ComposerTest, ANarrowConversationToolbarGivesTheExpertItsOwnLine) {
  start();
  state().composer().setExpert(QStringLiteral("c1"), Json{{"id", "e1"}, {"profile", {{"name", "财务顾问"}}}});
  emit state().changed();
  // At 900 wide the toolbar is on one line; at 420 it turns narrow.
  composer->resize(900, 200);
  QCoreApplication::processEvents();
  EXPECT_FALSE(composer->isNarrowToolbar());
  composer->resize(420, 200);
  QCoreApplication::processEvents();
  EXPECT_TRUE(composer->isNarrowToolbar());
  // While the toolbar is narrow, the expert chip's holder has a different parent from the send
  // button, giving the expert its own line.
  EXPECT_NE(composer->expertChipHolder()->parentWidget(), composer->sendButton()->parentWidget());
  EXPECT_EQ(composer->expertChipHolder()->findChildren<ComposerExpertChip*>().size(), 1);
  composer->resize(900, 200);
  QCoreApplication::processEvents();
  EXPECT_FALSE(composer->isNarrowToolbar());
  // Once the toolbar is wide again, the holder goes back beside the send button.
  EXPECT_EQ(composer->expertChipHolder()->parentWidget(), composer->sendButton()->parentWidget());

  // Removing the expert forgets it for the conversation.
  auto* chip = composer->expertChipHolder()->findChild<ComposerExpertChip*>();
  ASSERT_NE(chip, nullptr);
  chip->removeButton()->click();
  EXPECT_FALSE(state().composer().expert(QStringLiteral("c1")).has_value());
}

TEST_F(ComposerTest, TheWorkspaceReachesTheFieldForEditCommandsAndFocus) {
  start();
  // The state reaches the composer's field through this pointer for edit commands and focus.
  EXPECT_EQ(state().composer().draftField(), composer->draft());
  // The window is made active first, so the focus request can take effect.
  QApplication::setActiveWindow(composer.get());
  emit state().composerFocusRequested(true);
  EXPECT_TRUE(field()->hasFocus());
  emit state().composerFocusRequested(false);
  EXPECT_FALSE(field()->hasFocus());
  // Destroying the composer clears the state's pointer, so it is null once the field is gone.
  composer.reset();
  EXPECT_EQ(state().composer().draftField(), nullptr);
}

}  // namespace
}  // namespace halvex::testing
