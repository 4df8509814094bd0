#include "app/features/chat/markdown/reply_markdown_view.h"

#include <cmark-gfm.h>

#include <QDesktopServices>
#include <QEvent>
#include <QMetaMethod>
#include <QResizeEvent>
#include <QUrl>
#include <algorithm>

#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_notice.h"
#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/markdown/markdown_builder.h"
#include "app/features/chat/markdown/markdown_document.h"
#include "app/features/chat/markdown/markdown_style.h"
#include "app/features/chat/markdown/reply_code_block.h"

namespace halvex {

using markdown::BlockWidget;

struct ReplyMarkdownView::Block {
  int startLine = 0;  // 0-based lines of normalized_, inclusive
  int endLine = 0;
  QString source;
  markdown::NodeKind kind = markdown::NodeKind::Other;
  BlockWidget* widget = nullptr;
  int y = 0;
  int height = 0;
};

namespace {

QString normalizedLineEndings(const QString& text) {
  if (!text.contains(QLatin1Char('\r'))) return text;
  QString result = text;
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return result;
}

}  // namespace

ReplyMarkdownView::ReplyMarkdownView(QWidget* parent)
    : QWidget(parent), context_(std::make_unique<markdown::RenderContext>()) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  lineStarts_.push_back(0);
  context_->openWebLink = [this](const QString& href) {
    if (isSignalConnected(QMetaMethod::fromSignal(&ReplyMarkdownView::linkActivated))) {
      emit linkActivated(href);
      return;
    }
    // The message's link action takes web addresses too when it is there.
    if (context_->fileLinksEnabled) {
      emit fileLinkActivated(href);
      return;
    }
    const bool opened = QDesktopServices::openUrl(QUrl(href));
    if (!opened) AppNotice::show(this, QStringLiteral("无法打开网页"));
  };
  context_->openFileLink = [this](const QString& target) { emit fileLinkActivated(target); };
  context_->webLinkMenu = [this](const QString& url, const QPoint& at) { emit urlMenuRequested(url, at); };
  context_->fileLinkMenu = [this](const QString& target, const QPoint& at) { emit fileMenuRequested(target, at); };
  restyle();
}

ReplyMarkdownView::~ReplyMarkdownView() = default;

bool ReplyMarkdownView::restyle() {
  const AppTheme& theme = AppTheme::of(this);
  TextStyle body;
  body.size = 15.0;
  const TextStyle chatStyle = HalvexStyle::chatBodyStyle(theme.platform, body);
  const QFont font = hasChatFont_ ? chatFont_ : theme.font(chatStyle);
  const QColor color = hasChatFont_ ? chatColor_ : theme.colorScheme.onSurface();
  markdown::MarkdownStyle style = markdown::MarkdownStyle::make(font, color, theme, chatStyle.lineHeight.value_or(1.65));
  if (style.looksLike(context_->style)) return false;
  context_->style = std::move(style);
  return true;
}

void ReplyMarkdownView::setChatFont(const QFont& font, const QColor& text) {
  if (hasChatFont_ && font == chatFont_ && text == chatColor_) return;
  hasChatFont_ = true;
  chatFont_ = font;
  chatColor_ = text;
  restyle();
  rebuildAll();
}

void ReplyMarkdownView::setActivity(const QString& activity) {
  if (activity == context_->activity) return;
  context_->activity = activity;
  rebuildAll();
}

void ReplyMarkdownView::setFileLinksEnabled(bool enabled) {
  if (enabled == context_->fileLinksEnabled) return;
  context_->fileLinksEnabled = enabled;
  rebuildAll();
}

void ReplyMarkdownView::setLinkTest(std::function<bool(const QUrl&)> test) {
  context_->linkTest = std::move(test);
  rebuildAll();
}

