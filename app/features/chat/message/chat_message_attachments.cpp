/*
 * Builds a message's attachment section from its inputs. A pending user message with an upload
 * percentage gets one upload box with a progress ring and a cancel button. Otherwise each
 * attachment becomes a picture view, a video view or a file button. rebuildAttachments compares a
 * key made of the attachments, the upload percentage and the allowed actions with the key kept in
 * Sections, so setting equal values again leaves the widgets untouched. Each callback holds a
 * QPointer to the message and checks again that its action is allowed before it reads the current
 * inputs and calls the delegate.
 */
#include "app/features/chat/message/chat_message.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "app/core/api/local_failure.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/chat/message/chat_image.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_message_sections.h"
#include "app/features/media/attachment_video.h"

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
  // uploadBox is only called while uploading, and uploading requires a non-empty attachment list,
  // so front() always has an element; the label elides a long name.
  auto* name = new ElidedLabel(inputs.attachments.front().name, menuFont, scheme.onSurface());
  name->setObjectName(QStringLiteral("chatUploadName"));
  column->addWidget(name);
  auto* progressRow = new QHBoxLayout;
  progressRow->setSpacing(0);
  // A missing percentage counts as 0. The ring gets a value only above 0: at 45 it is set to 0.45,
  // and at 0 it keeps its unset look.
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
  // The button is disabled when cancelling is not allowed; the onCancel callback still checks the
  // action again, because the inputs may have changed by the time of the click.
  cancel->setEnabled(inputs.can(ChatMessageAction::CancelUpload));
  // The connection's context is the frame, so the handler goes away with the box when clearLayout
  // removes it.
  QObject::connect(cancel, &QAbstractButton::clicked, frame, std::move(onCancel));
  row->addWidget(cancel);
  return frame;
}

}  // namespace

