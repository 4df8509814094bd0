#include "app/features/chat/markdown/reply_markdown_view.h"

#include <cmark-gfm.h>

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaMethod>
#include <QResizeEvent>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_notice.h"
#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/markdown/markdown_builder.h"
#include "app/features/chat/markdown/markdown_document.h"
#include "app/features/chat/markdown/markdown_style.h"
#include "app/features/chat/markdown/reply_code_block.h"

namespace halvex {

using markdown::BlockWidget;

// One parse of the text from line TAIL_LINE on; kept while blocks of it still wait to be built.
struct ReplyMarkdownView::ParsedText {
  markdown::NodePtr document;
  int tailLine = 0;
};

struct ReplyMarkdownView::Block {
  int startLine = 0;  // 0-based lines of normalized_, inclusive
  int endLine = 0;
  QString source;
  markdown::NodeKind kind = markdown::NodeKind::Other;
  BlockWidget* widget = nullptr;
  // A block still waiting to be built, or built only in part (PARTIAL): its node and the parse
  // that owns it.
  cmark_node* node = nullptr;
  std::shared_ptr<ParsedText> tree;
  bool partial = false;
  int waitingLine = 0;  // of a block built in part: the line where its first part still waiting starts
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
  buildTimer_.setSingleShot(true);
  buildTimer_.setInterval(0);
  connect(&buildTimer_, &QTimer::timeout, this, &ReplyMarkdownView::buildPendingTurn);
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

void ReplyMarkdownView::setTableActions(std::function<void(const QString&)> onAddTable) {
  context_->tableActions = true;
  context_->addTable = std::move(onAddTable);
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

void ReplyMarkdownView::setGeneratedImages(std::function<std::optional<QWidget*>(const QString&)> builder) {
  context_->generatedImage = std::move(builder);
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

QString ReplyMarkdownView::sourceOf(cmark_node* node, int tailLine) const {
  const int lastLine = static_cast<int>(lineStarts_.size()) - 1;
  const int start = std::clamp(tailLine + cmark_node_get_start_line(node) - 1, 0, lastLine);
  const int end = std::clamp(tailLine + cmark_node_get_end_line(node) - 1, start, lastLine);
  const int endOffset = end + 1 <= lastLine ? lineStarts_[end + 1] : static_cast<int>(normalized_.size());
  // Without the last line feed: a line that has just been ended is the same block.
  QString source = normalized_.mid(lineStarts_[start], endOffset - lineStarts_[start]);
  if (source.endsWith(QLatin1Char('\n'))) source.chop(1);
  return source;
}

void ReplyMarkdownView::render(const QString& text, bool whole) {
  QElapsedTimer clock;
  clock.start();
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

  // Which blocks are built now. While some still wait: as many as were shown before, so a text
  // that changes on every frame never shrinks back. Otherwise those up to one screen past what
  // was shown (a reply streaming in grows by a line or two; a new long text shows its first
  // screen), the rest in later turns.
  const size_t shownBefore = builtCount_;
  const bool wasWaiting = hasPendingBlocks();
  const Block* lastShown = builtCount_ > 0 ? blocks_[builtCount_ - 1].get() : nullptr;
  const int shownEndLine = !lastShown          ? 0
                           : lastShown->partial ? lastShown->waitingLine
                                                : lastShown->endLine + 1;

  // Line starts of the new text: the unchanged lines keep theirs.
  lineStarts_.resize(std::max(1, diffLine + 1));
  for (int position = lineStarts_.back(); position < text.size(); ++position) {
    if (text.at(position) == QLatin1Char('\n')) lineStarts_.push_back(position + 1);
  }
  normalized_ = text;

  const int tailLine = keep < static_cast<int>(blocks_.size()) ? blocks_[keep]->startLine : 0;
  const int tailOffset = lineStarts_[std::min<int>(tailLine, static_cast<int>(lineStarts_.size()) - 1)];
  auto tree = std::make_shared<ParsedText>();
  tree->document = markdown::parseMarkdown(text.mid(tailOffset).toUtf8());
  tree->tailLine = tailLine;

  std::vector<std::unique_ptr<Block>> old;
  for (size_t index = keep; index < blocks_.size(); ++index) old.push_back(std::move(blocks_[index]));
  blocks_.resize(keep);
  builtCount_ = std::min(builtCount_, blocks_.size());

  const markdown::SourceOf blockSource = [this, tailLine](cmark_node* node) { return sourceOf(node, tailLine); };
  context_->nodeSource = blockSource;
  const int buildUntilLine = wasWaiting ? shownEndLine : shownEndLine + firstScreenLines();
  // What a growing text adds past what was shown is built now only within half a turn's budget:
  // a burst of many lines would otherwise hold the frame it came in, which may also run a build
  // turn; the rest follows in turns.
  const bool growing = shownEndLine > 0;
  const auto newPartNow = [&clock, growing, shownEndLine](int absolute) {
    return !growing || absolute < shownEndLine || clock.nsecsElapsed() < kTurnBudgetNs / 2;
  };
  // The parts of a long list, table or code block past that line wait too.
  int refusedLine = 0;
  const markdown::PartFilter partNow = [tailLine, buildUntilLine, &refusedLine, &newPartNow](int line) {
    const int absolute = tailLine + line - 1;
    if (absolute < buildUntilLine && newPartNow(absolute)) return true;
    refusedLine = absolute;
    return false;
  };
  auto leaveWaiting = [&](Block& block, cmark_node* node) {
    block.partial = true;
    block.node = node;
    block.tree = tree;
    block.waitingLine = refusedLine;
  };
  // A block was built only in part: the rest wait.
  bool stopped = builtCount_ > 0 && blocks_[builtCount_ - 1]->partial;
  int rebuilt = 0;
  size_t oldIndex = 0;
  for (cmark_node* node = cmark_node_first_child(tree->document.get()); node;
       node = cmark_node_next(node), ++oldIndex) {
    auto block = std::make_unique<Block>();
    const int lastLine = static_cast<int>(lineStarts_.size()) - 1;
    block->startLine = std::clamp(tailLine + cmark_node_get_start_line(node) - 1, 0, lastLine);
    block->endLine = std::clamp(tailLine + cmark_node_get_end_line(node) - 1, block->startLine, lastLine);
    block->source = sourceOf(node, tailLine);
    block->kind = markdown::kindOf(node);

    const size_t index = blocks_.size();
    bool buildNow = builtCount_ == index && !stopped;  // built blocks stay one unbroken run from the top
    if (buildNow) {
      buildNow = wasWaiting ? index < shownBefore
                            : index == 0 || (block->startLine < buildUntilLine && newPartNow(block->startLine));
    }
    if (!buildNow) {
      block->node = node;
      block->tree = tree;
      blocks_.push_back(std::move(block));
      continue;
    }

    Block* previous = oldIndex < old.size() && !whole ? old[oldIndex].get() : nullptr;
    if (previous && previous->widget && !previous->partial && previous->kind == block->kind &&
        previous->source == block->source) {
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
      const QString shown = markdown::leadingCodeLines(node, code->code(), partNow);
      code->setCode(shown);
      block->widget = code;
      previous->widget = nullptr;
      if (shown.size() != literal.size()) {
        leaveWaiting(*block, node);
        stopped = true;
      }
      ++rebuilt;
    } else if (bool complete = true;
               previous && (markdown::updateList(previous->widget, node, *context_, blockSource, &partNow, &complete) ||
                            markdown::updateTable(previous->widget, node, *context_, blockSource, &partNow, &complete))) {
      // A list or table still growing keeps its finished items and rows.
      block->widget = previous->widget;
      previous->widget = nullptr;
      if (!complete) {
        leaveWaiting(*block, node);
        stopped = true;
      }
      ++rebuilt;
    } else {
      block->widget = markdown::buildTopBlockPart(node, *context_, this, blockSource, partNow, &complete);
      if (!complete) {
        leaveWaiting(*block, node);
        stopped = true;
      }
      ++rebuilt;
    }
    blocks_.push_back(std::move(block));
    ++builtCount_;
  }
  for (auto& stale : old) {
    if (stale->widget) removeWidget(stale->widget);
  }
  lastRebuilt_ = rebuilt;
  cachedTotalWidth_ = -1;
  layoutBlocks(keep);
  updateGeometry();
  if (hasPendingBlocks()) {
    buildTimer_.start();
  } else {
    buildTimer_.stop();
  }
}

int ReplyMarkdownView::firstScreenLines() const {
  // A source line is at least one line of text on screen, so this many lines cover the whole
  // screen: the view does not know yet how much of it the history gives it.
  const QScreen* shownOn = screen();
  const int screenHeight = shownOn ? shownOn->availableGeometry().height() : 1080;
  const double linePixels = std::max(8.0, context_->style.bodyPixels * context_->style.lineHeight);
  return static_cast<int>(std::ceil(screenHeight / linePixels)) + 1;
}

bool ReplyMarkdownView::hasPendingBlocks() const {
  return builtCount_ < blocks_.size() || (builtCount_ > 0 && blocks_[builtCount_ - 1]->partial);
}

bool ReplyMarkdownView::buildSomeMore(const markdown::PartFilter& more) {
  Block* last = builtCount_ > 0 ? blocks_[builtCount_ - 1].get() : nullptr;
  const int tailLine = last && last->partial ? last->tree->tailLine
                       : builtCount_ < blocks_.size() ? blocks_[builtCount_]->tree->tailLine
                                                      : 0;
  const markdown::SourceOf blockSource = [this, tailLine](cmark_node* node) { return sourceOf(node, tailLine); };
  context_->nodeSource = blockSource;
  int refusedLine = 0;
  const markdown::PartFilter recording = [&more, tailLine, &refusedLine](int line) {
    if (more(line)) return true;
    refusedLine = tailLine + line - 1;
    return false;
  };
  Block* block = nullptr;
  if (last && last->partial) {
    block = last;
    block->partial = !markdown::growTopBlock(block->widget, block->node, *context_, blockSource, recording);
  } else if (builtCount_ < blocks_.size()) {
    block = blocks_[builtCount_].get();
    bool complete = true;
    block->widget = markdown::buildTopBlockPart(block->node, *context_, this, blockSource, recording, &complete);
    block->partial = !complete;
    ++builtCount_;
  } else {
    return false;
  }
  if (block->partial) {
    block->waitingLine = refusedLine;
  } else {
    block->node = nullptr;
    block->tree.reset();
  }
  return true;
}

void ReplyMarkdownView::buildPendingTurn() {
  QElapsedTimer clock;
  clock.start();
  const int from = builtCount_ > 0 && blocks_[builtCount_ - 1]->partial ? static_cast<int>(builtCount_) - 1
                                                                        : static_cast<int>(builtCount_);
  const bool placed = width() > 0 && testAttribute(Qt::WA_Resized);
  // Not placed yet: measured at the width the parent last asked about, where it will be placed.
  const int measureWidth = placed ? width() : askedWidth_;
  // Parts of one long block stop at half the budget: measuring them takes about as long again.
  int parts = 0;
  const markdown::PartFilter more = [&clock, &parts](int) {
    return ++parts <= kPartsPerTurn && clock.nsecsElapsed() < kTurnBudgetNs / 2;
  };
  while (hasPendingBlocks()) {
    parts = 0;
    buildSomeMore(more);
    // Measured, placed and shown here, inside the turn's budget, not later in one go by
    // whoever asks the height.
    if (placed) {
      layoutBlocks(static_cast<int>(builtCount_) - 1);
    } else if (measureWidth > 0) {
      blocks_[builtCount_ - 1]->widget->heightForWidth(measureWidth);
    }
    if (clock.nsecsElapsed() >= kTurnBudgetNs) break;
  }
  cachedTotalWidth_ = -1;
  if (!placed) layoutBlocks(from);
  updateGeometry();
  if (hasPendingBlocks()) {
    buildTimer_.start();
  } else {
    emit blocksCompleted();
  }
}

void ReplyMarkdownView::buildPendingBlocks() {
  if (!hasPendingBlocks()) return;
  buildTimer_.stop();
  const int from = builtCount_ > 0 && blocks_[builtCount_ - 1]->partial ? static_cast<int>(builtCount_) - 1
                                                                        : static_cast<int>(builtCount_);
  const markdown::PartFilter all = [](int) { return true; };
  while (buildSomeMore(all)) {
  }
  cachedTotalWidth_ = -1;
  layoutBlocks(from);
  updateGeometry();
  emit blocksCompleted();
}

void ReplyMarkdownView::layoutBlocks(int fromIndex) {
  const int width = this->width();
  // A view not placed yet has Qt's default width, which it would measure every block at for
  // nothing: its first geometry lays it out.
  if (width <= 0 || !testAttribute(Qt::WA_Resized)) {
    laidOutWidth_ = -1;
    return;
  }
  if (width != laidOutWidth_) fromIndex = 0;
  laidOutWidth_ = width;
  const int spacing = context_->style.blockSpacing;
  fromIndex = std::clamp(fromIndex, 0, static_cast<int>(builtCount_));
  int y = 0;
  if (fromIndex > 0) {
    const Block& before = *blocks_[fromIndex - 1];
    y = before.y + before.height + spacing;
  }
  for (size_t index = fromIndex; index < builtCount_; ++index) {
    Block& block = *blocks_[index];
    block.y = y;
    block.height = block.widget->heightForWidth(width);
    block.widget->setGeometry(0, y, width, block.height);
    markdown::showWhenPlaced(block.widget);
    y += block.height + spacing;
  }
}

int ReplyMarkdownView::heightForWidth(int width) const {
  askedWidth_ = width;
  if (width == cachedTotalWidth_) return cachedTotalHeight_;
  int height = 0;
  for (size_t index = 0; index < builtCount_; ++index) {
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
  widgets.reserve(builtCount_);
  for (size_t index = 0; index < builtCount_; ++index) widgets.push_back(blocks_[index]->widget);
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
