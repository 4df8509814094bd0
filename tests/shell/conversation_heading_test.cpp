// The conversation heading of the wired workspace against the demo scenario: its menu, copying a
// conversation (from the loaded history or from the service), rename, pin and the input mode.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <fstream>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/theme/system_brightness.h"
#include "app/features/composer/composer_text_field.h"
#include "app/features/composer/name_dialog.h"
#include "app/features/runs/desktop_runs.h"
#include "app/features/runs/input_mode_dialog.h"
#include "app/features/workspace_pages.h"
#include "app/root/quendaris_app.h"
#include "app/session/conversation_history.h"
#include "app/session/conversation_list.h"
#include "app/shell/conversation_heading.h"
#include "app/shell/workspace_controller.h"
#include "app/shell/workspace_window.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/service_fixture.h"
#include "tests/shell/wired_conversation_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

using ConversationHeadingTest = WiredConversationTest;

TEST_F(ConversationHeadingTest, MenuListsTheEntriesInOrderAndPinFollowsTheRecord) {
  ConversationHeading* heading = show("demo-1");
  ASSERT_NE(heading, nullptr);
  // A record whose "pinned" is missing or anything other than true counts as unpinned, so the menu
  // is expected to offer "置顶聊天" and the PATCH to send true.
  const bool pinned = (*heading->record())["pinned"] == true;
  const QString pin = QStringLiteral("置顶聊天"), unpin = QStringLiteral("取消置顶");
  QMenu* menu = heading->openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(labelsOf(menu), (QStringList{QStringLiteral("电脑操作方式"), QStringLiteral("重命名"), pinned ? unpin : pin,
                                         QStringLiteral("复制"), QStringLiteral("新窗口打开"), QStringLiteral("删除")}));
  // With no reply or operation running, every entry is expected to be on; a failing entry's label
  // is printed to name it.
  for (QAction* action : menu->actions()) EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
  menu->close();

  // select takes the action's key, not its label, and the pin request's body carries the flag
  // flipped from the record's.
  runTask(heading->select(QStringLiteral("pin")));
  const auto patches = service.requests("PATCH", "/api/v1/conversations/demo-1/pin");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].json()["pinned"], !pinned);
}

// "删除" waits for the conversation's running reply and comes back once it failed; the menu button
// itself is off while an operation runs.
TEST_F(ConversationHeadingTest, DeleteIsOffWhileTheReplyRunsAndTheButtonWhileAnOperationRuns) {
  // The delay holds the stream open for about 1.5 s before the 500, which gives the test time to
  // open the menu while the reply still runs.
  service.on("POST", "/api/v1/conversations/demo-2/messages/stream/interactive").delay(1500ms).error(500, "BUSY");
  ConversationHeading* heading = show("demo-2");
  ASSERT_NE(heading, nullptr);
  ComposerTextField* field = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (field = workspace->findChild<ComposerTextField*>()) != nullptr; }));
  field->setFocus();
  field->setPlainText(QStringLiteral("再改一下"));
  // A plain Return with no modifier in the composer field sends the message; the "\r" text matches
  // what a real key press would carry.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(field, &enter);
  ASSERT_TRUE(spinUntil([&] { return controller->streaming(); }));
  QMenu* menu = heading->openMenu();
  ASSERT_NE(menu, nullptr);
  // The last entry is "删除", which is off while streaming; the first, "电脑操作方式", stays on.
  EXPECT_FALSE(menu->actions().last()->isEnabled());
  EXPECT_TRUE(menu->actions().first()->isEnabled());
  menu->close();
  // Waits for the delayed failure to end the stream; the 10 s limit covers the 1.5 s delay plus
  // delivery.
  ASSERT_TRUE(spinUntil([&] { return !controller->streaming(); }, 10s));
  menu = heading->openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->actions().last()->isEnabled());
  menu->close();

  // Reading files stands in for an operation running; notifyChanged is needed so the heading reads
  // the new state, and openMenu then yields nullptr.
  controller->workspace().setReadingFiles(true);
  controller->notifyChanged();
  EXPECT_FALSE(heading->menuButton()->isEnabled());
  EXPECT_EQ(heading->openMenu(), nullptr);
  controller->workspace().setReadingFiles(false);
  controller->notifyChanged();
  EXPECT_TRUE(heading->menuButton()->isEnabled());
}