// Rebuilds only when the attachments, the upload percentage or the allowed actions changed. A
// streaming reply that changes only its text hits the early return, and its pictures and videos
// are not recreated.
void ChatMessage::rebuildAttachments() {
  Sections& s = *sections_;
  // Both are needed: a percentage without files shows the normal entries, and so do files without
  // a percentage.
  const bool uploading = inputs_.uploadPercent && !inputs_.attachments.empty();
  auto key = std::make_tuple(inputs_.attachments, inputs_.uploadPercent, inputs_.actions);
  if (s.attachmentsKey == key) return;
  s.attachmentsKey = std::move(key);
  QBoxLayout* column = boxLayout(s.attachments);
  clearLayout(column);
  const Qt::Alignment side = inputs_.isUser ? Qt::AlignRight : Qt::AlignLeft;

  if (uploading) {
    // The QPointer turns a click after the message is deleted into a no-op, and the inputs are
    // copied so the delegate gets a value of its own.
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
  // The section is hidden when there are no files. The gap above the bubble appears only on a user
  // message that has both files and text.
  s.attachments->setVisible(!inputs_.attachments.empty());
  s.userGap->setVisible(inputs_.isUser && !inputs_.attachments.empty() && !inputs_.content.isEmpty());
}

// Returns nullopt for user messages, when loading is not allowed, or when the address names no
// generated image. It returns nullptr when a matching attachment exists (ids compared
// case-insensitively), and otherwise a new parentless ChatImage that the caller places.
std::optional<QWidget*> ChatMessage::generatedThumbnail(const QString& address) {
  if (inputs_.isUser || !inputs_.can(ChatMessageAction::LoadAttachment)) return std::nullopt;
  const std::optional<GeneratedImageSource> image = generatedImageSource(address);
  if (!image) return std::nullopt;
  // A generated picture that is also an attachment shows once, among the attachments.
  const bool attached = std::any_of(inputs_.attachments.begin(), inputs_.attachments.end(), [&](const ChatAttachment& file) {
    return file.id && file.id->compare(image->id, Qt::CaseInsensitive) == 0;
  });
  if (attached) return nullptr;
  QPointer<ChatMessage> self(this);
  ChatImageInputs picture;
  picture.name = image->name;
  picture.replyImage = true;
  // The loader keeps the id by value. If the message is gone when loading starts, it throws
  // LocalFailure instead of calling the delegate.
  picture.loadImage = [self, id = image->id]() -> QCoro::Task<QByteArray> {
    if (!self) throw LocalFailure(QStringLiteral("附件内容不可用"));
    co_return co_await self->delegate().loadAttachment(id);
  };
  auto* view = new ChatImage(std::move(picture));
  view->setObjectName(QStringLiteral("chatGeneratedImage"));
  return view;
}

// Tries, in order, a picture, then a video, then a file button. A picture or video needs either
// bytes already in the inputs or an id with LoadAttachment allowed; an attachment with neither
// falls through to the button.
QWidget* ChatMessage::attachmentEntry(const ChatAttachment& attachment, size_t index) {
  Sections& s = *sections_;
  const bool image = isChatImage(attachment.name, attachment.mediaType);
  const bool loadable = attachment.id && inputs_.can(ChatMessageAction::LoadAttachment);
  if (image && (attachment.bytes || loadable)) {
    QPointer<ChatMessage> self(this);
    ChatImageInputs picture;
    picture.name = attachment.name;
    picture.replyImage = !inputs_.isUser;
    // Inline bytes win over an id: they are copied into the loader and no delegate call is made. A
    // picture loaded by id gets both a full loader and a preview loader.
    if (attachment.bytes) {
      picture.loadImage = [bytes = *attachment.bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
    } else {
      const QString id = *attachment.id;
      picture.loadImage = [self, id]() -> QCoro::Task<QByteArray> {
        if (!self) throw LocalFailure(QStringLiteral("附件内容不可用"));
        co_return co_await self->delegate().loadAttachment(id);
      };
      picture.loadPreview = [self, id]() -> QCoro::Task<QByteArray> {
        if (!self) throw LocalFailure(QStringLiteral("附件内容不可用"));
        co_return co_await self->delegate().attachmentPreview(id);
      };
    }
    // The download hook is set only when downloading is allowed at build time. The actions are
    // part of the rebuild key, so a change of permission rebuilds the entry.
    if (inputs_.can(ChatMessageAction::DownloadFile)) {
      picture.onDownload = [self, attachment] {
        if (!self || !self->inputs_.can(ChatMessageAction::DownloadFile)) return;
        const ChatMessageInputs inputs = self->inputs_;
        self->delegate().downloadFile(inputs, attachment);
      };
    }
    auto* view = new ChatImage(std::move(picture), s.attachments);
    // The object name carries the position, for example chatAttachment2 for the third file.
    view->setObjectName(QStringLiteral("chatAttachment%1").arg(index));
    return view;
  }
  const std::optional<QString> videoType = chatVideoType(attachment.name, attachment.mediaType);
  if (videoType && (attachment.bytes || loadable)) {
    QPointer<ChatMessage> self(this);
    AttachmentVideo::BytesLoader loader;
    if (attachment.bytes) {
      loader = [bytes = *attachment.bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
    } else {
      const QString id = *attachment.id;
      // Through the account's video cache: a video played once is not downloaded again.
      loader = [self, id, type = *videoType]() -> QCoro::Task<QByteArray> {
        if (!self) throw LocalFailure(QStringLiteral("附件内容不可用"));
        co_return co_await self->delegate().loadVideoAttachment(id, type);
      };
    }
    // The video view also receives the attachment's id, which is empty for inline bytes.
    auto* view = new AttachmentVideo(*videoType, std::move(loader), attachment.id, s.attachments);
    view->setObjectName(QStringLiteral("chatAttachment%1").arg(index));
    return view;
  }
  QPointer<ChatMessage> self(this);
  auto* button = new StyledButton(attachment.name, chatAttachmentButtonStyle, s.attachments);
  button->setMaximumWidth(320);
  button->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  button->setObjectName(QStringLiteral("chatAttachment%1").arg(index));
  button->setAccessibleName(attachment.name);
  const bool video = videoType.has_value();
  // A video whose bytes cannot be had opens like any sent file.
  if (inputs_.isUser) {
    // A user's file opens through the delegate and shows a video or file icon by kind; the button
    // is disabled unless OpenSentFile is allowed.
    button->setIconName(video ? QStringLiteral("video") : QStringLiteral("file"), 16);
    button->setEnabled(inputs_.can(ChatMessageAction::OpenSentFile));
    connect(button, &QAbstractButton::clicked, this, [self, attachment] {
      if (!self || !self->inputs_.can(ChatMessageAction::OpenSentFile)) return;
      const ChatMessageInputs inputs = self->inputs_;
      self->delegate().openSentFile(inputs, attachment);
    });
  } else {
    const bool canDownload = inputs_.can(ChatMessageAction::DownloadFile);
    // A reply's file is a download button when DownloadFile is allowed, and otherwise a disabled
    // button with a paperclip icon.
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
