/*
 * Builds the personal page from a PersonalProfileFields value: rebuild() removes everything shown
 * and lays out a header card with avatar, name and plan, a card for the bound account, a card for
 * the sign-in method and a sign-out button. The page keeps the fields only to read them back. The
 * header buttons and the sign-out reach the workspace through the fields' callbacks, and the phone
 * and password rows open the security editor through editSecurity. Both coroutines hold the page
 * through a QPointer and check it after their await, since the page may be closed while a dialog
 * is open. Each detail row carries its label and value as properties that rowTexts reads back.
 */
#include "app/features/account/personal_profile_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/features/account/account_security_editor.h"
#include "app/features/account/avatar_button.h"
#include "app/features/account/logout_dialog.h"
#include "app/features/account/profile_editor.h"

namespace halvex {

namespace profile {

QString accountLabel(const QString& channel) {
  // Any channel other than exactly "sms" counts as an email account, an empty channel included.
  return channel == QLatin1String("sms") ? QStringLiteral("手机号") : QStringLiteral("邮箱");
}

QString phoneValue(const QString& channel, const QString& destination) {
  // The early length check drops short strings; "+86123", for example, gives empty.
  if (channel != QLatin1String("sms") || destination.size() < 8) return {};
  const bool prefixed = destination.startsWith(QLatin1String("+86"));
  const QString rest = prefixed ? destination.mid(3) : destination;
  if (rest.size() != 11) return {};
  // Example: "+8613812345678" keeps "13812345678" after the prefix and gives "+86 138****5678";
  // "13812345678" gives "138****5678"; a twelve-digit number without the prefix gives empty, which
  // the row then shows as "未绑定".
  return (prefixed ? QStringLiteral("+86 ") : QString()) + rest.left(3) + QStringLiteral("****") + rest.mid(7);
}

}  // namespace profile

namespace {

constexpr const char* kMuted = "#8a8a8a";

QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  label->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(QLatin1String(kMuted)));
  return label;
}

QFrame* sectionCard(const QList<QWidget*>& rows) {
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("profileCard"));
  // The id selector matches only the card itself, so the border and rounding do not spread to the
  // rows inside it.
  card->setStyleSheet(QStringLiteral("#profileCard { border: 1px solid rgba(0,0,0,0.12); border-radius: 12px; }"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(0);
  for (QWidget* row : rows) column->addWidget(row);
  return card;
}

// One labelled row: the label in a 92 px column, the value (or "未绑定"), an optional action at
// the end. A tappable row is a flat button; another shows its value as selectable text.
QWidget* detailRow(const QString& label, const QString& value, const QString& action, bool tappable) {
  QWidget* row = tappable ? static_cast<QWidget*>(new QPushButton) : new QWidget;
  // Label and value are stored on the row widget so rowTexts can read them back without knowing
  // the layout; the stored value is the one after the "未绑定" substitution.
  row->setProperty("detailLabel", label);
  row->setProperty("detailValue", value.isEmpty() ? QStringLiteral("未绑定") : value);
  if (auto* button = qobject_cast<QPushButton*>(row)) {
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(label);
    button->setMinimumHeight(44);
  }
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(16, 10, 16, 10);
  auto* name = new QLabel(label);
  name->setFixedWidth(92);
  name->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;").arg(QLatin1String(kMuted)));
  auto* shown = new QLabel(row->property("detailValue").toString());
  shown->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 500;"));
  if (!tappable) shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  else shown->setAttribute(Qt::WA_TransparentForMouseEvents);
  name->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(name);
  line->addWidget(shown, 1);
  if (!action.isEmpty()) {
    auto* end = new QLabel(action);
    end->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(QLatin1String(kMuted)));
    end->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(end);
  }
  return row;
}

}  // namespace

