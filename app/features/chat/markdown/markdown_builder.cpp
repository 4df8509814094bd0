/*
 * Turns a cmark-gfm parse tree into the reply's block widgets. buildBlock maps each block node to
 * a widget and recurses through quotes and list items with two depth counters, while appendInlines
 * fills a TextBlock's QTextDocument with formatted runs and registers each link by its index.
 * Top-level builders take a SourceOf, so lists and tables record each item's or row's source text.
 * buildTopBlockPart and growTopBlock build a streaming list, table or code block only as far as a
 * PartFilter accepts its source lines, then extend the same widget later. updateList and
 * updateTable keep the leading items or rows whose source is unchanged and rebuild only the rest.
 */
#include "app/features/chat/markdown/markdown_builder.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QPointer>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "app/core/widgets/app_icon.h"
#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/markdown/markdown_document.h"
#include "app/features/chat/markdown/markdown_style.h"
#include "app/features/chat/markdown/reply_code_block.h"
#include "app/features/chat/reply/reply_table.h"

namespace halvex::markdown {

namespace {

// A node without a URL gives an empty string, which linkDecision rejects whenever a link test is
// set.
QString urlOf(cmark_node* node) {
  const char* url = cmark_node_get_url(node);
  return url ? QString::fromUtf8(url) : QString();
}

// Extra leading below each line, so that a line box is LINE_HEIGHT times the font's pixel size.
// Point sizes become pixels by dividing by 0.75, so 12 pt is 16 px. A 16 px font at 1.5 with a
// metrics height of 19 gets 24 − 19 = 5 px; the value is clamped at zero so a small ratio never
// pulls lines closer.
QTextBlockFormat textBlockFormat(const QFont& font, double lineHeight) {
  const QFontMetricsF metrics(font);
  const double pixels = font.pointSizeF() > 0 ? font.pointSizeF() / 0.75 : font.pixelSize();
  QTextBlockFormat format;
  format.setLineHeight(std::max(0.0, pixels * lineHeight - metrics.height()), QTextBlockFormat::LineDistanceHeight);
  return format;
}

QTextCharFormat baseFormat(const QFont& font, const QColor& color) {
  QTextCharFormat format;
  // FontPropertiesAll stores every property of FONT, not only those that differ from the default
  // font.
  format.setFont(font, QTextCharFormat::FontPropertiesAll);
  format.setForeground(color);
  return format;
}

// The label's icon drawn 14 px with 4 px of air before the text, at twice the pixels for sharp
// rendering on scaled screens.
void insertIcon(QTextCursor& cursor, QTextDocument& document, const QString& icon, const QColor& color,
                const QString& anchor) {
  // The name keys both the icon and its ARGB colour, so one document can hold the same icon in two
  // colours.
  const QString name = QStringLiteral("halvex-icon:%1:%2").arg(icon, color.name(QColor::HexArgb));
  const QUrl url(name);
  // A document registers the image once; later labels in the same document reuse it by name.
  if (!document.resource(QTextDocument::ImageResource, url).isValid()) {
    // Drawn once per icon and colour, not once per paragraph: the images are shared.
    static QHash<QString, QImage> drawn;
    auto found = drawn.find(name);
    if (found == drawn.end()) {
      // A 28 px icon on a 36 × 28 canvas leaves 8 transparent pixels on the right. Shown at 18 ×
      // 14 below, that is the 14 px icon plus 4 px of air at half scale.
      QImage canvas(36, 28, QImage::Format_ARGB32_Premultiplied);
      canvas.fill(Qt::transparent);
      QPainter painter(&canvas);
      painter.drawImage(QPoint(0, 0), AppIcon::render(icon, color.rgb(), 28));
      painter.end();
      found = drawn.insert(name, canvas);
    }
    document.addResource(QTextDocument::ImageResource, url, *found);
  }
  QTextImageFormat format;
  format.setName(name);
  format.setWidth(18);
  format.setHeight(14);
  format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
  // The image carries the same anchor as the label text, so a click on the icon hits the same
  // link.
  format.setAnchor(true);
  format.setAnchorHref(anchor);
  cursor.insertImage(format);
}

QTextCharFormat linkFormat(QTextCharFormat format, const MarkdownStyle& style, const QString& anchor) {
  format.setForeground(style.accent);
  // Weight 700 overrides the 600 that strong emphasis sets, so a link inside bold text still
  // stands out.
  format.setFontWeight(700);
  format.setAnchor(true);
  format.setAnchorHref(anchor);
  return format;
}

QTextCharFormat inlineCodeFormat(QTextCharFormat format, const MarkdownStyle& style) {
  format.setFontFamilies(style.inlineCode.families());
  format.setFontStyleHint(QFont::Monospace);
  format.setBackground(style.codeSurface);
  return format;
}

// A link's decision, where a link test (if any) decides first which addresses may be links.
LinkDecision linkDecision(const QString& text, const QString& href, const RenderContext& context, bool fileLinks) {
  if (context.linkTest) {
    const QUrl address(href, QUrl::StrictMode);
    // With a link test, an empty address, one that fails strict parsing, or one the test rejects
    // gets a default decision without consulting decideLink.
    if (href.isEmpty() || !address.isValid() || !context.linkTest(address)) return {};
  }
  return decideLink(text, href, context.activity, fileLinks);
}

// Inserts a web or file label: icon, then TEXT as an accented bold link.
void insertLabel(TextBlock& block, QTextCursor& cursor, const LinkDecision& decision, const QString& text,
                 QTextCharFormat format, const MarkdownStyle& style) {
  // The anchor is the index this link will get: addLink appends it after the text is in, so the
  // current count is that index.
  const QString anchor = QStringLiteral("#%1").arg(block.links().size());
  // The link's range starts before the icon, so the icon is part of it.
  const int start = cursor.position();
  insertIcon(cursor, block.document(), decision.icon, style.accent, anchor);
  cursor.insertText(text, linkFormat(std::move(format), style, anchor));
  block.addLink(decision, start, cursor.position());
}

// The inline content of PARENT, walked without recursion: emphasis nested ten thousand deep
// grows a vector, not the stack. With FIRST and END, only the children of PARENT from FIRST up to
// (not including) END.
void appendInlines(TextBlock& block, QTextCursor& cursor, cmark_node* parent, const QTextCharFormat& base,
                   const RenderContext& context, cmark_node* first = nullptr, cmark_node* end = nullptr) {
  const MarkdownStyle& style = context.style;
  // A stack of formats: emphasis, strong, strikethrough and link entries push a modified copy of
  // the top, their exits pop it, and text always takes the top.
  std::vector<QTextCharFormat> formats{base};
  struct OpenLink {
    LinkDecision decision;
    int start = 0;
  };
  std::vector<OpenLink> openLinks;
  // Without FIRST every child is in range. With it, children before FIRST are skipped, and
  // reaching END stops the walk.
  bool inRange = first == nullptr;
  cmark_iter* iter = cmark_iter_new(parent);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter);
    // Both events of PARENT itself carry nothing to insert.
    if (node == parent) continue;
    // Only direct children of PARENT are tested against the range; deeper nodes follow their
    // ancestor.
    if (event == CMARK_EVENT_ENTER && cmark_node_parent(node) == parent) {
      if (end && node == end) break;
      if (node == first) inRange = true;
      if (!inRange) {
        // Resetting to the node's exit skips its whole subtree; the next event comes after that
        // exit.
        cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
        continue;
      }
    }
    const NodeKind kind = kindOf(node);
    if (event == CMARK_EVENT_ENTER) {
      switch (kind) {
        case NodeKind::Text:
        // Inline HTML is inserted as literal text, never interpreted.
        case NodeKind::HtmlInline: cursor.insertText(literalOf(node), formats.back()); break;
        // A soft break becomes a space, so wrapped source lines flow together as one line.
        case NodeKind::SoftBreak: cursor.insertText(QStringLiteral(" "), formats.back()); break;
        // A line separator breaks the line inside the same QTextBlock, so no paragraph spacing is
        // added.
        case NodeKind::LineBreak: cursor.insertText(QString(QChar::LineSeparator), formats.back()); break;
        case NodeKind::Code: {
          const QString code = literalOf(node);
          // Inside an open link, inline code is never turned into a link of its own.
          const LinkDecision decision = openLinks.empty() ? decideInlineCode(code, context.activity,
                                                                             context.fileLinksEnabled)
                                                          : LinkDecision{};
          // A file path in code becomes a monospace file label without the code background; any
          // other code gets the background.
          if (decision.kind == LinkKind::File) {
            QTextCharFormat format = formats.back();
            format.setFontFamilies(style.inlineCode.families());
            format.setFontStyleHint(QFont::Monospace);
            insertLabel(block, cursor, decision, code, format, style);
          } else {
            cursor.insertText(code, inlineCodeFormat(formats.back(), style));
          }
          break;
        }
        case NodeKind::Emphasis: {
          QTextCharFormat format = formats.back();
          format.setFontItalic(true);
          formats.push_back(format);
          break;
        }
        case NodeKind::Strong: {
          QTextCharFormat format = formats.back();
          format.setFontWeight(600);
          formats.push_back(format);
          break;
        }
        case NodeKind::Strikethrough: {
          QTextCharFormat format = formats.back();
          format.setFontStrikeOut(true);
          formats.push_back(format);
          break;
        }
        case NodeKind::Link: {
          const LinkDecision decision = linkDecision(plainTextOf(node), urlOf(node), context, context.fileLinksEnabled);
          // Anchor and start are taken on entry; the link is registered on exit, with the range
          // running to the cursor at that point.
          const QString anchor = QStringLiteral("#%1").arg(block.links().size());
          const int start = cursor.position();
          if (decision.kind == LinkKind::Web || decision.kind == LinkKind::File) {
            insertIcon(cursor, block.document(), decision.icon, style.accent, anchor);
          }
          // A plain link pushes an unchanged copy, so the pop on its exit stays balanced.
          if (decision.kind == LinkKind::Plain) {
            formats.push_back(formats.back());
          } else {
            formats.push_back(linkFormat(formats.back(), style, anchor));
          }
          // A stack, so each link is closed by its own exit.
          openLinks.push_back({decision, start});
          break;
        }
        case NodeKind::Image: {
          // Until images are shown inline, an image reads as its description, linked to its
          // address when that is a web address.
          QString text = plainTextOf(node);
          // An empty description falls back to the title, then to a fixed placeholder label.
          if (text.isEmpty()) {
            const char* title = cmark_node_get_title(node);
            text = title && *title ? QString::fromUtf8(title) : QStringLiteral("图片");
          }
          // File links are disabled here, so an image is linked only when its address is a web
          // link. Inside an open link it is never linked.
          const LinkDecision decision = openLinks.empty()
                                            ? linkDecision(text, urlOf(node), context, false)
                                            : LinkDecision{};
          if (decision.kind == LinkKind::Web) {
            insertLabel(block, cursor, decision, text, formats.back(), style);
          } else {
            cursor.insertText(text, formats.back());
          }
          // Skips the image's children, since its description is already written above.
          cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
          break;
        }
        default: break;
      }
    } else {
      switch (kind) {
        case NodeKind::Emphasis:
        case NodeKind::Strong:
        case NodeKind::Strikethrough:
          // The guard keeps the base format even if exits outnumber entries.
          if (formats.size() > 1) formats.pop_back();
          break;
        case NodeKind::Link:
          if (formats.size() > 1) formats.pop_back();
          if (!openLinks.empty()) {
            const OpenLink link = openLinks.back();
            openLinks.pop_back();
            // Plain links were never given an anchor, so they are not registered.
            if (link.decision.kind != LinkKind::Plain) block.addLink(link.decision, link.start, cursor.position());
          }
          break;
        default: break;
      }
    }
  }
  cmark_iter_free(iter);
}