void ReplyMarkdownView::setMarkdown(const QString& markdown) {
  if (markdown == markdown_) {
    lastRebuilt_ = 0;
    return;
  }
  markdown_ = markdown;
  // The theme in effect may have changed since the last render (the view was moved into a
  // themed window): then nothing built before can stay.
  const bool restyled = restyle();
  render(normalizedLineEndings(markdown), restyled);
}

void ReplyMarkdownView::rebuildAll() {
  if (blocks_.empty() && normalized_.isEmpty()) return;
  render(normalized_, true);
}

void ReplyMarkdownView::removeWidget(QWidget* widget) {
  // Later, not now: the widget may be the one whose event led here.
  widget->hide();
  widget->deleteLater();
}

void ReplyMarkdownView::render(const QString& text, bool whole) {
  // Lines before the first difference are unchanged, and so is every top-level block that
  // started on one of them and has a later sibling that also starts there: only the last open
  // block can still be changed by new lines (lists, quotes, tables, fences, setext headings).
  // Link reference definitions reach back to earlier blocks, so they force a whole parse.
  const int common = static_cast<int>(
      std::mismatch(normalized_.cbegin(), normalized_.cbegin() + std::min(normalized_.size(), text.size()),
                    text.cbegin())
          .first -
      normalized_.cbegin());
  const int diffLine =
      static_cast<int>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), common) - lineStarts_.begin()) - 1;
  // Widgets are not reused by source either: a definition changes blocks whose text did not.
  whole = whole || markdown::mayDefineLinkReference(text);
  int keep = 0;
  if (!whole) {
    for (int index = static_cast<int>(blocks_.size()) - 1; index >= 0; --index) {
      if (blocks_[index]->startLine < diffLine) {
        keep = index;
        break;
      }
    }
  }

  // Line starts of the new text: the unchanged lines keep theirs.
  lineStarts_.resize(std::max(1, diffLine + 1));
  for (int position = lineStarts_.back(); position < text.size(); ++position) {
    if (text.at(position) == QLatin1Char('\n')) lineStarts_.push_back(position + 1);
  }
  normalized_ = text;

  const int tailLine = keep < static_cast<int>(blocks_.size()) ? blocks_[keep]->startLine : 0;
  const int tailOffset = lineStarts_[std::min<int>(tailLine, static_cast<int>(lineStarts_.size()) - 1)];
  const markdown::NodePtr document = markdown::parseMarkdown(text.mid(tailOffset).toUtf8());

  std::vector<std::unique_ptr<Block>> old;
  for (size_t index = keep; index < blocks_.size(); ++index) old.push_back(std::move(blocks_[index]));
  blocks_.resize(keep);

  auto lineEnd = [this](int line) {
    return line + 1 < static_cast<int>(lineStarts_.size()) ? lineStarts_[line + 1] : static_cast<int>(normalized_.size());
  };
  auto sourceOf = [this, tailLine, &lineEnd](cmark_node* node) {
    const int lastLine = static_cast<int>(lineStarts_.size()) - 1;
    const int start = std::clamp(tailLine + cmark_node_get_start_line(node) - 1, 0, lastLine);
    const int end = std::clamp(tailLine + cmark_node_get_end_line(node) - 1, start, lastLine);
    // Without the last line feed: a line that has just been ended is the same block.
    QString source = normalized_.mid(lineStarts_[start], lineEnd(end) - lineStarts_[start]);
    if (source.endsWith(QLatin1Char('\n'))) source.chop(1);
    return source;
  };
  const markdown::SourceOf blockSource = sourceOf;
  int rebuilt = 0;
  size_t oldIndex = 0;
  for (cmark_node* node = cmark_node_first_child(document.get()); node; node = cmark_node_next(node), ++oldIndex) {
    auto block = std::make_unique<Block>();
    const int lastLine = static_cast<int>(lineStarts_.size()) - 1;
    block->startLine = std::clamp(tailLine + cmark_node_get_start_line(node) - 1, 0, lastLine);
    block->endLine = std::clamp(tailLine + cmark_node_get_end_line(node) - 1, block->startLine, lastLine);
    block->source = sourceOf(node);
    block->kind = markdown::kindOf(node);

    Block* previous = oldIndex < old.size() && !whole ? old[oldIndex].get() : nullptr;
    if (previous && previous->widget && previous->kind == block->kind && previous->source == block->source) {
      block->widget = previous->widget;
      previous->widget = nullptr;
    } else if (auto* code = previous ? qobject_cast<markdown::ReplyCodeBlock*>(previous->widget) : nullptr;
               code && markdown::kindOf(node) == markdown::NodeKind::CodeBlock &&
               markdown::isFenced(node) &&
               code->language() == markdown::codeLanguageOf(QString::fromUtf8(cmark_node_get_fence_info(node))) &&
               code->language() != QLatin1String("halvex-chart")) {
      // A fence that keeps growing: append to the shown code instead of building it again.
      QString literal = markdown::literalOf(node);
      if (literal.endsWith(QLatin1Char('\n'))) literal.chop(1);
      code->setCode(literal);
      block->widget = code;
      previous->widget = nullptr;
      ++rebuilt;
    } else if (previous && (markdown::updateList(previous->widget, node, *context_, blockSource) ||
                            markdown::updateTable(previous->widget, node, *context_, blockSource))) {
      // A list or table still growing keeps its finished items and rows.
      block->widget = previous->widget;
      previous->widget = nullptr;
      ++rebuilt;
    } else {
      block->widget = markdown::buildTopBlock(node, *context_, this, blockSource);
      block->widget->show();
      ++rebuilt;
    }
    blocks_.push_back(std::move(block));
  }
  for (auto& stale : old) {
    if (stale->widget) removeWidget(stale->widget);
  }
  lastRebuilt_ = rebuilt;
  cachedTotalWidth_ = -1;
  layoutBlocks(keep);
  updateGeometry();
}