PersonalProfileDialog::PersonalProfileDialog(QWidget* parent) : QDialog(parent) {
  setMaximumWidth(520);
  setMinimumWidth(440);
  // The height is the window's height less 48 px, held between 400 and 760: a 900 px window gives
  // 760, a 600 px one 552, a 300 px one 400; without a parent it is 560.
  const int height = parent ? std::clamp(parent->window()->height() - 48, 400, 760) : 560;
  resize(480, height);
  QVBoxLayout* layout = makeDialogFrame(this, QStringLiteral("个人主页"), 17).column;
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  body_ = new QVBoxLayout(content);
  body_->setContentsMargins(0, 12, 0, 0);
  body_->setSpacing(10);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);
}

void PersonalProfileDialog::rebuild(PersonalProfileFields fields) {
  fields_ = std::move(fields);
  // Every item is taken out, spacings and the stretch included; widgets are only scheduled for
  // deletion, so they remain children of the content until the event loop deletes them.
  while (QLayoutItem* item = body_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const bool sms = fields_.channel == QLatin1String("sms");

  // Avatar, name and plan.
  auto* first = new QWidget;
  auto* head = new QHBoxLayout(first);
  head->setContentsMargins(16, 14, 16, 14);
  auto* picture = new ProfileAvatar(fields_.displayName, 28);
  picture->setObjectName(QStringLiteral("profileAvatar"));
  // The picture loads in the background; until it arrives, or when the version is none, the avatar
  // shows its letter.
  picture->loadPicture(fields_.api, fields_.avatarVersion);
  avatar_ = new AvatarButton(picture, HalvexStyle::isTouchPlatform(this));
  auto* names = new QVBoxLayout;
  auto* name = new QLabel;
  name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
  // Long names are cut at 260 px with an ellipsis; the tooltip keeps the full name.
  name->setText(name->fontMetrics().elidedText(fields_.displayName, Qt::ElideRight, 260));
  name->setToolTip(fields_.displayName);
  auto* plan = caption(fields_.planName);
  names->addWidget(name);
  names->addWidget(plan);
  edit_ = new QPushButton;
  edit_->setFlat(true);
  edit_->setFixedSize(32, 32);
  edit_->setToolTip(QStringLiteral("编辑资料"));
  edit_->setAccessibleName(QStringLiteral("编辑资料"));
  (new AppIcon(QStringLiteral("pencil"), 18, edit_))->move(7, 7);
  head->addWidget(avatar_);
  head->addSpacing(12);
  head->addLayout(names, 1);
  head->addWidget(edit_);
  body_->addWidget(sectionCard({first}));
  // The callback is copied into each lambda, so a click calls the callback of the build that made
  // the button; the avatar passes true to pick the picture first, the pencil button false.
  const auto onEdit = fields_.onEditProfile;
  connect(avatar_, &QPushButton::clicked, this, [onEdit] {
    if (onEdit) onEdit(true);
  });
  connect(edit_, &QPushButton::clicked, this, [onEdit] {
    if (onEdit) onEdit(false);
  });

  // The bound account.
  body_->addWidget(caption(QStringLiteral("绑定的账号")));
  // A phone account shows the masked number; any other account shows its destination unchanged.
  const QString accountValue = sms ? profile::phoneValue(fields_.channel, fields_.destination) : fields_.destination;
  QList<QWidget*> bound{detailRow(profile::accountLabel(fields_.channel), accountValue,
                                  sms ? QStringLiteral("更改") : QString(), sms)};
  // Only a phone account's row is a button; for other accounts phoneRow_ and passwordRow_ stay
  // null and nothing is connected to them.
  phoneRow_ = sms ? qobject_cast<QPushButton*>(bound.front()) : nullptr;
  passwordRow_ = nullptr;
  if (sms) {
    bound.push_back(detailRow(QStringLiteral("登录密码"), QStringLiteral("更换密码"), QString(), true));
    passwordRow_ = qobject_cast<QPushButton*>(bound.back());
    // The security edits run as detached coroutines, so the click handler returns at once.
    connect(phoneRow_, &QPushButton::clicked, this, [this] { startDetached(editSecurity(true), QStringLiteral("change the phone number")); });
    connect(passwordRow_, &QPushButton::clicked, this,
            [this] { startDetached(editSecurity(false), QStringLiteral("change the password")); });
  }
  body_->addWidget(sectionCard(bound));

  body_->addWidget(caption(QStringLiteral("账号信息")));
  body_->addWidget(sectionCard(
      {detailRow(QStringLiteral("登录方式"), sms ? QStringLiteral("手机号登录") : QStringLiteral("邮箱登录"), QString(), false)}));

  logout_ = new QPushButton(QStringLiteral("退出登录"));
  logout_->setFixedHeight(44);
  logout_->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid rgba(0,0,0,0.15); border-radius: 10px; "
                                        "color: #b3261e; font-size: 14px; }"));
  (new AppIcon(QStringLiteral("log-out"), QColor(0xb3, 0x26, 0x1e), std::nullopt, 16, logout_))->move(14, 14);
  // Sign-out also runs detached and always passes through the confirmation in requestLogout.
  connect(logout_, &QPushButton::clicked, this, [this] { startDetached(requestLogout(), QStringLiteral("sign out")); });
  body_->addSpacing(6);
  body_->addWidget(logout_);
  body_->addStretch(1);
}