// One TextBlock, holding either the inline children of INLINES or PLAIN as a single literal run
// when INLINES is null. Null with an empty PLAIN gives an empty block, which serves as a
// placeholder.
TextBlock* textBlock(const RenderContext& context, QWidget* parent, const QFont& font, double lineHeight,
                     cmark_node* inlines, const QString& plain = {}) {
  auto* block = new TextBlock(context, parent);
  QTextCursor cursor(&block->document());
  cursor.setBlockFormat(textBlockFormat(font, lineHeight));
  const QTextCharFormat format = baseFormat(font, context.style.text);
  // The block character format lets even an empty block measure with FONT.
  cursor.setBlockCharFormat(format);
  if (inlines) {
    appendInlines(*block, cursor, inlines, format, context);
  } else {
    cursor.insertText(plain, format);
  }
  block->finish();
  return block;
}

// A generated picture on a line of its own inside a paragraph. Its room is the largest the
// picture can take with the space below it, whatever phase it is in, so the reply never moves
// when it loads; the picture takes its own size within it.
class GeneratedImageBlock : public BlockWidget {
 public:
  static constexpr int kHeight = 152 + 6;

  GeneratedImageBlock(const RenderContext& context, QWidget* view, QWidget* parent)
      : BlockWidget(context, parent), view_(view) {
    // Reparenting makes the view a child of this block, so it moves with the block.
    view_->setParent(this);
  }

