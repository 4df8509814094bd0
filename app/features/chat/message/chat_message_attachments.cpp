#include "app/features/chat/message/chat_message.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <functional>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_message_sections.h"

// The attachments of a message: pictures, file buttons (open a sent file, download a reply's
// file) and the upload box of a pending user message.

namespace halvex {

using message_parts::ElidedLabel;
using message_sections::boxLayout;
using message_sections::clearLayout;

namespace {

// The upload box of a pending user message.
QWidget* uploadBox(const ChatMessageInputs& inputs, const QWidget* context, std::function<void()> onCancel,
                   QWidget* parent) {
  const ColorScheme& scheme = AppTheme::of(context).colorScheme;
  auto* frame = new QWidget(parent);
  frame->setMaximumWidth(240);
  frame->setAutoFillBackground(false);
  frame->setObjectName(QStringLiteral("chatUploadBox"));
  frame->setAttribute(Qt::WA_StyledBackground, true);
  frame->setStyleSheet(QStringLiteral("#chatUploadBox { background: %1; border-radius: 8px; }")
                           .arg(scheme.surfaceContainerHighest().name(QColor::HexArgb)));
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 6, 4, 6);
  row->setSpacing(0);
  row->addWidget(new AppIcon(ChatMessageModel::uploadIconName(inputs.attachments), scheme.primary(), std::nullopt, 16));
  row->addSpacing(8);
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  const AppTheme& theme = AppTheme::of(context);
  const QFont menuFont = theme.font(HalvexStyle::chatMenuText(context));
  auto* name = new ElidedLabel(inputs.attachments.front().name, menuFont, scheme.onSurface());
  name->setObjectName(QStringLiteral("chatUploadName"));
  column->addWidget(name);
  auto* progressRow = new QHBoxLayout;
  progressRow->setSpacing(0);
  const int percent = inputs.uploadPercent.value_or(0);
  auto* ring = new message_parts::ProgressRing(12, 2, scheme.primary());
  ring->setObjectName(QStringLiteral("chatUploadRing"));
  if (percent > 0) ring->setValue(percent / 100.0);
  progressRow->addWidget(ring);
  progressRow->addSpacing(5);
  auto* text = new ElidedLabel(ChatMessageModel::uploadText(static_cast<int>(inputs.attachments.size()), percent),
                               menuFont, chatIconColor(context));
  text->setObjectName(QStringLiteral("chatUploadText"));
  progressRow->addWidget(text, 1);
  column->addLayout(progressRow);
  row->addLayout(column, 1);
  auto* cancel = message_parts::iconButton(QStringLiteral("x"), 16, QStringLiteral("取消上传"),
                                           chatIconColor(context), true);
  cancel->setEnabled(inputs.can(ChatMessageAction::CancelUpload));
  QObject::connect(cancel, &QAbstractButton::clicked, frame, std::move(onCancel));
  row->addWidget(cancel);
  return frame;
}

ButtonStyle attachmentButtonStyle(const QWidget* context) {
  const ColorScheme& scheme = AppTheme::of(context).colorScheme;
  ButtonStyle style;
  const TextStyle text = HalvexStyle::chatMenuText(context);
  style.textStyle = [text](const WidgetStates&) { return text; };
  const QColor onSurface = scheme.onSurface();
  style.foreground = [onSurface](const WidgetStates& states) -> std::optional<QColor> {
    return states.disabled ? withAlpha(onSurface, 0.38) : onSurface;
  };
  style.background = constantColor(withAlpha(onSurface, 0.04));
  style.overlay = HalvexStyle::hoverOverlay(scheme);
  style.padding = QMarginsF(10, 6, 10, 6);
  style.minimumSize = QSizeF(0, 32);
  style.cornerRadius = 8;
  return style;
}

}  // namespace

void ChatMessage::rebuildAttachments() {
  Sections& s = *sections_;
  const bool uploading = inputs_.uploadPercent && !inputs_.attachments.empty();
  auto key = std::make_tuple(inputs_.attachments, inputs_.uploadPercent, inputs_.actions);
  if (s.attachmentsKey == key) return;
  s.attachmentsKey = std::move(key);
  QBoxLayout* column = boxLayout(s.attachments);
  clearLayout(column);
  const Qt::Alignment side = inputs_.isUser ? Qt::AlignRight : Qt::AlignLeft;

  if (uploading) {
    QPointer<ChatMessage> self(this);
    const auto cancel = [self] {
      if (!self || !self->inputs_.can(ChatMessageAction::CancelUpload)) return;
      const ChatMessageInputs inputs = self->inputs_;
      self->delegate().cancelUpload(inputs);
    };
    column->addWidget(uploadBox(inputs_, this, cancel, s.attachments), 0, side);
  } else {
    for (size_t index = 0; index < inputs_.attachments.size(); ++index) {
      const ChatAttachment& attachment = inputs_.attachments[index];
      QWidget* entry = attachmentEntry(attachment, index);
      column->addWidget(entry, 0, side);
    }
  }
  s.attachments->setVisible(!inputs_.attachments.empty());
  s.userGap->setVisible(inputs_.isUser && !inputs_.attachments.empty() && !inputs_.content.isEmpty());
}

QWidget* ChatMessage::attachmentEntry(const ChatAttachment& attachment, size_t index) {
  Sections& s = *sections_;
  const bool image = isChatImage(attachment.name, attachment.mediaType);
  const bool loadable = attachment.id && inputs_.can(ChatMessageAction::LoadAttachment);
  if (image && (attachment.bytes || loadable)) {
    auto* picture = new AttachmentImage(attachment.name, s.attachments);
    if (attachment.bytes) {
      picture->setBytes(*attachment.bytes);
    } else {
      QPointer<ChatMessage> self(this);
      picture->load([self](QString id) -> QCoro::Task<QByteArray> {
        if (!self) co_return QByteArray();
        co_return co_await self->delegate().loadAttachment(std::move(id));
      }, *attachment.id);
    }
    return picture;
  }
  QPointer<ChatMessage> self(this);
  auto* button = new StyledButton(attachment.name, attachmentButtonStyle, s.attachments);
  button->setMaximumWidth(320);
  button->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  button->setObjectName(QStringLiteral("chatAttachment%1").arg(index));
  button->setAccessibleName(attachment.name);
  const bool video = chatVideoType(attachment.name, attachment.mediaType).has_value();
  // Videos play in their own player; until it is given here they open like any sent file.
  if (inputs_.isUser) {
    button->setIconName(video ? QStringLiteral("video") : QStringLiteral("file"), 16);
    button->setEnabled(inputs_.can(ChatMessageAction::OpenSentFile));
    connect(button, &QAbstractButton::clicked, this, [self, attachment] {
      if (!self || !self->inputs_.can(ChatMessageAction::OpenSentFile)) return;
      const ChatMessageInputs inputs = self->inputs_;
      self->delegate().openSentFile(inputs, attachment);
    });
  } else {
    const bool canDownload = inputs_.can(ChatMessageAction::DownloadFile);
    button->setIconName(canDownload ? QStringLiteral("download") : QStringLiteral("paperclip"), 16);
    button->setEnabled(canDownload);
    connect(button, &QAbstractButton::clicked, this, [self, attachment] {
      if (!self || !self->inputs_.can(ChatMessageAction::DownloadFile)) return;
      const ChatMessageInputs inputs = self->inputs_;
      self->delegate().downloadFile(inputs, attachment);
    });
  }
  return button;
}

}  // namespace halvex
