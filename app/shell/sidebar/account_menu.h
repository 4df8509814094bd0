#pragma once

// AccountMenu: the account row of the sidebar: a button with the signed-in name that opens the
// account menu (the profile entry, the plan and credit facts with their purchase entries, and
// the six account actions), and the bell of the message centre with its unread dot. It decides
// nothing: every entry closes the menu and calls the callback the sidebar handed in; without a
// callback (the workspace is busy) its entries are disabled.

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/session/account_action.h"

class QLabel;
class QMenu;

namespace halvex {

class ApiClient;
class ProfileAvatar;
class StyledButton;

struct AccountMenuFields {
  QString displayName;
  QString planName;
  QString creditBalance;
  QString version;
  bool hasUnreadAnnouncements = false;
  // The avatar picture of the profile (none: the name's first letter) and the client it loads with.
  std::optional<QString> avatarVersion;
  ApiClient* api = nullptr;
  // Each absent while the workspace is busy.
  std::function<void()> onProfile;
  std::function<void()> onUpgradePlan;
  std::function<void()> onBuyCredits;
  std::function<void(AccountAction)> onAction;
  std::function<void()> onMenuOpened;
  // Whether the store offers a credit pack now; "购买算力" stays disabled without an answer of
  // true (absent: never asked, as while the store's answer is pending).
  std::function<QCoro::Task<bool>()> creditPacksOffered;
};

class AccountMenu : public QWidget {
  Q_OBJECT

 public:
  explicit AccountMenu(QWidget* parent = nullptr);

  void setFields(AccountMenuFields fields);
  const AccountMenuFields& fields() const { return fields_; }
  // Opens the menu below the button (a click on the button does the same); null when it cannot
  // open (no actions while busy).
  QMenu* openMenu();
  QMenu* shownMenu() const { return menu_; }
  StyledButton* bell() const { return bell_; }
  // The touch layout's profile and settings buttons (hidden on the desktop).
  QPushButton* touchProfileButton() const { return touchProfile_; }
  StyledButton* touchSettingsButton() const { return touchSettings_; }
  ProfileAvatar* avatar() const { return avatar_; }
  bool isTouchLayout() const;
  // The plan as the facts show it: the service's "未开通" reads "体验版".
  static QString planFact(const QString& planName);
  // The facts' purchase buttons of the open menu (null while it is closed).
  QPushButton* upgradeButton() const { return upgrade_; }
  QPushButton* buyCreditsButton() const { return buyCredits_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  AccountMenuFields fields_;
  ProfileAvatar* avatar_ = nullptr;
  QLabel* name_ = nullptr;
  StyledButton* bell_ = nullptr;
  QPushButton* touchProfile_ = nullptr;
  ProfileAvatar* touchAvatar_ = nullptr;
  QLabel* touchName_ = nullptr;
  StyledButton* touchSettings_ = nullptr;
  QPointer<QMenu> menu_;
  QPointer<QPushButton> upgrade_;
  QPointer<QPushButton> buyCredits_;
};

}  // namespace halvex
