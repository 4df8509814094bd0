/*
 * Shows one message picture in one of four phases: a spinner box while loading, a retry button
 * after a failed fetch, a download button for bytes that do not decode, or the rounded thumbnail
 * inside the image menu. The constructor starts loadThumbnail, which fetches and decodes the bytes
 * and ends in setPhase; setPhase swaps the single content widget through showPhase and emits
 * phaseChanged. A click on the thumbnail runs openImage, which fetches the full picture under a
 * spinner cover first when only a reduced preview is held. The opening_ and loadingFull_ flags
 * survive content rebuilds.
 */
#include "app/features/chat/message/chat_image.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/image_menu.h"
#include "app/features/attachments/image_preview.h"
#include "app/features/attachments/picture_decoding.h"
#include "app/features/chat/message/chat_message_parts.h"

namespace halvex {

namespace {

// The thumbnail itself: the picture with rounded corners, a click opens it.
class ChatImagePicture : public QWidget {
 public:
  ChatImagePicture(QImage image, QSize shown, std::function<void()> onClick, QWidget* parent)
      : QWidget(parent), image_(std::move(image)), onClick_(std::move(onClick)) {
    setFixedSize(shown);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("查看大图"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(rect()), image_);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    // Only a left-button release still inside the picture opens it, so dragging off before
    // releasing cancels; anything else is ignored and passes on to the parent.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      event->accept();
      if (onClick_) onClick_();
      return;
    }
    event->ignore();
  }

 private:
  QImage image_;
  std::function<void()> onClick_;
};

// The dim cover with its spinner while the full picture loads for the preview.
class FullImageCover : public QWidget {
 public:
  explicit FullImageCover(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatImageCover"));
    // Clicks go through the cover to the picture it sits on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new message_parts::ProgressRing(22, 2, Qt::white, this);
    spinner->setAccessibleName(QStringLiteral("正在加载原图"));
    layout->addWidget(spinner, 0, Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, QColor::fromRgba(0x55000000));
  }
};

}  // namespace