// The copy text is the title and each message as "我：" or "助手："; the mark turns to a check
// for 1.2 s. The visible conversation with its whole history loaded needs no request; one with
// earlier messages left on the service is read again, whole.
TEST_F(ConversationHeadingTest, CopyTakesTheLoadedHistoryOnlyWhenNothingEarlierRemains) {
  ConversationHeading* heading = show("demo-1");
  ASSERT_NE(heading, nullptr);
  const Json record = *heading->record();
  // The read count is taken first so that an unchanged count afterwards shows the copy used the
  // loaded history and made no request.
  const std::size_t reads = service.requests("GET", "/api/v1/conversations/demo-1/messages").size();
  runTask(heading->copyConversation(record));
  const QString text = QGuiApplication::clipboard()->text();
  // The title is followed by a blank line, then each message, so the first message begins right
  // after "\n\n".
  EXPECT_TRUE(text.startsWith(QString::fromStdString(record["title"].get<std::string>()) + QStringLiteral("\n\n我：")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\n\n助手：")));
  EXPECT_EQ(service.requests("GET", "/api/v1/conversations/demo-1/messages").size(), reads);
  EXPECT_EQ(heading->copiedConversationId(), QStringLiteral("demo-1"));
  // The 3 s wait covers the 1.2 s check mark plus event loop delay.
  EXPECT_TRUE(spinUntil([&] { return heading->copiedConversationId().isEmpty(); }, 3s));

  heading = show("demo-6");
  ASSERT_NE(heading, nullptr);
  // The second half needs a conversation with earlier messages still on the service; otherwise the
  // copy would not read again.
  ASSERT_TRUE(controller->workspace().history().hasEarlier);
  const std::size_t loaded = controller->workspace().history().messages().size();
  const std::size_t before = service.requests("GET", "/api/v1/conversations/demo-6/messages").size();
  runTask(heading->copyConversation(*heading->record()));
  const auto longReads = service.requests("GET", "/api/v1/conversations/demo-6/messages");
  ASSERT_EQ(longReads.size(), before + 1);
  // Target equal to path means the read carried no query, so it asked for the whole conversation
  // rather than one page.
  EXPECT_EQ(longReads.back().target, longReads.back().path);
  // Splitting on blank lines gives the title plus one part per message, so more than the loaded
  // count proves the read brought in the earlier rows.
  const qsizetype parts = QGuiApplication::clipboard()->text().split(QStringLiteral("\n\n")).size();
  EXPECT_GT(parts - 1, static_cast<qsizetype>(loaded));
}

TEST_F(ConversationHeadingTest, AFailedReadLeavesTheClipboardAndMarkAndSaysSoOnTheErrorLine) {
  // Only demo-6's reads fail; demo-1 is shown so that copying demo-6 must go to the service.
  service.on("GET", "/api/v1/conversations/demo-6/messages").error(500, "BUSY");
  ConversationHeading* heading = show("demo-1");
  ASSERT_NE(heading, nullptr);
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  const Json* other = controller->workspace().conversations().find(QStringLiteral("demo-6"));
  ASSERT_NE(other, nullptr);
  // The record comes from the conversation list, not the heading, so it is not the visible
  // conversation.
  runTask(heading->copyConversation(*other));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  EXPECT_TRUE(heading->copiedConversationId().isEmpty());
  EXPECT_FALSE(controller->errorLine().isEmpty());
}

// A rename to an empty (or blank) name cannot be saved and sends nothing; a real name is sent.
TEST_F(ConversationHeadingTest, RenameRefusesABlankName) {
  ConversationHeading* heading = show("demo-2");
  ASSERT_NE(heading, nullptr);
  // Started detached because select waits on the dialog; the test keeps spinning the loop to find
  // and drive it.
  startDetached(heading->select(QStringLiteral("rename")));
  NameDialog* dialog = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (dialog = window->findChild<NameDialog*>()) != nullptr; }));
  // A name of only spaces counts as blank and disables saving.
  dialog->field()->setText(QStringLiteral("   "));
  EXPECT_FALSE(dialog->saveButton()->isEnabled());
  dialog->field()->setText(QStringLiteral("新的标题"));
  ASSERT_TRUE(dialog->saveButton()->isEnabled());
  dialog->saveButton()->click();
  // The click returns before the request is sent, so the test spins until the PATCH appears.
  ASSERT_TRUE(spinUntil([&] { return !service.requests("PATCH", "/api/v1/conversations/demo-2/title").empty(); }));
  EXPECT_EQ(service.requests("PATCH", "/api/v1/conversations/demo-2/title").back().json()["title"], "新的标题");
}

// The dialog's choice is stored per account and conversation; the choice already in force
// writes nothing.
TEST_F(ConversationHeadingTest, InputModeStoresANewChoiceAndIgnoresTheCurrentOne) {
  ConversationHeading* heading = show("demo-3");
  ASSERT_NE(heading, nullptr);
  // The preference key is built from both the account id and the conversation id.
  const QString key = runs::DesktopRuns::inputModeKey(api.accountId(), QStringLiteral("demo-3"));
  const auto choose = [&](const QString& label) {
    bool done = false;
    // The coroutine lambda takes heading and done as parameters, not captures, because captures
    // would dangle once the temporary lambda is destroyed while the coroutine is suspended.
    startDetached([](ConversationHeading* heading, bool* done) -> QCoro::Task<> {
      co_await heading->select(QStringLiteral("inputMode"));
      *done = true;
    }(heading, &done));
    runs::InputModeDialog* dialog = nullptr;
    EXPECT_TRUE(spinUntil([&] {
      // Earlier dialogs may linger as hidden children, so only a visible one is taken.
      for (auto* shown : window->findChildren<runs::InputModeDialog*>()) {
        if (shown->isVisible()) dialog = shown;
      }
      return dialog != nullptr;
    }));
    // ASSERT inside the lambda only leaves the lambda, so a missing dialog returns here instead of
    // using a null pointer.
    if (!dialog) return;
    auto* button = dialog->findChild<QPushButton*>(label);
    ASSERT_NE(button, nullptr);
    // "标准操作" shows as checked when no preference is stored; "系统键鼠接管" shows as checked when one is.
    EXPECT_EQ(button->isChecked(), label == QStringLiteral("标准操作") ? !api.preference(key) : api.preference(key).has_value());
    button->click();
    EXPECT_TRUE(spinUntil([&] { return done; }));
  };
  // The first choice is the mode already in force, so no preference is written.
  choose(QStringLiteral("标准操作"));
  EXPECT_FALSE(api.preference(key).has_value());
  choose(QStringLiteral("系统键鼠接管"));
  EXPECT_EQ(api.preference(key), std::optional<Json>(true));
  const QString stored = QStringLiteral("halvex_pref_") + key;
  ASSERT_TRUE(store->entries.count(stored));
  // The store entry is erased while the client still holds true, so choosing the same mode again
  // must not write the entry back.
  store->entries.erase(stored);
  choose(QStringLiteral("系统键鼠接管"));
  EXPECT_FALSE(store->entries.count(stored));
}

}  // namespace
}  // namespace halvex::testing