 protected:
  int measure(int) const override { return kHeight; }
  bool event(QEvent* event) override {
    // The picture's size changed with its phase (spinner, thumbnail, retry).
    if (event->type() == QEvent::LayoutRequest) place();
    return BlockWidget::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    BlockWidget::resizeEvent(event);
    place();
  }

 private:
  void place() {
    // The view's hint is clamped to its own minimum and maximum, then capped to the block's width
    // and kHeight at the top left.
    const QSize wanted = view_->sizeHint().expandedTo(view_->minimumSize()).boundedTo(view_->maximumSize());
    view_->setGeometry(0, 0, std::min(width(), wanted.width()), std::min(kHeight, wanted.height()));
  }
  QWidget* view_;
};

// Whether the children of a paragraph from FIRST up to END hold anything but spaces and breaks.
bool hasVisibleInlines(cmark_node* first, cmark_node* end) {
  // Nodes are walked from FIRST up to, but not including, END. For example, a run that holds only
  // a soft break and spaces between two pictures yields no block.
  for (cmark_node* node = first; node && node != end; node = cmark_node_next(node)) {
    const NodeKind kind = kindOf(node);
    if (kind == NodeKind::SoftBreak || kind == NodeKind::LineBreak) continue;
    if (kind == NodeKind::Text && literalOf(node).trimmed().isEmpty()) continue;
    return true;
  }
  return false;
}

