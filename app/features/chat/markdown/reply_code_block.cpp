/*
 * Builds the widgets of one code block in a reply: a rounded card whose header row holds the
 * language label and a copy button, above code that never wraps and sits in a horizontal scroller.
 * CodeText keeps its own text document, appends in place when new code extends the old, and
 * reports the natural width and height the block measures with. ReplyCodeBlock places its children
 * in resizeEvent using the same constants that measure adds up, so the two must change together. A
 * process-wide slot holds the chart factory that callers register and read. EmbeddedBlock hosts an
 * outside view and takes its height from it.
 */
#include "app/features/chat/markdown/reply_code_block.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <cmath>

#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/hover_tracker.h"
#include "app/features/chat/markdown/markdown_style.h"

namespace halvex::markdown {

namespace {
// A function-local static exists from its first use, whatever order globals start in; until
// something is registered it is an empty std::function.
ReplyChartFactory& chartFactorySlot() {
  static ReplyChartFactory factory;
  return factory;
}
}  // namespace

void setReplyChartFactory(ReplyChartFactory factory) { chartFactorySlot() = std::move(factory); }
const ReplyChartFactory& replyChartFactory() { return chartFactorySlot(); }

QString codeLanguageOf(const QString& fenceInfo) {
  // Only spaces split words, so "  python title=x" gives "python", a tab stays inside the word,
  // and an empty or all-space string falls back to the default label.
  const QString first = fenceInfo.trimmed().section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
  return first.isEmpty() ? QStringLiteral("代码") : first;
}

// ---- CodeText

CodeText::CodeText(const QFont& font, const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
  document_.setUndoRedoEnabled(false);
  document_.setDocumentMargin(0);
  document_.setDefaultFont(font);
  QTextOption option = document_.defaultTextOption();
  option.setWrapMode(QTextOption::NoWrap);
  document_.setDefaultTextOption(option);
  const QFontMetricsF metrics(font);
  // Points become pixels at 0.75 pt per px, and pixel-sized fonts use their pixel size. The gap
  // tops each line up to 1.55 times that size: a 13 px font whose metrics height is 16 gets 13 *
  // 1.55 - 16 = 4.15 px, and the gap is clamped at zero when the font is already taller.
  const double pixels = font.pointSizeF() > 0 ? font.pointSizeF() / 0.75 : font.pixelSize();
  lineGap_ = std::max(0.0, pixels * 1.55 - metrics.height());
}

// Formats from the start of the block holding POSITION, so a line whose end was just appended gets
// the spacing too.
void CodeText::formatFrom(int position) {
  QTextCursor cursor(&document_);
  cursor.setPosition(position);
  cursor.movePosition(QTextCursor::StartOfBlock);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  QTextBlockFormat format;
  format.setLineHeight(lineGap_, QTextBlockFormat::LineDistanceHeight);
  // The gap between lines also separates paragraphs of code, so each line keeps the same step.
  format.setBottomMargin(lineGap_);
  cursor.mergeBlockFormat(format);
}

void CodeText::setCode(const QString& code) {
  if (code == code_) return;
  // Only an extension of the old code appends; any other change, including a shorter text,
  // replaces the whole document.
  if (!code_.isEmpty() && code.startsWith(code_)) {
    // characterCount counts the final paragraph separator, so minus one is where the appended text
    // begins.
    const int from = document_.characterCount() - 1;
    QTextCursor cursor(&document_);
    // One edit: the new lines are laid out once, with their format, not once before it too.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(code.mid(code_.size()));
    formatFrom(std::max(0, from));
    cursor.endEditBlock();
  } else {
    document_.setPlainText(code);
    formatFrom(0);
  }
  code_ = code;
  update();
}

// With no wrapping, the ideal width is the widest line.
int CodeText::naturalWidth() const { return static_cast<int>(std::ceil(document_.idealWidth())); }

int CodeText::contentHeight() const {
  // Drops the spacing after the last line, so only kPadding separates the code from the card's
  // bottom edge.
  return static_cast<int>(std::ceil(std::max(0.0, document_.size().height() - lineGap_)));
}

void CodeText::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  QAbstractTextDocumentLayout::PaintContext paint;
  paint.palette = palette();
  paint.palette.setColor(QPalette::Text, color_);
  addSelection(paint);
  paint.clip = event->rect();
  painter.setClipRect(event->rect());
  document_.documentLayout()->draw(&painter, paint);
}

// ---- CodeCopyButton

CodeCopyButton::CodeCopyButton(const QColor& color, const QColor& hover, QWidget* parent)
    : QAbstractButton(parent), color_(color), hover_(hover) {
  setFixedSize(32, 32);
  setCursor(Qt::ArrowCursor);
  setFocusPolicy(Qt::TabFocus);
  hoverTracker_ = new HoverTracker(this, [this](bool) { update(); });
  setCopied(false);
}

void CodeCopyButton::setCopied(bool copied) {
  copied_ = copied;
  setToolTip(copied ? QStringLiteral("已复制代码") : QStringLiteral("复制代码"));
  setAccessibleName(toolTip());
  update();
}

void CodeCopyButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hoverTracker_->isHovered() || isDown()) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, hover_);
  }
  AppIcon::paint(painter, QRectF(rect()), copied_ ? QStringLiteral("check") : QStringLiteral("copy"), color_, 16);
}

