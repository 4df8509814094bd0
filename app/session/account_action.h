#pragma once

// The account actions, in the account menu's order: the sidebar's account menu, the settings
// dialog and the host's tray hand one of them to the workspace.

#include <QString>
#include <array>

namespace halvex {

enum class AccountAction { Settings, Appearance, Announcements, Feedback, Updates, Logout };

inline constexpr std::array<AccountAction, 6> kAccountActions = {
    AccountAction::Settings, AccountAction::Appearance, AccountAction::Announcements,
    AccountAction::Feedback, AccountAction::Updates,    AccountAction::Logout,
};

QString accountActionLabel(AccountAction action);
QString accountActionIcon(AccountAction action);

}  // namespace halvex
