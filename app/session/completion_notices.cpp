/*
 * Turns a finished task into the host's completion signals. The reply sound plays unless the sound
 * preference is exactly false. A system notification is shown only when notify is exactly true;
 * otherwise only the badge is raised. The notification's title comes from the notice, else from
 * the conversation's record in the recent-task list, else a fixed fallback. Title and body both go
 * through notificationExcerpt, which collapses blanks and trims to a UTF-16 budget without
 * splitting a grapheme.
 */
#include "app/session/completion_notices.h"

#include <QTextBoundaryFinder>

#include "app/session/workspace_host.h"

namespace halvex {

namespace {

bool isBlankOrControl(QChar character) {
  // Characters below 0x20 count as blank, so tabs, newlines and other control codes collapse with
  // spaces into one blank.
  return character.isSpace() || character.unicode() < 0x20;
}

// The conversation's title in the recent-task list: its first record with that id.
std::optional<QString> recentTaskTitle(const std::vector<Json>& recentTasks, const QString& conversationId) {
  const std::string id = conversationId.toStdString();
  for (const Json& task : recentTasks) {
    if (!task.is_object() || !task.contains("id") || !task["id"].is_string() || task["id"].get<std::string>() != id) {
      continue;
    }
    if (task.contains("title") && task["title"].is_string()) return QString::fromStdString(task["title"].get<std::string>());
    // The first record with a matching id decides: without a string title it gives none, and later
    // records with the same id are never consulted.
    return std::nullopt;
  }
  return std::nullopt;
}

bool isExactly(const Preferences& preferences, const char* name, bool value) {
  const auto found = preferences.find(QString::fromLatin1(name));
  // A missing preference or a non-boolean value never matches, so callers fall back to their
  // default branch.
  return found != preferences.end() && found->second.is_boolean() && found->second.get<bool>() == value;
}

}  // namespace

QString notificationExcerpt(const QString& text, qsizetype budget, const QString& fallback) {
  QString collapsed;
  collapsed.reserve(text.size());
  bool inRun = false;
  for (const QChar character : text) {
    if (isBlankOrControl(character)) {
      inRun = true;
      continue;
    }
    // A blank is added only between two kept characters. Leading runs are dropped because
    // collapsed is still empty, and trailing runs because no character follows. For example, "
    // a\n\tb  " becomes "a b".
    if (inRun && !collapsed.isEmpty()) collapsed += u' ';
    inRun = false;
    collapsed += character;
  }
  if (collapsed.isEmpty()) return fallback;
  // The budget counts UTF-16 units, not characters, so a surrogate pair uses two.
  if (collapsed.size() <= budget) return collapsed;

  // Whole user-perceived characters while they and the ellipsis fit.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, collapsed);
  qsizetype taken = 0;
  for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
    // A boundary equal to the budget is rejected to leave one unit for the ellipsis. With budget
    // 63 and boundaries at 61, 62 and 64, taken is 62, and 62 units plus "…" make 63. If the first
    // grapheme already reaches the budget, taken stays 0 and the result is "…" alone.
    if (next >= budget) break;
    taken = next;
  }
  // Trailing blanks are chopped so the ellipsis never follows a space.
  QString excerpt = collapsed.left(taken);
  while (!excerpt.isEmpty() && excerpt.back().isSpace()) excerpt.chop(1);
  return excerpt + QChar(0x2026);
}

void notifyCompleted(WorkspaceHost& host, const Preferences& preferences, const std::vector<Json>& recentTasks,
                     const CompletionNotice& notice) {
  // Seam: a voice call of the visible conversation speaks the reply instead; the workspace has
  // no voice call yet, so the notice always goes to the host.
  if (!isExactly(preferences, "sound", false)) host.replySound();
  // An absent, false or non-boolean notify only raises the badge; the sound above has already been
  // decided separately.
  if (!isExactly(preferences, "notify", true)) {
    host.badgeOnly();
    return;
  }
  std::optional<QString> title = notice.title;
  // A caller-given title wins, and the recent-task list is searched only when a conversation id is
  // known.
  if (!title && notice.conversationId) title = recentTaskTitle(recentTasks, *notice.conversationId);
  const QString fallbackTitle = QStringLiteral("任务通知");
  // Titles are cut to 63 units and bodies to 255; a blank title or text gives the matching
  // fallback.
  host.notify(notificationExcerpt(title.value_or(fallbackTitle), 63, fallbackTitle),
              notificationExcerpt(notice.text.value_or(QString()), 255, QStringLiteral("任务已完成，点击查看结果。")));
}

}  // namespace halvex
