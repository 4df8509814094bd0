/*
 * Draws the sidebar's account row and its popup menu. On desktop the row shows an avatar, an
 * elided name and a bell, and a left click toggles a menu. That menu holds a profile entry, a
 * facts card with the plan and the credit balance, and one entry per account action. On touch
 * platforms the row swaps to a profile button and a settings button and has no menu. setFields
 * stores the callbacks and values, chooses the layout and reloads the avatar only when its source
 * changes, and each menu entry closes the menu before calling its callback.
 */
#include "app/shell/sidebar/account_menu.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariantAnimation>
#include <QWidgetAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/async/detached.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/mobile_settings_card.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/account/profile_editor.h"
#include "app/shell/sidebar/sidebar_parts.h"
#include "app/shell/workspace_menu_bar.h"

namespace halvex {

namespace {

// The profile row at the top of the menu: the avatar, the name, "个人主页" as its tooltip.
class ProfileMenuEntry : public QWidget {
 public:
  // Without onTap the entry is disabled, keeps the default cursor and paints no hover background.
  ProfileMenuEntry(const QString& name, ApiClient* api, std::optional<QString> avatarVersion, std::function<void()> onTap,
                   QWidget* parent)
      : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("accountProfileEntry"));
    setFixedHeight(72);
    setToolTip(QStringLiteral("个人主页"));
    setAccessibleName(name);
    setEnabled(static_cast<bool>(onTap_));
    if (onTap_) setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(10);
    auto* avatar = new ProfileAvatar(name, 20, this);
    avatar->loadPicture(api, std::move(avatarVersion));
    auto* label = new QLabel(this);
    label->setFont(interfaceFont(this, 16, 600));
    // Names wider than 210 px are cut with an ellipsis, while the full name stays as the
    // accessible name.
    label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, 210));
    row->addWidget(avatar);
    row->addWidget(label, 1);
  }

 protected:
  // Enter and leave only repaint, because paintEvent draws the hover highlight from underMouse().
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A tap counts only when the release lands inside the entry, so dragging off it cancels the
    // tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }
  void paintEvent(QPaintEvent*) override {
    if (!onTap_ || !underMouse()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(AppTheme::of(this).colorScheme.onSurface(), 0.06));
    // The highlight is inset 2 px with 10 px corners, in the scheme's onSurface color at 6% alpha.
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
  }

 private:
  std::function<void()> onTap_;
};

// One fact column: the title, the value on one line, and its button across the column.
QWidget* factColumn(const QString& title, const QString& value, QPushButton* button, const QWidget* context) {
  const AppTheme& theme = AppTheme::of(context);
  // Falls back to the scheme's onSurfaceVariant when the theme has no valid muted color.
  const QColor muted = theme.muted.isValid() ? theme.muted : theme.colorScheme.onSurfaceVariant();
  auto* column = new QWidget;
  auto* lines = new QVBoxLayout(column);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  auto* heading = new QLabel(title, column);
  heading->setFont(interfaceFont(context, 12, 400));
  heading->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
  auto* shown = new QLabel(column);
  shown->setObjectName(QStringLiteral("accountFactValue"));
  shown->setFont(interfaceFont(context, 14, 600));
  // The value is elided at 120 px; the tooltip and the factValue property keep it whole.
  shown->setText(shown->fontMetrics().elidedText(value, Qt::ElideRight, 120));
  shown->setToolTip(value);
  shown->setProperty("factValue", value);
  // The column takes over the button, and the button's height is held between 24 and 28 px.
  button->setParent(column);
  button->setMinimumHeight(24);
  button->setMaximumHeight(28);
  lines->addWidget(heading);
  lines->addSpacing(4);
  lines->addWidget(shown);
  lines->addSpacing(8);
  lines->addWidget(button);
  return column;
}

}  // namespace

QString AccountMenu::planFact(const QString& planName) {
  // Only the exact plan name "未开通" is replaced by "体验版"; every other name passes through
  // unchanged.
  return planName == QStringLiteral("未开通") ? QStringLiteral("体验版") : planName;
}