// A paragraph whose images or links name generated pictures: its text runs and the pictures, in
// order, each picture on its own line. A plain text block when it names none.
BlockWidget* paragraphBlock(cmark_node* node, const RenderContext& context, QWidget* parent) {
  const MarkdownStyle& style = context.style;
  std::vector<std::pair<cmark_node*, QWidget*>> pictures;
  if (context.generatedImage) {
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
      const NodeKind kind = kindOf(child);
      if (kind != NodeKind::Image && kind != NodeKind::Link) continue;
      // A present optional marks the child as a picture even when the widget inside it is null;
      // such a child still splits the runs.
      if (const std::optional<QWidget*> view = context.generatedImage(urlOf(child))) pictures.emplace_back(child, *view);
    }
  }
  // With no pictures, the whole paragraph becomes one text block.
  if (pictures.empty()) return textBlock(context, parent, style.body, style.lineHeight, node);
  auto* column = new ColumnBlock(context, QMargins(), 6, parent);
  // Each run is built from the paragraph's children in [first, end), using the range form of
  // appendInlines.
  const auto addRun = [&](cmark_node* first, cmark_node* end) {
    if (!hasVisibleInlines(first, end)) return;
    auto* block = new TextBlock(context, column);
    QTextCursor cursor(&block->document());
    cursor.setBlockFormat(textBlockFormat(style.body, style.lineHeight));
    const QTextCharFormat format = baseFormat(style.body, style.text);
    cursor.setBlockCharFormat(format);
    appendInlines(*block, cursor, node, format, context, first, end);
    block->finish();
    column->addChild(block);
  };
  cmark_node* runStart = cmark_node_first_child(node);
  for (const auto& [element, view] : pictures) {
    addRun(runStart, element);
    // A null view adds no picture block, but its node is still left out of the text.
    if (view) column->addChild(new GeneratedImageBlock(context, view, column));
    runStart = cmark_node_next(element);
  }
  addRun(runStart, nullptr);
  // When every run was blank and every view null, an empty text block keeps the column from having
  // no children.
  if (column->children().empty()) column->addChild(textBlock(context, column, style.body, style.lineHeight, nullptr));
  return column;
}

TableBlock::Shape tableShapeOf(cmark_node* node, const SourceOf* sourceOf) {
  TableBlock::Shape shape;
  // Hostile tables are cut to a width a reader can still scroll through.
  shape.columns = std::clamp<int>(cmark_gfm_extensions_get_table_columns(node), 1, 64);
  if (const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node)) {
    // Exactly shape.columns alignment bytes are copied, one per column.
    shape.alignments = QByteArray(reinterpret_cast<const char*>(alignments), shape.columns);
  }
  cmark_node* header = cmark_node_first_child(node);
  // The header row's source is part of the shape, so a changed header makes updateTable decline
  // the old table.
  if (header && sourceOf) shape.header = (*sourceOf)(header);
  return shape;
}

