/*
 * Draws the pill-shaped chips above the composer and runs the attachment chip's preview card. An
 * attachment chip watches its body: a hover held for the delay opens the card, leaving closes it
 * unless a click pinned it, and while a card is open the chip also watches its window so a press
 * elsewhere closes it. The card is a child of the window, placed by previewCardPlacement and
 * filled by the file's kind. Expert and skill chips only lay out a label and a remove button that
 * calls their callback.
 */
#include "app/features/composer/composer_chips.h"

#include <QEnterEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImageReader>
#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/root_overlay.h"
#include "app/features/attachments/chat_attachments.h"

namespace halvex {

namespace {

// At most this many leading bytes are read for a text preview, and at most this many lines shown.
constexpr int kPreviewBytes = 2048;
constexpr int kPreviewLines = 8;

// Renders at device pixels (12 logical pixels at ratio 2 give a 24 pixel image) and tags the
// pixmap with the ratio so it draws sharp at its logical size; NoFocus leaves keyboard focus where
// it was.
QToolButton* iconButton(const QString& icon, const QString& tooltip, int extent, int iconSize, QWidget* parent) {
  auto* button = new QToolButton(parent);
  const QColor color = AppTheme::of(parent).colorScheme.onSurfaceVariant();
  const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
  QPixmap pixmap = QPixmap::fromImage(AppIcon::render(icon, color.rgb(), qRound(iconSize * ratio)));
  pixmap.setDevicePixelRatio(ratio);
  button->setIcon(QIcon(pixmap));
  button->setIconSize(QSize(iconSize, iconSize));
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setFixedSize(extent, extent);
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The card over the window: a raised, rounded surface clipped to its maximum height.
class PreviewCard : public QWidget {
 public:
  // Presses on the card are not passed on to the window, where the chip watches for outside
  // presses.
  explicit PreviewCard(QWidget* window) : QWidget(window) { setAttribute(Qt::WA_NoMousePropagation); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = AppTheme::of(this).colorScheme;
    painter.setPen(QPen(scheme.outlineVariant(), 1));
    painter.setBrush(scheme.surfaceContainerLowest());
    // Inset half a pixel so the 1 pixel outline falls inside the widget rather than being clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

}  // namespace

// Image is tested before video; every other name is a plain file.
AttachmentKind attachmentKind(const QString& name) {
  if (isChatImage(name)) return AttachmentKind::Image;
  if (chatVideoType(name)) return AttachmentKind::Video;
  return AttachmentKind::File;
}

bool isPreviewableAttachment(const QString& name) {
  // The suffix match ignores case, so "build.LOG" is previewable as text.
  static const QRegularExpression textLike(QStringLiteral("\\.(csv|tsv|log|markdown)$"),
                                           QRegularExpression::CaseInsensitiveOption);
  // The project preview types (documents the file panel can show) join this list with the panel.
  return attachmentKind(name) != AttachmentKind::File || textLike.match(name).hasMatch();
}

// Example: overlay 800×600, body QRect(100, 500, 120, 26). Width is min(784, 260) = 260; top 500 ≥
// 185 so the card goes above; max height is clamp(490, 0, 175) = 175; left is clamp(100, 8, 532) =
// 100; top is 500 − 4 − 175 = 321. At 185 the room above minus 10 already reaches 175, so the full
// height fits.
PreviewCardPlacement previewCardPlacement(QSize overlay, QRect body) {
  const int width = std::min(overlay.width() - 16, 260);
  const int roomAbove = body.top();
  // QRect's bottom is the last row inside it, hence the + 1.
  const int roomBelow = overlay.height() - (body.bottom() + 1);
  const bool above = body.top() >= 185 || roomAbove > roomBelow;
  const int maxHeight = std::clamp((above ? roomAbove : roomBelow) - 10, 0, 175);
  // When the overlay is too narrow, the upper bound drops below 8 and the card starts at 8.
  const int left = std::clamp(body.left(), 8, std::max(overlay.width() - width - 8, 8));
  const int top = above ? body.top() - 4 - maxHeight : body.bottom() + 1 + 4;
  return {QRect(left, top, std::max(width, 0), maxHeight), above};
}

QString attachmentTextPreview(const QByteArray& bytes) {
  // A NUL byte in the first 2048 bytes counts as binary and gives a message instead of text.
  if (bytes.isEmpty()) return QStringLiteral("文件为空");
  const QByteArray head = bytes.left(kPreviewBytes);
  if (head.contains('\0')) return QStringLiteral("无法以文本预览");
  // Malformed sequences become replacement characters; the preview never refuses for them.
  QString text = QString::fromUtf8(head);
  const QStringList lines = text.split(QLatin1Char('\n'));
  // Example: 20 lines give the first 8 followed by an ellipsis.
  if (lines.size() > kPreviewLines) text = lines.mid(0, kPreviewLines).join(QLatin1Char('\n')) + QStringLiteral("…");
  return text;
}

// ---- attachment chip ----

ComposerAttachmentChip::ComposerAttachmentChip(DraftFile file, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), file_(std::move(file)), onRemove_(std::move(onRemove)) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_StyledBackground, false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 10, 0);
  row->setSpacing(2);
  removeButton_ = iconButton(QStringLiteral("x"), QStringLiteral("移除附件"), kHeight, 12, this);
  // Without a callback the button is disabled rather than hidden.
  removeButton_->setEnabled(static_cast<bool>(onRemove_));
  // close runs first, so the card and window filter are gone before the callback, which may remove
  // this chip.
  connect(removeButton_, &QToolButton::clicked, this, [this] {
    close();
    if (onRemove_) onRemove_();
  });
  row->addWidget(removeButton_);

  body_ = new QWidget(this);
  auto* bodyRow = new QHBoxLayout(body_);
  bodyRow->setContentsMargins(0, 0, 0, 0);
  bodyRow->setSpacing(5);
  QString icon = QStringLiteral("file");
  std::optional<QColor> color = AppTheme::of(this).muted;
  switch (attachmentKind(file_.name)) {
    case AttachmentKind::Image: icon = QStringLiteral("image"); color = QColor(0xFF2196F3u); break;
    case AttachmentKind::Video: icon = QStringLiteral("video"); color = QColor(0xFF7C4DFFu); break;
    case AttachmentKind::File: break;
  }
  bodyRow->addWidget(new AppIcon(icon, color, std::nullopt, 14, body_));
  auto* name = new QLabel(body_);
  name->setText(name->fontMetrics().elidedText(file_.name, Qt::ElideRight, kNameWidth));
  name->setToolTip(file_.name);
  bodyRow->addWidget(name);
  row->addWidget(body_);
  // Only previewable names get the filter, so other chips never open a card.
  if (isPreviewableAttachment(file_.name)) {
    body_->setCursor(Qt::PointingHandCursor);
    body_->installEventFilter(this);
  }
  hoverTimer_.setSingleShot(true);
  hoverTimer_.setInterval(kHoverDelay);
  // A click during the delay may already have opened the card; then the timeout does nothing.
  connect(&hoverTimer_, &QTimer::timeout, this, [this] {
    if (isVisible() && !card_) openCard();
  });
}

ComposerAttachmentChip::~ComposerAttachmentChip() {
  hoverTimer_.stop();
  // The card belongs to the window, not the chip, so it must be deleted here or it stays on
  // screen.
  if (card_) card_->deleteLater();
}

// One slot shared by every chip; an empty function means no full preview.
std::function<void(const QByteArray&, const QString&, QWidget*)>& ComposerAttachmentChip::imagePreview() {
  static std::function<void(const QByteArray&, const QString&, QWidget*)> preview;
  return preview;
}

void ComposerAttachmentChip::close() {
  hoverTimer_.stop();
  pinned_ = false;
  if (card_) {
    card_->removeEventFilter(this);
    // Deletion is deferred, so close may run while an event is being delivered.
    card_->deleteLater();
    card_ = nullptr;
  }
  if (QWidget* top = window()) top->removeEventFilter(this);
}

bool ComposerAttachmentChip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == body_) {
    switch (event->type()) {
      // Each Enter restarts the delay.
      case QEvent::Enter: hoverTimer_.start(); break;
      case QEvent::Leave:
        // Leaving also cancels a pending hover open.
        if (!pinned_) close();
        break;
      case QEvent::MouseButtonRelease: clickBody(); return true;
      default: break;
    }
  } else if (watched == window() && event->type() == QEvent::MouseButtonPress && card_) {
    // A press outside the card and the chip closes the card.
    auto* press = static_cast<QMouseEvent*>(event);
    const QPoint at = press->position().toPoint();
    const QRect chipArea(mapTo(window(), QPoint(0, 0)), size());
    // A press on the chip keeps the card, so the following release toggles it through clickBody;
    // pinned cards close on outside presses too.
    if (!card_->geometry().contains(at) && !chipArea.contains(at)) close();
  }
  // The press is not consumed and still reaches the widget under it.
  return QWidget::eventFilter(watched, event);
}