AccountMenu::AccountMenu(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("accountMenu"));
  // The whole row triggers the menu on desktop, hence the pointing cursor; setFields switches it
  // to an arrow on touch.
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 2, 0, 2);
  row->setSpacing(0);
  avatar_ = new ProfileAvatar(QString(), 15, this);
  avatar_->setObjectName(QStringLiteral("accountAvatar"));
  row->addWidget(avatar_, 0, Qt::AlignVCenter);
  row->addSpacing(9);
  name_ = new QLabel(this);
  name_->setFont(interfaceFont(this, 14, 600));
  name_->setMinimumWidth(20);
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(name_, 1);
  row->addSpacing(4);
  bell_ = iconButton(QStringLiteral("bell"), QStringLiteral("消息中心"), this);
  bell_->setObjectName(QStringLiteral("accountBell"));
  connect(bell_, &QAbstractButton::clicked, this, [this] {
    // The bell acts only while onAction is set, and setFields disables it otherwise.
    if (fields_.onAction) fields_.onAction(AccountAction::Announcements);
  });
  row->addWidget(bell_, 0, Qt::AlignVCenter);

  // The touch layout: a stadium profile button at one end and the settings button at the other;
  // no menu, no facts and no bell there.
  touchProfile_ = new QPushButton(this);
  touchProfile_->setObjectName(QStringLiteral("accountTouchProfile"));
  touchProfile_->setCursor(Qt::PointingHandCursor);
  touchProfile_->setFixedHeight(48);
  auto* inside = new QHBoxLayout(touchProfile_);
  inside->setContentsMargins(6, 0, 14, 0);
  inside->setSpacing(8);
  touchAvatar_ = new ProfileAvatar(QString(), 19, touchProfile_);
  touchName_ = new QLabel(touchProfile_);
  touchName_->setFont(interfaceFont(this, 14, 600));
  // Clicks on the name fall through to the profile button.
  touchName_->setAttribute(Qt::WA_TransparentForMouseEvents);
  inside->addWidget(touchAvatar_);
  inside->addWidget(touchName_, 1);
  connect(touchProfile_, &QPushButton::clicked, this, [this] {
    if (fields_.onProfile) fields_.onProfile();
  });
  touchSettings_ = iconButton(QStringLiteral("settings"), QStringLiteral("设置"), this);
  touchSettings_->setObjectName(QStringLiteral("accountTouchSettings"));
  touchSettings_->setIconName(QStringLiteral("settings"), 22);
  touchSettings_->setFixedSize(48, 48);
  connect(touchSettings_, &QAbstractButton::clicked, this, [this] {
    if (fields_.onAction) fields_.onAction(AccountAction::Settings);
  });
  row->addWidget(touchProfile_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(touchSettings_, 0, Qt::AlignVCenter);
  // Both touch parts start hidden; setFields decides which layout shows.
  touchProfile_->hide();
  touchSettings_->hide();
}

// The layout is decided by the platform style at each call, not stored.
bool AccountMenu::isTouchLayout() const { return HalvexStyle::isTouchPlatform(this); }

void AccountMenu::setFields(AccountMenuFields fields) {
  // The new fields are compared with the old ones before the move: a different avatar version or
  // api client means a different picture.
  const bool otherPicture = fields.avatarVersion != fields_.avatarVersion || fields.api != fields_.api;
  fields_ = std::move(fields);
  avatar_->setName(fields_.displayName);
  if (otherPicture) {
    // The old picture is cleared first, so it is not shown while the new one loads.
    avatar_->setPicture(QImage());
    avatar_->loadPicture(fields_.api, fields_.avatarVersion);
  }
  name_->setToolTip(fields_.displayName);
  const bool touch = isTouchLayout();
  // Exactly one of the two layouts is visible after each call.
  for (QWidget* part : std::initializer_list<QWidget*>{avatar_, name_, bell_}) part->setVisible(!touch);
  touchProfile_->setVisible(touch);
  touchSettings_->setVisible(touch);
  setCursor(touch ? Qt::ArrowCursor : Qt::PointingHandCursor);
  if (touch) {
    touchAvatar_->setName(fields_.displayName);
    if (otherPicture) {
      touchAvatar_->setPicture(QImage());
      touchAvatar_->loadPicture(fields_.api, fields_.avatarVersion);
    }
    touchName_->setText(touchName_->fontMetrics().elidedText(fields_.displayName, Qt::ElideRight, 180));
    touchProfile_->setAccessibleName(QStringLiteral("个人主页，") + fields_.displayName);
    touchProfile_->setStyleSheet(QStringLiteral("QPushButton#accountTouchProfile { border: none; border-radius: 24px; "
                                                "background: %1; }")
                                     .arg(AppTheme::of(this).colorScheme.surface().name()));
    // Like the bell, the touch settings button needs onAction.
    touchSettings_->setEnabled(static_cast<bool>(fields_.onAction));
  }
  setAccessibleName(QStringLiteral("账号菜单，") + fields_.displayName);
  bell_->setEnabled(static_cast<bool>(fields_.onAction));
  bell_->setAccessibleName(fields_.hasUnreadAnnouncements ? QStringLiteral("消息中心（有未读公告）") : QStringLiteral("消息中心"));
  // Calling resizeEvent with no event re-elides the name for the new displayName at the current
  // width, without forwarding to QWidget.
  resizeEvent(nullptr);
  update();
}