// Adds the rows of NODE from FIRST on to TABLE; with MORE, only while it agrees (at least one).
// True when every row is in.
bool appendRows(TableBlock* table, cmark_node* node, int first, const RenderContext& context,
                const SourceOf* sourceOf, const PartFilter* more = nullptr) {
  const MarkdownStyle& style = context.style;
  const TableBlock::Shape& shape = table->shape();
  // Cells use the body line height, capped at 1.5.
  const QTextBlockFormat cellBlock = textBlockFormat(style.body, std::min(style.lineHeight, 1.5));
  int rowIndex = 0;
  bool complete = true;
  bool added = false;
  // rowIndex counts the header row too, so FIRST 0 starts with the header.
  for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row), ++rowIndex) {
    if (rowIndex < first) continue;
    if (more && added && !(*more)(cmark_node_get_start_line(row))) {
      complete = false;
      break;
    }
    added = true;
    const bool header = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
    std::vector<TextBlock*> cells;
    int column = 0;
    // Cells beyond shape.columns are dropped; a short row gets fewer cell blocks.
    for (cmark_node* cell = cmark_node_first_child(row); cell && column < shape.columns;
         cell = cmark_node_next(cell), ++column) {
      // Cells are created without a parent; appendRow hands them to the grid.
      auto* block = new TextBlock(context, nullptr);
      QTextCursor cursor(&block->document());
      QTextBlockFormat blockFormat = cellBlock;
      // Alignment byte 'c' means centred, 'r' means right, and anything else, including a missing
      // byte, means left.
      const char alignment = column < shape.alignments.size() ? shape.alignments[column] : 0;
      blockFormat.setAlignment(alignment == 'c'   ? Qt::AlignHCenter
                               : alignment == 'r' ? Qt::AlignRight
                                                  : Qt::AlignLeft);
      cursor.setBlockFormat(blockFormat);
      QTextCharFormat format = baseFormat(style.body, style.text);
      if (header) format.setFontWeight(600);
      cursor.setBlockCharFormat(format);
      appendInlines(*block, cursor, cell, format, context);
      block->finish();
      cells.push_back(block);
    }
    table->grid()->appendRow(std::move(cells));
    // The source is pushed in step with the grid's rows; updateTable relies on the two counts
    // matching.
    if (sourceOf) table->rowSources().push_back((*sourceOf)(row));
  }
  table->rowsChanged();
  // Tables nested in quotes and lists are built without SOURCE_OF; the view's own reaches them.
  const SourceOf* lines = sourceOf ? sourceOf : (context.nodeSource ? &context.nodeSource : nullptr);
  // The start column lets tableSourceWithoutPrefix strip the quote or list prefix from each line.
  if (lines) table->setSource(tableSourceWithoutPrefix((*lines)(node), cmark_node_get_start_column(node)));
  // At most one direct actions child per table, so growing or updating a table adds no second one.
  if (context.tableActions && !table->findChild<ReplyTableActions*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Through the guard, the callback returns an empty string once the table is gone.
    QPointer<TableBlock> guard(table);
    new ReplyTableActions(table, [guard] { return guard ? guard->source() : QString(); }, context.addTable);
  }
  return complete;
}

BlockWidget* tableBlock(cmark_node* node, const RenderContext& context, QWidget* parent,
                        const SourceOf* sourceOf = nullptr) {
  auto* table = new TableBlock(context, tableShapeOf(node, sourceOf), parent);
  appendRows(table, node, 0, context, sourceOf);
  return table;
}

ListBlock::Shape shapeOf(cmark_node* node) {
  ListBlock::Shape shape;
  shape.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
  shape.tight = cmark_node_get_list_tight(node) != 0;
  // The delimiter is ")" for paren delimiters and "." otherwise, so a bullet list also carries
  // ".".
  shape.delimiter = cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM ? QStringLiteral(")") : QStringLiteral(".");
  // Unordered lists get start 1, so a bullet list's shape never depends on cmark's start value.
  shape.start = shape.ordered ? cmark_node_get_list_start(node) : 1;
  return shape;
}

