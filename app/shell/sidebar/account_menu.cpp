#include "app/shell/sidebar/account_menu.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/account/profile_editor.h"
#include "app/shell/sidebar/sidebar_parts.h"
#include "app/shell/workspace_menu_bar.h"

namespace halvex {

QString AccountMenu::planFact(const QString& planName) {
  return planName == QLatin1String("未开通") ? QStringLiteral("体验版") : planName;
}

AccountMenu::AccountMenu(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("accountMenu"));
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 2, 0, 2);
  row->setSpacing(4);
  avatar_ = new ProfileAvatar(QString(), 12.5, this);
  avatar_->setObjectName(QStringLiteral("accountAvatar"));
  row->addWidget(avatar_, 0, Qt::AlignVCenter);
  row->addSpacing(6);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  name_ = new QLabel(this);
  name_->setFont(interfaceFont(this, 14, 600));
  plan_ = new QLabel(this);
  plan_->setFont(interfaceFont(this, 12, 400));
  texts->addWidget(name_);
  texts->addWidget(plan_);
  row->addLayout(texts, 1);
  bell_ = iconButton(QStringLiteral("bell"), QStringLiteral("消息中心"), this);
  bell_->setObjectName(QStringLiteral("accountBell"));
  connect(bell_, &QAbstractButton::clicked, this, [this] {
    if (fields_.onAction) fields_.onAction(AccountAction::Announcements);
  });
  row->addWidget(bell_, 0, Qt::AlignVCenter);
}

void AccountMenu::setFields(AccountMenuFields fields) {
  const bool otherPicture = fields.avatarVersion != fields_.avatarVersion || fields.api != fields_.api;
  fields_ = std::move(fields);
  avatar_->setName(fields_.displayName);
  if (otherPicture) {
    avatar_->setPicture(QImage());
    avatar_->loadPicture(fields_.api, fields_.avatarVersion);
  }
  const AppTheme& theme = AppTheme::of(this);
  const QColor muted = theme.muted.isValid() ? theme.muted : theme.colorScheme.onSurfaceVariant();
  name_->setText(fields_.displayName);
  plan_->setText(planFact(fields_.planName) + QStringLiteral(" · 算力 ") + fields_.creditBalance);
  plan_->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
  setAccessibleName(QStringLiteral("账号菜单，") + fields_.displayName);
  bell_->setEnabled(static_cast<bool>(fields_.onAction));
  bell_->setAccessibleName(fields_.hasUnreadAnnouncements ? QStringLiteral("消息中心（有未读公告）") : QStringLiteral("消息中心"));
  update();
}

void AccountMenu::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!fields_.hasUnreadAnnouncements) return;
  // The unread dot over the bell's corner.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(AppTheme::of(this).colorScheme.error());
  const QRect bell = bell_->geometry();
  painter.drawEllipse(QRectF(bell.center().x() + 3, bell.center().y() - 9, 8, 8));
}

void AccountMenu::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || bell_->geometry().contains(event->position().toPoint())) return;
  if (menu_) {
    menu_->close();
    return;
  }
  openMenu();
}

QMenu* AccountMenu::openMenu() {
  // Without the actions (the workspace is busy) the menu does not open at all.
  if (!fields_.onAction) return nullptr;
  if (menu_) menu_->close();
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const QColor ink = scheme.onSurface();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("accountMenuPanel"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  styleMenuPanel(menu, this);
  menu->setMinimumWidth(300);
  // Every entry runs after the menu closed, so that its dialog never stands over the menu.
  const auto later = [menu](std::function<void()> callback) {
    return [menu, callback = std::move(callback)] {
      menu->close();
      if (callback) callback();
    };
  };

  QAction* profile = menu->addAction(menuIcon(QStringLiteral("user-round"), ink), fields_.displayName);
  profile->setToolTip(QStringLiteral("个人主页"));
  profile->setEnabled(static_cast<bool>(fields_.onProfile));
  connect(profile, &QAction::triggered, this, later(fields_.onProfile));
  menu->addSeparator();
  QAction* plan = menu->addAction(QStringLiteral("套餐  ") + planFact(fields_.planName) + QStringLiteral("\t升级套餐"));
  plan->setEnabled(static_cast<bool>(fields_.onUpgradePlan));
  connect(plan, &QAction::triggered, this, later(fields_.onUpgradePlan));
  // The store's credit packs are not asked in this build, so the purchase stays disabled, as it
  // does while their answer is pending.
  QAction* credits = menu->addAction(QStringLiteral("算力余额  ") + fields_.creditBalance + QStringLiteral("\t购买算力"));
  credits->setEnabled(false);
  menu->addSeparator();
  for (AccountAction action : kAccountActions) {
    if (action == AccountAction::Logout) menu->addSeparator();
    QString label = accountActionLabel(action);
    if (action == AccountAction::Updates && !fields_.version.isEmpty()) label += QStringLiteral("\tV") + fields_.version;
    QAction* entry = menu->addAction(menuIcon(accountActionIcon(action), ink), label);
    entry->setData(static_cast<int>(action));
    const auto onAction = fields_.onAction;
    connect(entry, &QAction::triggered, this, later([onAction, action] { onAction(action); }));
  }
  menu_ = menu;
  if (fields_.onMenuOpened) fields_.onMenuOpened();
  menu->popup(mapToGlobal(QPoint(0, height() + 4)));
  return menu;
}

}  // namespace halvex
