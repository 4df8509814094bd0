/*
 * Builds the full-access confirmation and answers it. makeDialogFrame supplies the heading with a
 * warning icon and the close button. A body indented under the title holds the explanation, a
 * bordered box with one row per kCoverage entry, and an action row with the risk checkbox and the
 * two buttons. The allow button starts disabled and follows the checkbox. ask() creates the
 * dialog, opens it and awaits its finished signal through firstValue, answering true only for
 * Accepted.
 */
#include "app/core/widgets/full_access_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"

namespace halvex {

namespace {

// Fixed colours for the warning icon and the allow button; they do not follow the colour scheme.
constexpr QRgb kWarningRed = 0xFFC63642;
constexpr QRgb kAllowRed = 0xFFC23945;
constexpr QRgb kAllowDisabledFill = 0xFFF4B9BD;
constexpr QRgb kAllowDisabledText = 0xFF672E34;

struct Coverage {
  const char* icon;
  const char* title;
  const char* text;
};

constexpr Coverage kCoverage[] = {
    {"folder-closed", "文件操作", "在当前工作目录内读取、创建和修改文件。"},
    {"monitor", "桌面应用", "读取应用控件，并在支持的应用中执行操作。"},
    {"scan", "屏幕截图", "输入 /截图 可将主屏幕画面分享给当前模型。"},
};

// Wrapping plain-text label. HexArgb keeps the colour's alpha, and bold only appends a weight
// rule.
QLabel* text(const QString& content, const QColor& color, int pixels, QWidget* parent, bool bold = false) {
  auto* label = new QLabel(content, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;%3")
                           .arg(color.name(QColor::HexArgb))
                           .arg(pixels)
                           .arg(bold ? QStringLiteral(" font-weight: 600;") : QString()));
  return label;
}

}  // namespace

FullAccessDialog::FullAccessDialog(QWidget* parent) : QDialog(parent) {
  // A maximum width makes the long explanatory lines wrap instead of widening the dialog.
  setMaximumWidth(480);
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  const QColor muted = scheme.onSurfaceVariant();
  auto* warning = new AppIcon(QStringLiteral("alert-circle"), QColor::fromRgba(kWarningRed), std::nullopt, 22, this);
  const DialogFrame frame = makeDialogFrame(this, QStringLiteral("确认允许完全访问？"), 17, warning);
  close_ = frame.close;
  QVBoxLayout* layout = frame.column;
  // Overrides the margins and spacing makeDialogFrame set on the column.
  layout->setContentsMargins(22, 18, 18, 20);
  layout->setSpacing(10);

  // The body lines up with the heading's text, past the warning icon.
  auto* body = new QVBoxLayout;
  // The left margin of 32 equals the 22 passed for the warning icon plus the heading's spacing of
  // 10.
  body->setContentsMargins(32, 0, 0, 0);
  body->setSpacing(14);
  body->addWidget(text(QStringLiteral("开启后，本对话中的部分操作将跳过逐项确认。授权保存在这台电脑上，重新打开本对话时继续生效。"),
                       muted, 14, this));
  auto* box = new QFrame(this);
  box->setObjectName(QStringLiteral("fullAccessCoverage"));
  // An object-name selector is used because QLabel is itself a QFrame, so a type selector would
  // outline every label in the box.
  box->setStyleSheet(QStringLiteral("#fullAccessCoverage { border: 1px solid %1; border-radius: 10px; }")
                         .arg(scheme.outlineVariant().name()));
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(14, 12, 14, 12);
  rows->setSpacing(12);
  for (const Coverage& item : kCoverage) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* icon = new AppIcon(QString::fromUtf8(item.icon), scheme.onSurface(), std::nullopt, 18, box);
    // AlignTop keeps the icon level with the title when the description wraps to more lines.
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(text(QString::fromUtf8(item.title), scheme.onSurface(), 14, box, true));
    lines->addWidget(text(QString::fromUtf8(item.text), muted, 13, box));
    row->addLayout(lines, 1);
    rows->addLayout(row);
  }
  body->addWidget(box);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  risk_ = new QCheckBox(QStringLiteral("我已了解风险，并对自己的数据安全负责"), this);
  risk_->setStyleSheet(QStringLiteral("QCheckBox { color: %1; font-size: 13px; }").arg(scheme.onSurface().name()));
  actions->addWidget(risk_);
  actions->addStretch(1);
  // Enter presses the focused button, as in any dialog.
  cancel_ = outlinedDialogButton(QStringLiteral("取消"), this);
  cancel_->setAutoDefault(true);
  actions->addWidget(cancel_);
  allow_ = filledDialogButton(QStringLiteral("允许完全访问"), QColor::fromRgba(kAllowRed), Qt::white,
                              QColor::fromRgba(kAllowDisabledFill), QColor::fromRgba(kAllowDisabledText), this);
  allow_->setAutoDefault(true);
  // Stays disabled until the risk box is ticked.
  allow_->setEnabled(false);
  actions->addWidget(allow_);
  body->addLayout(actions);
  layout->addLayout(body);

  // The box's state drives the button directly, so unticking disables it again.
  connect(risk_, &QCheckBox::toggled, allow_, &QPushButton::setEnabled);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(allow_, &QPushButton::clicked, this, [this] {
    // Accepts only while the box is ticked, even if something else has enabled the button.
    if (risk_->isChecked()) accept();
  });
}

QCoro::Task<bool> FullAccessDialog::ask(QWidget* parent) {
  // A QPointer becomes null if the dialog is destroyed.
  QPointer<FullAccessDialog> dialog = new FullAccessDialog(parent);
  // The dialog frees itself once it closes; nothing else owns it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() shows the dialog and returns at once; the answer comes through the finished signal.
  dialog->open();
  // The cast makes the sender's type match finished's declaring class, QDialog, so firstValue's
  // Sender parameter deduces to a single type.
  const int result = co_await firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  // The close button, Cancel and Escape all reject, so each of them answers false.
  co_return result == QDialog::Accepted;
}

}  // namespace halvex
