/*
 * Builds the sign-out confirmation as a modal QDialog with a close button, a cancel button and a
 * red confirm button, and wraps it in confirmAccountLogout, which shows the dialog behind a
 * dimming barrier and resumes with whether the dialog ended accepted. The close and cancel buttons
 * both reject and only the confirm button accepts. MobileLogoutRow is a plain red button that only
 * forwards its click.
 */
#include "app/features/account/logout_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/dialog_result.h"

#include "app/core/theme/app_theme.h"

namespace halvex {

LogoutDialog::LogoutDialog(QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowTitle(QStringLiteral("确认退出登录？"));
  setMaximumWidth(480);
  const AppTheme& theme = AppTheme::of(parent);
  // Dark themes take the scheme's surface colour and light themes plain white; the label colour
  // follows onSurface in both.
  const QColor background = theme.isDark() ? theme.colorScheme.surface() : QColor(Qt::white);
  setStyleSheet(QStringLiteral("QDialog { background: %1; border-radius: 24px; } QLabel { color: %2; }")
                    .arg(background.name(), theme.colorScheme.onSurface().name()));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* head = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("确认退出登录？"));
  title->setAccessibleName(QStringLiteral("确认退出登录？"));
  title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
  close_ = new QPushButton(QStringLiteral("✕"));
  close_->setToolTip(QStringLiteral("关闭"));
  close_->setAccessibleName(QStringLiteral("关闭"));
  close_->setFlat(true);
  close_->setFixedSize(28, 28);
  head->addWidget(title, 1);
  head->addWidget(close_);
  layout->addLayout(head);

  auto* text = new QLabel(QStringLiteral("退出登录会停止所有执行中的任务，请谨慎操作。"));
  text->setWordWrap(true);
  // Falls back to #666666 when the theme carries no valid muted colour.
  text->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;").arg(theme.muted.isValid() ? theme.muted.name() : QStringLiteral("#666666")));
  layout->addSpacing(8);
  layout->addWidget(text);
  layout->addSpacing(16);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  cancel_ = new QPushButton(QStringLiteral("取消"));
  cancel_->setMinimumHeight(32);
  cancel_->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #c8c8c8; border-radius: 8px; padding: 0 16px; background: transparent; }"));
  confirm_ = new QPushButton(QStringLiteral("退出登录"));
  confirm_->setMinimumHeight(32);
  confirm_->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; padding: 0 16px; background: #d93025; color: white; font-weight: 600; }"));
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(confirm_);
  layout->addLayout(buttons);

  // Close and cancel both end the dialog as Rejected, so confirmAccountLogout gives false for
  // either.
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> confirmAccountLogout(QWidget* context) {
  QPointer<LogoutDialog> dialog = new LogoutDialog(context);
  // The dialog deletes itself once it closes; the QPointer then becomes null instead of dangling.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The awaitable on finished is taken before the dialog is opened behind the barrier, and it
  // yields the dialog's result code.
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  // Black at 16 %; a click on it answers like "取消".
  openBehindBarrier(dialog, {QColor(0, 0, 0, 41), true});
  const int result = co_await std::move(finished);
  // Only QDialog::Accepted, which only the confirm button produces, maps to true.
  co_return result == QDialog::Accepted;
}

MobileLogoutRow::MobileLogoutRow(std::function<void()> onPressed, QWidget* parent)
    : QPushButton(QStringLiteral("退出登录"), parent) {
  setMinimumHeight(52);
  setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 16px; font-size: 16px; color: #d93025; }"));
  // An empty callback is allowed; the click then does nothing.
  connect(this, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
}

}  // namespace halvex
