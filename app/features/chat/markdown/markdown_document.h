#pragma once

// The GitHub-flavoured parse of a markdown text (cmark-gfm with tables, strikethrough, autolinks
// and task lists), owned as one tree. Raw HTML is kept in the tree as literal nodes; the views
// show it as text.

#include <QByteArray>
#include <QString>
#include <memory>

struct cmark_node;

namespace halvex::markdown {

struct NodeDeleter {
  void operator()(cmark_node* node) const;
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// The document tree of UTF8 (any bytes; invalid sequences become U+FFFD).
NodePtr parseMarkdown(const QByteArray& utf8);

// Node kinds the builders tell apart, including the extensions' own.
enum class NodeKind {
  Document, BlockQuote, List, Item, TaskItem, CodeBlock, HtmlBlock, Paragraph, Heading, ThematicBreak,
  Table, TableRow, TableCell, Text, SoftBreak, LineBreak, Code, HtmlInline, Emphasis, Strong,
  Strikethrough, Link, Image, Other
};
NodeKind kindOf(cmark_node* node);

QString literalOf(cmark_node* node);
// A fenced code block (an indented one has no info string).
bool isFenced(cmark_node* node);
// Every text of NODE's subtree run together (breaks as spaces, block ends as line feeds);
// walked without recursion, so any nesting depth is safe.
QString plainTextOf(cmark_node* node);

// True when the text holds a link reference definition anywhere: one changes links in blocks
// before it, so such a text is always parsed whole.
bool mayDefineLinkReference(const QString& text);

}  // namespace halvex::markdown