void AccountMenu::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  // The name takes what the row leaves it, cut with an ellipsis.
  if (isTouchLayout()) return;
  // The subtractions follow the row: the 10 px left margin, the avatar, spacings of 9 and 4, the
  // bell, and a further 4. A 240 px row with a 30 px avatar and a 28 px bell leaves 240 − 10 − 30
  // − 9 − 4 − 28 − 4 = 155 px, and the floor is 20 px.
  const int room = std::max(20, width() - 10 - avatar_->width() - 9 - 4 - bell_->width() - 4);
  name_->setText(name_->fontMetrics().elidedText(fields_.displayName, Qt::ElideRight, room));
}

void AccountMenu::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!fields_.hasUnreadAnnouncements || isTouchLayout()) return;
  // The unread dot over the bell's corner.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xE5, 0x39, 0x35));
  const QRect bell = bell_->geometry();
  // The 8 px dot's top-left corner sits 3 px right of and 9 px above the bell's center.
  painter.drawEllipse(QRectF(bell.center().x() + 3, bell.center().y() - 9, 8, 8));
}

void AccountMenu::mouseReleaseEvent(QMouseEvent* event) {
  if (isTouchLayout()) return;  // the touch layout has no menu
  // Only a left release away from the bell's area toggles the menu.
  if (event->button() != Qt::LeftButton || bell_->geometry().contains(event->position().toPoint())) return;
  // A click while the menu is open closes it instead of opening a second one.
  if (menu_) {
    menu_->close();
    return;
  }
  openMenu();
}

