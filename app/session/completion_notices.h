#pragma once

// Telling the user once that work they may have stopped watching has ended: the host plays the
// reply sound and shows a system notification or only raises the taskbar badge, as the settings
// "通知提示音" (`sound`) and "桌面通知" (`notify`) say. The host shows nothing while its window
// is in front.

#include <QString>
#include <optional>
#include <vector>

#include "app/core/api/api_client.h"

namespace halvex {

class WorkspaceHost;

// TEXT shortened to BUDGET UTF-16 units for a system notification: whitespace and control runs
// become one blank, an empty result gives FALLBACK, a long one is cut between whole characters
// and ends in "…".
QString notificationExcerpt(const QString& text, qsizetype budget, const QString& fallback);

struct CompletionNotice {
  std::optional<QString> text;            // the reply, or what was made
  std::optional<QString> conversationId;  // for the title from the recent-task list
  std::optional<QString> title;           // given by the caller; wins over the list's
};

// Starts the host calls without waiting; a host failure never reaches the caller.
void notifyCompleted(WorkspaceHost& host, const Preferences& preferences, const std::vector<Json>& recentTasks,
                     const CompletionNotice& notice);

}  // namespace halvex