ListItemBlock* listItem(cmark_node* item, const ListBlock::Shape& shape, int number, const RenderContext& context,
                        QWidget* parent, int depth, int listDepth) {
  ListItemBlock::Marker marker = shape.ordered ? ListItemBlock::Marker::Number : ListItemBlock::Marker::Bullet;
  if (kindOf(item) == NodeKind::TaskItem) {
    // A task item's box replaces the bullet or number.
    marker = cmark_gfm_extensions_get_tasklist_item_checked(item) ? ListItemBlock::Marker::DoneTask
                                                                   : ListItemBlock::Marker::OpenTask;
  }
  // The marker text is the number plus the delimiter. Tight lists space their children 4 px apart;
  // loose ones use blockSpacing.
  auto* itemBlock = new ListItemBlock(context, marker, QString::number(number) + shape.delimiter, listDepth,
                                      shape.tight ? 4 : context.style.blockSpacing, parent);
  for (cmark_node* child = cmark_node_first_child(item); child; child = cmark_node_next(child)) {
    // Children are built one level deeper in both counters.
    itemBlock->addChild(buildBlock(child, context, itemBlock, depth + 1, listDepth + 1));
  }
  // An empty item still gets a text block, so the marker has a baseline to sit on.
  if (itemBlock->children().empty()) {
    itemBlock->addChild(textBlock(context, itemBlock, context.style.body, context.style.lineHeight, nullptr));
  }
  return itemBlock;
}

// Adds the items of NODE from FIRST on to LIST; with MORE, only while it agrees (at least one).
// True when every item is in.
bool appendItems(ListBlock* list, cmark_node* node, size_t first, const RenderContext& context, int depth,
                 int listDepth, const SourceOf* sourceOf, const PartFilter* more = nullptr) {
  const ListBlock::Shape& shape = list->shape();
  size_t index = 0;
  bool added = false;
  // index counts every item, so a rebuilt tail keeps its numbers: with start 1 and FIRST 2, the
  // third item reads "3.".
  for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item), ++index) {
    if (index < first) continue;
    // As in appendRows, at least one item is added before MORE can stop the loop.
    if (more && added && !(*more)(cmark_node_get_start_line(item))) return false;
    added = true;
    ListItemBlock* itemBlock = listItem(item, shape, shape.start + static_cast<int>(index), context, list, depth,
                                        listDepth);
    list->addChild(itemBlock);
    if (sourceOf) list->itemSources().push_back((*sourceOf)(item));
  }
  return true;
}

// The code of a code block node, without its final line feed.
QString codeOf(cmark_node* node) {
  QString code = literalOf(node);
  if (code.endsWith(QLatin1Char('\n'))) code.chop(1);
  return code;
}

// The first lines of CODE (from FIRST_LINE on, a 1-based source line) that MORE agrees to, at
// least one more than the SHOWN characters; the whole code when it agrees to all.
QString codeLines(const QString& code, int shown, int firstLine, const PartFilter& more) {
  int start = shown == 0 ? 0 : shown + 1;  // where the next line begins
  int line = firstLine + static_cast<int>(std::count(code.cbegin(), code.cbegin() + shown, QLatin1Char('\n'))) +
             (shown > 0 ? 1 : 0);
  bool added = false;
  while (start <= code.size()) {
    // left(start - 1) drops the line feed before the refused line.
    if (added && !more(line)) return code.left(start - 1);
    added = true;
    const int feed = static_cast<int>(code.indexOf(QLatin1Char('\n'), start));
    // The last line has no line feed, so the whole code is shown.
    if (feed < 0) return code;
    start = feed + 1;
    ++line;
  }
  return code;
}

// A code block that can be shown in parts: appending to its text gives what one build gives.
bool isGrowableCode(cmark_node* node) {
  if (kindOf(node) != NodeKind::CodeBlock) return false;
  const char* info = cmark_node_get_fence_info(node);
  // Fenced halvex-chart blocks are excluded because they become charts built whole.
  return !(isFenced(node) && info && codeLanguageOf(QString::fromUtf8(info)) == QLatin1String("halvex-chart"));
}

// The first source line of a code block's code (after its fence, if any).
int firstCodeLine(cmark_node* node) { return cmark_node_get_start_line(node) + (isFenced(node) ? 1 : 0); }

BlockWidget* listBlock(cmark_node* node, const RenderContext& context, QWidget* parent, int depth, int listDepth,
                       const SourceOf* sourceOf = nullptr) {
  auto* list = new ListBlock(context, shapeOf(node), parent);
  appendItems(list, node, 0, context, depth, listDepth, sourceOf);
  return list;
}

}  // namespace