QMenu* AccountMenu::openMenu() {
  // Without the actions (the workspace is busy) the menu does not open at all.
  if (!fields_.onAction || isTouchLayout()) return nullptr;
  // Only one panel exists at a time, and each deletes itself on close.
  if (menu_) menu_->close();
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  const QColor ink = scheme.onSurface();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("accountMenuPanel"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  styleMenuPanel(menu, this);
  // Adds to the shared panel style: the settings-card backdrop, 6 px padding and a 34 px minimum
  // item height.
  menu->setStyleSheet(menu->styleSheet() +
                      QStringLiteral("QMenu { background: %1; padding: 6px; } QMenu::item { min-height: 34px; }")
                          .arg(MobileSettingsCard::backdrop(scheme).name()));
  menu->setFixedWidth(300);
  // Every entry runs after the menu closed, so that its dialog never stands over the menu.
  const auto later = [menu](std::function<void()> callback) {
    // The callback is moved into the returned closure, and a null callback only closes the menu.
    return [menu, callback = std::move(callback)] {
      menu->close();
      if (callback) callback();
    };
  };

  auto* profileAction = new QWidgetAction(menu);
  profileAction->setDefaultWidget(new ProfileMenuEntry(fields_.displayName, fields_.api, fields_.avatarVersion,
                                                       fields_.onProfile ? later(fields_.onProfile) : std::function<void()>(),
                                                       menu));
  // Without onProfile the profile row is still present but disabled.
  profileAction->setEnabled(static_cast<bool>(fields_.onProfile));
  menu->addAction(profileAction);

  // The facts card: the plan and the credit balance, each with its purchase.
  auto* facts = new QWidget(menu);
  facts->setObjectName(QStringLiteral("accountFacts"));
  facts->setStyleSheet(QStringLiteral("#accountFacts { background: %1; border-radius: 12px; }").arg(scheme.surface().name()));
  auto* factsRow = new QHBoxLayout(facts);
  factsRow->setContentsMargins(14, 12, 14, 12);
  factsRow->setSpacing(20);
  QPushButton* upgrade = primaryDialogButton(QStringLiteral("升级套餐"), this);
  upgrade->setEnabled(static_cast<bool>(fields_.onUpgradePlan));
  // Upgrade stays disabled and unconnected when there is no onUpgradePlan.
  if (fields_.onUpgradePlan) connect(upgrade, &QPushButton::clicked, menu, later(fields_.onUpgradePlan));
  QPushButton* buy = outlinedDialogButton(QStringLiteral("购买算力"), this);
  buy->setStyleSheet(buy->styleSheet() + QStringLiteral("QPushButton:disabled { color: %1; border-color: %2; }")
                                             .arg(withAlpha(scheme.onSurface(), 0.38).name(QColor::HexArgb),
                                                  withAlpha(scheme.onSurface(), 0.12).name(QColor::HexArgb)));
  // Disabled until the store says a credit pack is offered; also without the purchase itself.
  buy->setEnabled(false);
  // The click is connected whenever onBuyCredits exists, but it can only fire once the store check
  // below enables the button.
  if (fields_.onBuyCredits) connect(buy, &QPushButton::clicked, menu, later(fields_.onBuyCredits));
  factsRow->addWidget(factColumn(QStringLiteral("套餐"), planFact(fields_.planName), upgrade, this), 1);
  factsRow->addWidget(factColumn(QStringLiteral("算力余额"), fields_.creditBalance, buy, this), 1);
  auto* factsHolder = new QWidget(menu);
  auto* factsMargin = new QVBoxLayout(factsHolder);
  factsMargin->setContentsMargins(4, 2, 4, 6);
  factsMargin->addWidget(facts);
  auto* factsAction = new QWidgetAction(menu);
  factsAction->setDefaultWidget(factsHolder);
  menu->addAction(factsAction);
  upgrade_ = upgrade;
  buyCredits_ = buy;
  // The store is asked only when both the purchase and the offer query exist; otherwise buy stays
  // disabled.
  if (fields_.onBuyCredits && fields_.creditPacksOffered) {
    // The immediately invoked coroutine holds the button as a QPointer, because closing the menu
    // deletes it. An answer that comes after that is dropped.
    startDetached([](QPointer<QPushButton> button, std::function<QCoro::Task<bool>()> offered) -> QCoro::Task<> {
      bool available = false;
      try {
        auto asking = offered();
        available = co_await std::move(asking);
      } catch (const std::exception&) {
        // A store that does not answer offers nothing to buy.
        available = false;
      }
      if (button) button->setEnabled(available);
    }(buy, fields_.creditPacksOffered), QStringLiteral("ask for credit packs"));
  }

  for (AccountAction action : kAccountActions) {
    // A separator sets Logout off from the entries before it.
    if (action == AccountAction::Logout) menu->addSeparator();
    QString label = accountActionLabel(action);
    // A tab separates the label from "V" and the version, so QMenu shows the version in its
    // shortcut column.
    if (action == AccountAction::Updates && !fields_.version.isEmpty()) label += QStringLiteral("\tV") + fields_.version;
    QAction* entry = menu->addAction(menuIcon(accountActionIcon(action), ink), label);
    // The action's enum value is stored as an int in the entry's data.
    entry->setData(static_cast<int>(action));
    // onAction is copied for each entry, so a later setFields does not change what an open menu
    // calls.
    const auto onAction = fields_.onAction;
    connect(entry, &QAction::triggered, this, later([onAction, action] { onAction(action); }));
  }
  menu_ = menu;
  // onMenuOpened runs before the menu is shown.
  if (fields_.onMenuOpened) fields_.onMenuOpened();
  // By default the menu opens 4 px below the row's bottom-left corner.
  QPoint place = mapToGlobal(QPoint(0, height() + 4));
  // Below the button; where the screen has no room for it there, above it.
  const QScreen* shownOn = screen();
  const int menuHeight = menu->sizeHint().height();
  if (shownOn && place.y() + menuHeight > shownOn->availableGeometry().bottom()) {
    // For example, at y 900 a 200 px menu reaches 1100, past an available bottom of 1039, so it
    // opens 4 px above the row instead.
    place = mapToGlobal(QPoint(0, -4 - menuHeight));
  }
  menu->popup(place);
  if (!theme.disableAnimations) {
    // The content settles in: from 3 px below and 0.7 opacity to its place over 100 ms.
    auto* entrance = new QVariantAnimation(menu);
    entrance->setDuration(100);
    entrance->setEasingCurve(QEasingCurve::OutCubic);
    entrance->setStartValue(0.0);
    entrance->setEndValue(1.0);
    const QPoint shown = menu->pos();
    connect(entrance, &QVariantAnimation::valueChanged, menu, [menu, shown](const QVariant& value) {
      const double progress = value.toDouble();
      // At progress 0.5 this gives an opacity of 0.85 and an offset of lround(1.5) = 2 px.
      menu->setWindowOpacity(0.7 + 0.3 * progress);
      menu->move(shown.x(), shown.y() + int(std::lround(3 * (1 - progress))));
    });
    // The start state is applied at once, so the first frame shown is already lowered and faded.
    menu->setWindowOpacity(0.7);
    menu->move(shown.x(), shown.y() + 3);
    entrance->start(QAbstractAnimation::DeleteWhenStopped);
  }
  return menu;
}

}  // namespace halvex