QStringList PersonalProfileDialog::rowTexts() const {
  // Through the layout: rows of an earlier build may still wait for their deletion.
  QStringList texts;
  // Each widget item of the body is searched through its descendants; only widgets with a
  // detailLabel property add a line, such as "登录方式=手机号登录".
  for (int index = 0; index < body_->count(); ++index) {
    QWidget* card = body_->itemAt(index)->widget();
    if (!card) continue;
    for (QWidget* row : card->findChildren<QWidget*>()) {
      const QString label = row->property("detailLabel").toString();
      if (!label.isEmpty()) texts << label + QLatin1Char('=') + row->property("detailValue").toString();
    }
  }
  return texts;
}

QCoro::Task<> PersonalProfileDialog::editSecurity(bool changePhone) {
  // Without a client there is nothing to edit and the row click does nothing.
  if (!fields_.api) co_return;
  QPointer<PersonalProfileDialog> self(this);
  QPointer<ApiClient> api(fields_.api);
  // The token is taken now so that a sign-out or an account switch during the edit can be noticed
  // afterwards.
  const QString token = api->token();
  AccountSecurityRequest request;
  request.api = api;
  request.currentDestination = fields_.destination;
  request.phoneLabel = profile::phoneValue(fields_.channel, fields_.destination);
  request.changePhone = changePhone;
  request.touch = HalvexStyle::isTouchPlatform(this);
  auto editing = AccountSecurityEditor::open(this, std::move(request));
  const std::optional<QString> result = co_await std::move(editing);
  // Only for the account the editor was opened for, and only while this page still stands.
  if (!self || !self->isVisible() || !api || api->token() != token || !result) co_return;
  if (changePhone) {
    // The callback is copied out before it runs because it may rebuild or close this page and
    // replace fields_; that is also why self is checked again before the notice.
    const auto onPhoneChanged = self->fields_.onPhoneChanged;
    if (onPhoneChanged) onPhoneChanged(*result);
    if (self) AppNotice::show(self, QStringLiteral("手机号已更改"));
  } else {
    // A password change only shows a notice; the page's content stays as it is.
    AppNotice::show(self, QStringLiteral("密码已更新"));
  }
}

QCoro::Task<> PersonalProfileDialog::requestLogout() {
  QPointer<PersonalProfileDialog> self(this);
  auto asked = confirmAccountLogout(this);
  const bool confirmed = co_await std::move(asked);
  // A refusal, or a page closed or hidden while the question was open, ends here without signing
  // out.
  if (!confirmed || !self || !self->isVisible()) co_return;
  // The page goes before the sign-out runs, so no profile stays open over a signed-out window.
  const auto onLogout = self->fields_.onLogout;
  // onLogout was copied out beforehand, so the call after accept() uses no member of the page.
  self->accept();
  if (onLogout) onLogout();
}

}  // namespace halvex