BlockWidget* buildBlock(cmark_node* node, const RenderContext& context, QWidget* parent, int depth, int listDepth) {
  const MarkdownStyle& style = context.style;
  const NodeKind kind = kindOf(node);
  // depth counts both quote and list nesting, and listDepth counts lists only. At
  // kMaxNestingDepth, a quote or list flattens to its plain text.
  if ((kind == NodeKind::BlockQuote || kind == NodeKind::List) && depth >= kMaxNestingDepth) {
    return textBlock(context, parent, style.body, style.lineHeight, nullptr, plainTextOf(node));
  }
  switch (kind) {
    case NodeKind::Paragraph: return paragraphBlock(node, context, parent);
    case NodeKind::Heading: {
      const int level = cmark_node_get_heading_level(node);
      // Heading levels 4 to 6 share the third heading font.
      const QFont& font = style.headings[std::clamp(level, 1, 3) - 1];
      return textBlock(context, parent, font, 1.4, node);
    }
    case NodeKind::CodeBlock: {
      const bool fenced = isFenced(node);
      const char* info = cmark_node_get_fence_info(node);
      const QString language =
          fenced && info ? codeLanguageOf(QString::fromUtf8(info)) : QStringLiteral("代码");
      QString code = literalOf(node);
      if (code.endsWith(QLatin1Char('\n'))) code.chop(1);
      // A chart needs a factory and a widget from it; otherwise the text falls back to a plain
      // code block.
      if (language == QLatin1String("halvex-chart") && replyChartFactory()) {
        // The chart's limits count the block's whole text, its final line feed included.
        if (QWidget* chart = replyChartFactory()(literalOf(node), nullptr)) return new EmbeddedBlock(context, chart, parent);
      }
      return new ReplyCodeBlock(context, code, language, parent);
    }
    case NodeKind::HtmlBlock: {
      // Raw HTML is the service's text like any other: shown as written, never interpreted.
      QString html = literalOf(node);
      while (html.endsWith(QLatin1Char('\n'))) html.chop(1);
      return textBlock(context, parent, style.body, style.lineHeight, nullptr, html);
    }
    case NodeKind::ThematicBreak: return new RuleBlock(context, parent);
    case NodeKind::BlockQuote: {
      auto* quote = new QuoteBlock(context, parent);
      for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        // Quotes raise depth but not listDepth, so list markers keep their indent level.
        quote->addChild(buildBlock(child, context, quote, depth + 1, listDepth));
      }
      if (quote->children().empty()) {
        quote->addChild(textBlock(context, quote, style.body, style.lineHeight, nullptr));
      }
      return quote;
    }
    case NodeKind::List: return listBlock(node, context, parent, depth, listDepth);
    case NodeKind::Table: return tableBlock(node, context, parent);
    // Any other kind becomes its plain text.
    default: return textBlock(context, parent, style.body, style.lineHeight, nullptr, plainTextOf(node));
  }
}

BlockWidget* buildTopBlock(cmark_node* node, const RenderContext& context, QWidget* parent, const SourceOf& sourceOf) {
  // Only top-level lists and tables get SOURCE_OF, which records item and row sources for
  // updateList and updateTable.
  if (kindOf(node) == NodeKind::List) return listBlock(node, context, parent, 0, 0, &sourceOf);
  if (kindOf(node) == NodeKind::Table) return tableBlock(node, context, parent, &sourceOf);
  return buildBlock(node, context, parent);
}

BlockWidget* buildTopBlockPart(cmark_node* node, const RenderContext& context, QWidget* parent,
                               const SourceOf& sourceOf, const PartFilter& more, bool* complete) {
  *complete = true;
  switch (kindOf(node)) {
    case NodeKind::List: {
      auto* list = new ListBlock(context, shapeOf(node), parent);
      *complete = appendItems(list, node, 0, context, 0, 0, &sourceOf, &more);
      return list;
    }
    case NodeKind::Table: {
      auto* table = new TableBlock(context, tableShapeOf(node, &sourceOf), parent);
      *complete = appendRows(table, node, 0, context, &sourceOf, &more);
      return table;
    }
    default: break;
  }
  // Blocks that cannot grow are built whole, and COMPLETE stays true.
  if (!isGrowableCode(node)) return buildBlock(node, context, parent);
  const char* info = cmark_node_get_fence_info(node);
  const QString language = isFenced(node) && info ? codeLanguageOf(QString::fromUtf8(info)) : QStringLiteral("代码");
  const QString code = codeOf(node);
  // The first part starts from zero shown characters.
  const QString shown = codeLines(code, 0, firstCodeLine(node), more);
  *complete = shown.size() == code.size();
  return new ReplyCodeBlock(context, shown, language, parent);
}