// ---- ReplyCodeBlock

ReplyCodeBlock::ReplyCodeBlock(const RenderContext& context, const QString& code, const QString& language,
                               QWidget* parent)
    : BlockWidget(context, parent), language_(language) {
  const MarkdownStyle& style = context.style;
  languageLabel_ = new QLabel(language, this);
  languageLabel_->setTextFormat(Qt::PlainText);
  languageLabel_->setFont(style.codeLanguage);
  QPalette labelPalette = languageLabel_->palette();
  labelPalette.setColor(QPalette::WindowText, style.onSurface);
  languageLabel_->setPalette(labelPalette);
  languageLabel_->setTextInteractionFlags(Qt::NoTextInteraction);

  QColor hover = style.onSurface;
  // The hover fill is the text colour at 6% opacity.
  hover.setAlphaF(0.06);
  copyButton_ = new CodeCopyButton(style.onSurfaceVariant, hover, this);
  connect(copyButton_, &QAbstractButton::clicked, this, &ReplyCodeBlock::copyCode);

  text_ = new CodeText(style.codeBlock, style.onSurface);
  scroller_ = new HorizontalScroller(text_, this);
  scroller_->setBarColor(style.onSurfaceVariant);
  text_->setCode(code);

  copyTimer_.setSingleShot(true);
  copyTimer_.setInterval(1200);
  connect(&copyTimer_, &QTimer::timeout, this, [this] {
    copied_ = false;
    copyButton_->setCopied(false);
  });
}

void ReplyCodeBlock::setCode(const QString& code) {
  if (code == text_->code()) return;
  text_->setCode(code);
  invalidateHeight();
  // Re-places the children at the current size without passing a resize to BlockWidget, and only
  // once the block has been sized; before that, its first geometry places them.
  if (testAttribute(Qt::WA_Resized)) resizeEvent(nullptr);
}

void ReplyCodeBlock::copyCode() {
  QGuiApplication::clipboard()->setText(text_->code());
  // Stopping and restarting keeps the tick until 1200 ms after the last click, however many come
  // before.
  copyTimer_.stop();
  copied_ = true;
  copyButton_->setCopied(true);
  copyTimer_.start();
}

// For example, 300 px leaves 272 px for the code; never less than 1.
int ReplyCodeBlock::codeWidth(int width) const { return std::max(1, width - 2 * kPadding); }

int ReplyCodeBlock::measure(int width) const {
  // Margins 12 + header 42 + the 1 px rule + padding 28 + the code's height. Code 60 px high gives
  // 143, plus the scroll bar's extent when the widest line exceeds the code width.
  int height = 2 * kOuterMargin + kHeaderHeight + 1 + 2 * kPadding + text_->contentHeight();
  if (text_->naturalWidth() > codeWidth(width)) height += scroller_->scrollBarExtent();
  return height;
}

void ReplyCodeBlock::resizeEvent(QResizeEvent* event) {
  if (event) BlockWidget::resizeEvent(event);
  const int top = kOuterMargin;
  // The label starts 14 px in and stops before the 32 px button with its 8 px margins. The button
  // is centred in the header: (42 - 32) / 2 = 5.
  languageLabel_->setGeometry(14, top, std::max(0, width() - 14 - 8 - 32 - 8), kHeaderHeight);
  copyButton_->move(width() - 8 - 32, top + (kHeaderHeight - 32) / 2);
  const int inner = codeWidth(width());
  const int natural = text_->naturalWidth();
  const int codeHeight = text_->contentHeight();
  const int barHeight = natural > inner ? scroller_->scrollBarExtent() : 0;
  scroller_->setGeometry(kPadding, top + kHeaderHeight + 1 + kPadding, inner, codeHeight + barHeight);
  // The content is at least as wide as the viewport, so short code fills it and only wider code
  // scrolls.
  scroller_->setContentSize(std::max(natural, inner), codeHeight);
}

void ReplyCodeBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const MarkdownStyle& style = context().style;
  // The card is inset by the outer margin above and below; the 1 px rule marks the header's
  // bottom.
  const QRectF card(0, kOuterMargin, width(), height() - 2 * kOuterMargin);
  QPainterPath shape;
  shape.addRoundedRect(card, 12, 12);
  painter.fillPath(shape, style.codeSurface);
  painter.fillRect(QRectF(0, kOuterMargin + kHeaderHeight, width(), 1), style.outlineVariant);
}

// ---- EmbeddedBlock

EmbeddedBlock::EmbeddedBlock(const RenderContext& context, QWidget* view, QWidget* parent)
    : BlockWidget(context, parent), view_(view) {
  // Reparenting draws the view inside this block and deletes it with the block.
  view_->setParent(this);
}

int EmbeddedBlock::measure(int width) const {
  // Without height-for-width support, the size hint's height is used at every width.
  if (view_->hasHeightForWidth()) return view_->heightForWidth(width);
  return view_->sizeHint().height();
}

void EmbeddedBlock::resizeEvent(QResizeEvent* event) {
  BlockWidget::resizeEvent(event);
  view_->setGeometry(rect());
}

}  // namespace halvex::markdown