// Matches the whole source, ignoring case: an optional "./", "sandbox:/mnt/data/" or "/mnt/data/"
// prefix, then "image-", a hex UUID and a png, jpg, jpeg or webp extension. The id is the UUID;
// the name is what follows the last slash, so "./image-<uuid>.png" gives "image-<uuid>.png", and
// with no slash lastIndexOf gives -1 and the whole source is the name.
std::optional<GeneratedImageSource> generatedImageSource(const QString& source) {
  static const QRegularExpression pattern(
      QStringLiteral("^(?:\\./|sandbox:/mnt/data/|/mnt/data/)?image-([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                     "[0-9a-f]{12})\\.(?:png|jpe?g|webp)$"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(source);
  if (!match.hasMatch()) return std::nullopt;
  return GeneratedImageSource{match.captured(1), source.mid(source.lastIndexOf(QLatin1Char('/')) + 1)};
}

// Reads CONTEXT's theme once, when called; disabled text is onSurface at alpha 0.38, and the fill
// is onSurface at alpha 0.04.
ButtonStyle chatAttachmentButtonStyle(const QWidget* context) {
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

// phase_ starts as Loading, so the spinner shows before the load begins.
ChatImage::ChatImage(ChatImageInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("chatImage"));
  setAccessibleName(inputs_.name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 6);
  layout->setSpacing(0);
  showPhase();
  startDetached(loadThumbnail(), QStringLiteral("load message image"));
}

void ChatImage::retry() {
  // Only a failed load can be retried, so a second click while the new load runs starts nothing.
  if (phase_ != Phase::Failed) return;
  setPhase(Phase::Loading);
  startDetached(loadThumbnail(), QStringLiteral("load message image"));
}

QCoro::Task<> ChatImage::loadThumbnail() {
  loadGeneration_.advance();
  const StillCurrent current(this, {&loadGeneration_});
  const ImageBytesLoader load = usesPreview() ? inputs_.loadPreview : inputs_.loadImage;
  QByteArray bytes;
  try {
    // A missing loader is thrown like a failed fetch, so both end in the Failed phase with its
    // retry button.
    if (!load) throw std::runtime_error("no image source");
    auto loading = load();
    bytes = co_await std::move(loading);
  } catch (const std::exception&) {
    // The retry button is the whole report.
    if (current) setPhase(Phase::Failed);
    co_return;
  }
  // current is checked after every await, before the widget is touched.
  if (!current) co_return;
  QImage image = co_await media::decodePicture(bytes, kDecodeWidth);
  if (!current) co_return;
  // The raw bytes are kept for the image menu and for openImage, which opens them directly when no
  // reduced preview is in use.
  bytes_ = std::move(bytes);
  thumbnail_ = std::move(image);
  // Bytes that arrived but decode to a null image get the download button rather than a retry.
  setPhase(thumbnail_.isNull() ? Phase::Unreadable : Phase::Shown);
}

void ChatImage::setPhase(Phase phase) {
  phase_ = phase;
  showPhase();
  emit phaseChanged();
}

void ChatImage::showPhase() {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // The old content leaves the layout at once but is deleted later, since this can run from that
  // content's own click handler (retry); cover_ is a child of the old picture and goes with it.
  if (content_) {
    layout->removeWidget(content_);
    content_->deleteLater();
    content_ = nullptr;
    cover_ = nullptr;
  }
  // The callbacks hold a guarded pointer, so a click arriving after this widget is destroyed does
  // nothing.
  QPointer<ChatImage> self(this);
  switch (phase_) {
    case Phase::Loading: {
      auto* box = new QWidget(this);
      box->setObjectName(QStringLiteral("chatImageLoading"));
      box->setFixedSize(120, 96);
      auto* centre = new QVBoxLayout(box);
      centre->addWidget(new message_parts::ProgressRing(20, 2, AppTheme::of(this).colorScheme.primary(), box), 0,
                        Qt::AlignCenter);
      content_ = box;
      break;
    }
    case Phase::Failed: {
      auto* button = new StyledButton(QStringLiteral("重新加载 ") + inputs_.name, chatAttachmentButtonStyle, this);
      button->setObjectName(QStringLiteral("chatImageRetry"));
      button->setIconName(QStringLiteral("refresh-cw"), 16);
      button->setMaximumWidth(320);
      connect(button, &QAbstractButton::clicked, this, [self] {
        if (self) self->retry();
      });
      content_ = button;
      break;
    }
    case Phase::Unreadable: {
      auto* button = new StyledButton(inputs_.name, chatAttachmentButtonStyle, this);
      button->setObjectName(QStringLiteral("chatImageUnreadable"));
      button->setIconName(QStringLiteral("image-off"), 16);
      button->setMaximumWidth(320);
      button->setEnabled(static_cast<bool>(inputs_.onDownload));
      connect(button, &QAbstractButton::clicked, this, [self] {
        if (self && self->inputs_.onDownload) self->inputs_.onDownload();
      });
      content_ = button;
      break;
    }
    case Phase::Shown: {
      // Fits the thumbnail into 200 x 152 keeping its shape: a 400 x 300 thumbnail shows at 200 x
      // 150; expandedTo keeps a very thin strip from scaling to zero in either direction.
      const QSize shown = thumbnail_.size().scaled(kShownBound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
      auto* picture = new ChatImagePicture(thumbnail_, shown, [self] {
        // A click while an open is already running is dropped, so one picture never starts two
        // previews.
        if (self && !self->opening_) startDetached(self->openImage(), QStringLiteral("open message image"));
      }, nullptr);
      picture->setObjectName(QStringLiteral("chatImagePicture"));
      picture->setAccessibleName(inputs_.name);
      auto* menu = new ImageMenu(inputs_.name, bytes_, picture, this);
      menu->setObjectName(QStringLiteral("chatImageMenu"));
      // When the held bytes are only the reduced preview, the menu is also given the full-picture
      // loader.
      if (usesPreview()) menu->setLoader(inputs_.loadImage);
      cover_ = new FullImageCover(picture);
      cover_->setGeometry(picture->rect());
      // The cover follows loadingFull_, so a rebuild during a full-picture load keeps the spinner.
      cover_->setVisible(loadingFull_);
      content_ = menu;
      break;
    }
  }
  layout->addWidget(content_, 0, Qt::AlignLeft);
}

QCoro::Task<> ChatImage::openImage() {
  if (opening_ || phase_ != Phase::Shown) co_return;
  QPointer<ChatImage> self(this);
  opening_ = true;
  // The cover shows only when the full picture must be fetched first; otherwise the held bytes
  // open at once.
  loadingFull_ = usesPreview();
  if (cover_) cover_->setVisible(loadingFull_);
  try {
    QByteArray bytes = bytes_;
    if (usesPreview()) {
      auto loading = inputs_.loadImage();
      bytes = co_await std::move(loading);
      if (self && self->loadingFull_) {
        self->loadingFull_ = false;
        if (self->cover_) self->cover_->setVisible(false);
      }
    }
    // A dialog over the conversation owns the screen: the picture is not opened over it.
    if (self && self->isVisible() && QApplication::activeModalWidget() == nullptr) {
      auto preview = showImagePreview(self, bytes, self->inputs_.name, !self->inputs_.replyImage);
      co_await std::move(preview);
    }
  } catch (const std::exception&) {
    // A failed fetch or preview is reported with a notice only while the picture is on screen.
    if (self && self->isVisible()) AppNotice::show(self, QStringLiteral("原图加载失败，请重试"));
  }
  if (!self) co_return;
  // The flags reset on every path that still has a widget, including a failure or a skipped
  // preview.
  self->opening_ = false;
  self->loadingFull_ = false;
  if (self->cover_) self->cover_->setVisible(false);
}

}  // namespace halvex
