/*
 * Maps each account action to its Chinese menu label and to an icon name; both switches cover
 * every enumerator.
 */
#include "app/session/account_action.h"

namespace halvex {

QString accountActionLabel(AccountAction action) {
  switch (action) {
    case AccountAction::Settings: return QStringLiteral("设置");
    case AccountAction::Appearance: return QStringLiteral("外观");
    case AccountAction::Announcements: return QStringLiteral("消息中心");
    case AccountAction::Feedback: return QStringLiteral("意见反馈");
    case AccountAction::Updates: return QStringLiteral("检查更新");
    case AccountAction::Logout: return QStringLiteral("退出登录");
  }
  // Reached only by a value outside the enumerators, which gets an empty label.
  return {};
}

QString accountActionIcon(AccountAction action) {
  switch (action) {
    case AccountAction::Settings: return QStringLiteral("settings");
    case AccountAction::Appearance: return QStringLiteral("palette");
    case AccountAction::Announcements: return QStringLiteral("bell");
    case AccountAction::Feedback: return QStringLiteral("message-square");
    case AccountAction::Updates: return QStringLiteral("monitor-down");
    case AccountAction::Logout: return QStringLiteral("log-out");
  }
  // An out-of-range value gets an empty icon name.
  return {};
}

}  // namespace halvex
