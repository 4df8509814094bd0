/*
 * Checks the text and host feedback chosen when a task finishes. notificationExcerpt is tested
 * alone on blank collapsing, length cutting and fallback. notifyCompleted is driven against a
 * recording host, where each preference combination must give an exact ordered list of calls, and
 * the title comes from the caller, then the recent list, then a default.
 */
#include "app/session/completion_notices.h"

#include <gtest/gtest.h>

#include "app/session/workspace_host.h"

namespace halvex {
namespace {

// Records replySound, badgeOnly and notify in call order; awake and clearTaskbarBadge record
// nothing, so they never appear in the expected lists.
struct RecordingHost : WorkspaceHost {
  QCoro::Task<> awake(bool) override { co_return; }
  void clearTaskbarBadge() override {}
  void replySound() override { calls << "replySound"; }
  void badgeOnly() override { calls << "badgeOnly"; }
  void notify(const QString& title, const QString& body) override { calls << "notify:" + title + "|" + body; }
  QStringList calls;
};

TEST(NotificationExcerpt, CollapsesBlanksCutsBetweenWholeCharactersAndFallsBack) {
  const QString fallback = QStringLiteral("任务已完成，点击查看结果。");
  // Text made only of blanks and control characters leaves nothing to show, so the fallback is
  // returned.
  EXPECT_EQ(notificationExcerpt(" \t\n\x01 ", 255, fallback), fallback);
  // Each run of spaces, tabs, newlines and control characters becomes one space and the ends are
  // trimmed, so the \x02 still separates b from c.
  EXPECT_EQ(notificationExcerpt("  a \n\t b\x02" "c  ", 255, fallback), "a b c");
  const QString sixtyThree(63, u'x');
  EXPECT_EQ(notificationExcerpt(sixtyThree, 63, "f"), sixtyThree);
  // With a limit of 63, 63 characters pass unchanged while 64 become 62 plus the ellipsis, exactly
  // 63.
  const QString cut = notificationExcerpt(QString(64, u'x'), 63, "f");
  EXPECT_EQ(cut, QString(62, u'x') + QChar(0x2026));
  // A family emoji (several code points joined) at the cut goes whole or not at all.
  const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  const QString withEmoji = notificationExcerpt(QString(58, u'y') + family + "zz", 63, "f");
  EXPECT_EQ(withEmoji, QString(58, u'y') + QChar(0x2026));
  EXPECT_LE(withEmoji.size(), 63);
  // Blanks before the cut are dropped before the ellipsis.
  EXPECT_EQ(notificationExcerpt(QString(61, u'a') + "   b" + QString(10, u'c'), 63, "f"), QString(61, u'a') + QChar(0x2026));
}

TEST(NotifyCompleted, FollowsTheSoundAndNotifySettings) {
  // Both rows have id c1; the expected title is the first row's, so the first match wins.
  const std::vector<Json> recent = {Json{{"id", "c1"}, {"title", "季度报告"}}, Json{{"id", "c1"}, {"title", "later"}}};
  struct Case {
    Preferences preferences;
    QStringList calls;
  };
  // Only a JSON boolean true turns notify on; the string "true" acts like the default. With notify
  // on, notify replaces badgeOnly, and sound false drops replySound in both modes. The body is
  // shown trimmed.
  const std::vector<Case> cases = {
      {{}, {"replySound", "badgeOnly"}},
      {{{"sound", Json(false)}}, {"badgeOnly"}},
      {{{"notify", Json("true")}}, {"replySound", "badgeOnly"}},
      {{{"notify", Json(true)}}, {"replySound", "notify:季度报告|写好了"}},
      {{{"notify", Json(true)}, {"sound", Json(false)}}, {"notify:季度报告|写好了"}},
  };
  for (const Case& test : cases) {
    RecordingHost host;
    notifyCompleted(host, test.preferences, recent, {QStringLiteral(" 写好了 "), QStringLiteral("c1"), std::nullopt});
    EXPECT_EQ(host.calls, test.calls);
  }
}

TEST(NotifyCompleted, TitleFromTheCallerThenTheListThenTheDefault) {
  const Preferences notifying = {{"notify", Json(true)}};
  const std::vector<Json> recent = {Json{{"id", "c1"}, {"title", "列表标题"}}};
  RecordingHost host;
  // A caller title beats the list title; with no body the fallback text is used.
  notifyCompleted(host, notifying, recent, {std::nullopt, QStringLiteral("c1"), QStringLiteral("图片生成")});
  // An id missing from the list and no caller title leave the default title.
  notifyCompleted(host, notifying, recent, {std::nullopt, QStringLiteral("other"), std::nullopt});
  EXPECT_EQ(host.calls, (QStringList{"replySound", "notify:图片生成|任务已完成，点击查看结果。", "replySound",
                                     "notify:任务通知|任务已完成，点击查看结果。"}));
}

}  // namespace
}  // namespace halvex