QString leadingCodeLines(cmark_node* node, const QString& shown, const PartFilter& more) {
  const QString code = codeOf(node);
  // If the shown text is no longer a prefix of the code, the lines are chosen again from the first
  // line; otherwise they continue after it.
  if (!code.startsWith(shown)) return codeLines(code, 0, firstCodeLine(node), more);
  return codeLines(code, static_cast<int>(shown.size()), firstCodeLine(node), more);
}

bool growTopBlock(BlockWidget* widget, cmark_node* node, const RenderContext& context, const SourceOf& sourceOf,
                  const PartFilter& more) {
  // The list resumes after its existing items, the table after its existing rows (header
  // included), and the code after its current text.
  if (auto* list = qobject_cast<ListBlock*>(widget)) {
    const bool complete = appendItems(list, node, list->children().size(), context, 0, 0, &sourceOf, &more);
    // Only a list that was already sized is re-placed here; an unsized one is placed on its first
    // resize.
    if (list->testAttribute(Qt::WA_Resized)) list->placeChildren();
    return complete;
  }
  if (auto* table = qobject_cast<TableBlock*>(widget)) {
    return appendRows(table, node, table->grid()->rowCount(), context, &sourceOf, &more);
  }
  if (auto* code = qobject_cast<ReplyCodeBlock*>(widget)) {
    const QString whole = codeOf(node);
    const QString shown = codeLines(whole, static_cast<int>(code->code().size()), firstCodeLine(node), more);
    code->setCode(shown);
    return shown.size() == whole.size();
  }
  // Other widgets have nothing more to add.
  return true;
}

bool updateList(BlockWidget* old, cmark_node* node, const RenderContext& context, const SourceOf& sourceOf,
                const PartFilter* more, bool* complete) {
  auto* list = qobject_cast<ListBlock*>(old);
  // False means OLD cannot be reused: it is not a ListBlock, the node is not a list, or the shape
  // differs.
  if (!list || kindOf(node) != NodeKind::List || !(list->shape() == shapeOf(node))) return false;
  std::vector<QString>& sources = list->itemSources();
  // Sources are empty when a list was built without source text, so such a list with items is
  // declined here.
  if (sources.size() != list->children().size()) return false;
  size_t same = 0;
  // Counts the leading items whose source is unchanged. Given sources A, B, C and new items A, B,
  // C′, D, same is 2: C is removed, and C′ and D are appended numbered from start + 2.
  for (cmark_node* item = cmark_node_first_child(node); item && same < sources.size(); item = cmark_node_next(item)) {
    if (sourceOf(item) != sources[same]) break;
    ++same;
  }
  list->removeChildrenFrom(same);
  sources.resize(same);
  const bool all = appendItems(list, node, same, context, 0, 0, &sourceOf, more);
  // COMPLETE may be null when the caller does not need it.
  if (complete) *complete = all;
  list->placeChildren();
  return true;
}

bool updateTable(BlockWidget* old, cmark_node* node, const RenderContext& context, const SourceOf& sourceOf,
                 const PartFilter* more, bool* complete) {
  auto* table = qobject_cast<TableBlock*>(old);
  // The shape includes the column count, the alignments and the header source, so any change there
  // declines the old table.
  if (!table || kindOf(node) != NodeKind::Table || !(table->shape() == tableShapeOf(node, &sourceOf))) return false;
  std::vector<QString>& sources = table->rowSources();
  if (static_cast<int>(sources.size()) != table->grid()->rowCount()) return false;
  int same = 0;
  // The header row is among the sources, so an edited header row is rebuilt like any other.
  for (cmark_node* row = cmark_node_first_child(node); row && same < static_cast<int>(sources.size());
       row = cmark_node_next(row)) {
    if (sourceOf(row) != sources[same]) break;
    ++same;
  }
  table->grid()->removeRowsFrom(same);
  sources.resize(same);
  const bool all = appendRows(table, node, same, context, &sourceOf, more);
  if (complete) *complete = all;
  return true;
}

}  // namespace halvex::markdown