void ReplyMarkdownView::layoutBlocks(int fromIndex) {
  const int width = this->width();
  laidOutWidth_ = width;
  if (width <= 0) return;
  const int spacing = context_->style.blockSpacing;
  int y = 0;
  if (fromIndex > 0 && fromIndex <= static_cast<int>(blocks_.size())) {
    const Block& before = *blocks_[fromIndex - 1];
    y = before.y + before.height + spacing;
  } else {
    fromIndex = 0;
  }
  for (size_t index = fromIndex; index < blocks_.size(); ++index) {
    Block& block = *blocks_[index];
    block.y = y;
    block.height = block.widget->heightForWidth(width);
    block.widget->setGeometry(0, y, width, block.height);
    y += block.height + spacing;
  }
}

int ReplyMarkdownView::heightForWidth(int width) const {
  if (width == cachedTotalWidth_) return cachedTotalHeight_;
  int height = 0;
  for (size_t index = 0; index < blocks_.size(); ++index) {
    if (index > 0) height += context_->style.blockSpacing;
    height += blocks_[index]->widget->heightForWidth(width);
  }
  cachedTotalWidth_ = width;
  cachedTotalHeight_ = height;
  return height;
}

QSize ReplyMarkdownView::sizeHint() const {
  const int width = this->width() > 0 ? this->width() : 480;
  return {width, heightForWidth(width)};
}

QSize ReplyMarkdownView::minimumSizeHint() const { return {0, 0}; }

std::vector<QWidget*> ReplyMarkdownView::blockWidgets() const {
  std::vector<QWidget*> widgets;
  widgets.reserve(blocks_.size());
  for (const auto& block : blocks_) widgets.push_back(block->widget);
  return widgets;
}

void ReplyMarkdownView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->size().width() != laidOutWidth_) layoutBlocks(0);
}

bool ReplyMarkdownView::event(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == AppTheme::changeEvent() || type == QEvent::ParentChange || type == QEvent::Show) {
    if (restyle()) rebuildAll();
  }
  return QWidget::event(event);
}

}  // namespace halvex