void ComposerAttachmentChip::clickBody() {
  if (attachmentKind(file_.name) == AttachmentKind::Image && imagePreview()) {
    close();
    imagePreview()(file_.bytes, file_.name, this);
    return;
  }
  // A second click on a pinned card closes it.
  if (pinned_) {
    close();
    return;
  }
  hoverTimer_.stop();
  pinned_ = true;
  // A card opened by hovering stays and becomes pinned, so leaving no longer closes it.
  if (!card_) openCard();
}

void ComposerAttachmentChip::openCard() {
  QWidget* top = window();
  // A chip that is its own window has nowhere to place a card.
  if (!top || top == this) return;
  const QRect bodyRect(body_->mapTo(top, QPoint(0, 0)), body_->size());
  const PreviewCardPlacement placement = previewCardPlacement(top->size(), bodyRect);
  auto* card = new PreviewCard(top);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(10, 8, 10, 8);
  // The layout margins take 20 pixels of width and 16 of height.
  const int innerWidth = placement.rect.width() - 20;
  const int innerHeight = placement.rect.height() - 16;
  auto* content = new QLabel(card);
  content->setWordWrap(true);
  content->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  switch (attachmentKind(file_.name)) {
    case AttachmentKind::Image: {
      QBuffer buffer(&file_.bytes);
      QImageReader reader(&buffer);
      const QSize original = reader.size();
      // Wide images are decoded at 520 pixels keeping the aspect, e.g. 2080×1040 is read as
      // 520×260, before the final fit into the inner box.
      if (original.isValid() && original.width() > 520) {
        reader.setScaledSize(QSize(520, original.height() * 520 / original.width()));
      }
      const QImage image = reader.read();
      if (image.isNull()) {
        content->setText(QStringLiteral("无法预览此图片"));
      } else {
        content->setAlignment(Qt::AlignCenter);
        content->setPixmap(QPixmap::fromImage(
            image.scaled(QSize(std::max(innerWidth, 1), std::max(innerHeight, 1)), Qt::KeepAspectRatio,
                         Qt::SmoothTransformation)));
      }
      break;
    }
    case AttachmentKind::Video:
      // The attachment video player joins here with the message view's players.
      content->setText(file_.name);
      break;
    // Only text-like files reach this case, since other files never receive the filter.
    case AttachmentKind::File: content->setText(attachmentTextPreview(file_.bytes)); break;
  }
  column->addWidget(content);
  // The card fits its content, up to the maximum height; above the chip it keeps its bottom edge.
  QRect geometry = placement.rect;
  // The width is fixed first so the label's wrapped height feeds the card's size hint.
  content->setFixedWidth(std::max(innerWidth, 1));
  const int height = std::min(card->sizeHint().height(), placement.rect.height());
  // Example: the rect from y 321, height 175, ends at row 495; a 90 pixel hint gives top 406,
  // keeping the 4 pixel gap above the body.
  if (placement.above) geometry.setTop(placement.rect.bottom() + 1 - height);
  geometry.setHeight(height);
  if (RootOverlay* overlay = RootOverlay::of(top)) overlay->insert(card);
  card->setGeometry(geometry);
  card->show();
  card->raise();
  card_ = card;
  // Installed after card_ is set, since the press branch needs card_.
  top->installEventFilter(this);
}

void ComposerAttachmentChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.setBrush(scheme.surfaceContainerLow());
  // A radius of half the height gives fully round ends.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
}

// ---- expert chip ----

ComposerExpertChip::ComposerExpertChip(const QString& name, QWidget* avatar, std::function<void()> onRemove,
                                       QWidget* parent)
    : QWidget(parent) {
  setMaximumWidth(kMaximumWidth);
  setFixedHeight(26);
  setToolTip(name);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 0, 2, 0);
  row->setSpacing(5);
  if (avatar) {
    // The avatar is reparented into the chip and forced to 17 pixels.
    avatar->setParent(this);
    avatar->setFixedSize(17, 17);
    row->addWidget(avatar);
  }
  auto* label = new QLabel(this);
  // Elided to 168 − 56 = 112 pixels, leaving the rest of the width for avatar, margins and button.
  label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, kMaximumWidth - 56));
  row->addWidget(label, 1);
  removeButton_ = iconButton(QStringLiteral("x"), QStringLiteral("移除专家"), 22, 12, this);
  // The button stays enabled without a callback; a click then does nothing.
  connect(removeButton_, &QToolButton::clicked, this, [remove = std::move(onRemove)] {
    if (remove) remove();
  });
  row->addWidget(removeButton_);
}

void ComposerExpertChip::paintEvent(QPaintEvent*) {
  // The expert chip has no background except the tint while hovered.
  if (!hover_->isHovered()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(HalvexStyle::hoverTint(AppTheme::of(this).colorScheme));
  painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

// ---- skill chip ----

ComposerSkillChip::ComposerSkillChip(const QString& skillName, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent) {
  setFixedHeight(26);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 2, 0);
  row->setSpacing(5);
  row->addWidget(new AppIcon(QStringLiteral("sparkles"), AppTheme::of(this).colorScheme.primary(), std::nullopt, 14, this));
  auto* label = new QLabel(this);
  const QString text = QStringLiteral("技能 · ") + skillName;
  // The tooltip keeps the whole text that the label elides at 220 pixels.
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, 220));
  label->setToolTip(text);
  row->addWidget(label, 1);
  removeButton_ = iconButton(QStringLiteral("x"), QString(), 22, 12, this);
  connect(removeButton_, &QToolButton::clicked, this, [remove = std::move(onRemove)] {
    if (remove) remove();
  });
  row->addWidget(removeButton_);
}

// Unlike the expert chip, the skill chip is always filled with the tint.
void ComposerSkillChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(HalvexStyle::hoverTint(AppTheme::of(this).colorScheme));
  painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

}  // namespace halvex
