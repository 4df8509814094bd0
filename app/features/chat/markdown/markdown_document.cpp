/*
 * Parses markdown into a cmark-gfm tree and reads that tree back for the builders. parseMarkdown
 * makes the owned document; kindOf maps each node to a NodeKind, core types by their enum and
 * extension types by their type string; literalOf, isFenced and plainTextOf read content out of
 * nodes, and plainTextOf leans on kindOf to decide what each iterator event adds.
 * mayDefineLinkReference needs no tree: it tests raw text to decide whether a reply must be parsed
 * whole.
 */
#include "app/features/chat/markdown/markdown_document.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QRegularExpression>
#include <cstring>
#include <mutex>

namespace halvex::markdown {

// Accepts null so an empty NodePtr can be reset or destroyed without a check at the call site.
void NodeDeleter::operator()(cmark_node* node) const {
  if (node) cmark_node_free(node);
}

NodePtr parseMarkdown(const QByteArray& utf8) {
  // Extensions are looked up by name in a process-wide registry; call_once registers them exactly
  // once, even when replies are parsed on several threads at the same time.
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // CMARK_OPT_VALIDATE_UTF8 replaces broken sequences; without it they would reach Qt as-is.
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_VALIDATE_UTF8);
  // Each extension is attached only when found, so a missing one means the parse goes on without
  // that syntax instead of failing.
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  // The text is fed once and then finished; the tree from finish belongs to the caller and
  // outlives the parser, which is freed right after.
  cmark_parser_feed(parser, utf8.constData(), static_cast<size_t>(utf8.size()));
  NodePtr document(cmark_parser_finish(parser));
  cmark_parser_free(parser);
  return document;
}

NodeKind kindOf(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT: return NodeKind::Document;
    case CMARK_NODE_BLOCK_QUOTE: return NodeKind::BlockQuote;
    case CMARK_NODE_LIST: return NodeKind::List;
    case CMARK_NODE_ITEM:
      // Task-list items keep the core ITEM type and differ only in their type string, so the
      // string decides between Item and TaskItem.
      return std::strcmp(cmark_node_get_type_string(node), "tasklist") == 0 ? NodeKind::TaskItem : NodeKind::Item;
    case CMARK_NODE_CODE_BLOCK: return NodeKind::CodeBlock;
    case CMARK_NODE_HTML_BLOCK: return NodeKind::HtmlBlock;
    case CMARK_NODE_PARAGRAPH: return NodeKind::Paragraph;
    case CMARK_NODE_HEADING: return NodeKind::Heading;
    case CMARK_NODE_THEMATIC_BREAK: return NodeKind::ThematicBreak;
    case CMARK_NODE_TEXT: return NodeKind::Text;
    case CMARK_NODE_SOFTBREAK: return NodeKind::SoftBreak;
    case CMARK_NODE_LINEBREAK: return NodeKind::LineBreak;
    case CMARK_NODE_CODE: return NodeKind::Code;
    case CMARK_NODE_HTML_INLINE: return NodeKind::HtmlInline;
    case CMARK_NODE_EMPH: return NodeKind::Emphasis;
    case CMARK_NODE_STRONG: return NodeKind::Strong;
    case CMARK_NODE_LINK: return NodeKind::Link;
    case CMARK_NODE_IMAGE: return NodeKind::Image;
    default: break;
  }
  // Extension nodes have no fixed core enum value, so they are recognised by type string; header
  // rows count as ordinary rows.
  const char* name = cmark_node_get_type_string(node);
  if (std::strcmp(name, "table") == 0) return NodeKind::Table;
  if (std::strcmp(name, "table_row") == 0 || std::strcmp(name, "table_header") == 0) return NodeKind::TableRow;
  if (std::strcmp(name, "table_cell") == 0) return NodeKind::TableCell;
  if (std::strcmp(name, "strikethrough") == 0) return NodeKind::Strikethrough;
  return NodeKind::Other;
}

QString literalOf(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal ? QString::fromUtf8(literal) : QString();
}

bool isFenced(cmark_node* node) {
  int length = 0, offset = 0;
  char character = 0;
  return cmark_node_get_fenced(node, &length, &offset, &character) != 0;
}

// Uses cmark's iterator, which gives ENTER and EXIT for containers but only ENTER for leaves.
// Example: a paragraph "a" followed by a code block "x" gives "a\nx". The paragraph's exit adds
// "\n", the code block's literal already ends in "\n", and the trailing line feed is chopped at
// the end.
QString plainTextOf(cmark_node* node) {
  QString text;
  cmark_iter* iter = cmark_iter_new(node);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* current = cmark_iter_get_node(iter);
    const NodeKind kind = kindOf(current);
    if (event == CMARK_EVENT_ENTER) {
      switch (kind) {
        case NodeKind::Text:
        case NodeKind::Code:
        case NodeKind::HtmlInline: text += literalOf(current); break;
        case NodeKind::CodeBlock:
        case NodeKind::HtmlBlock:
          // Leaves have no exit event: end their line here.
          text += literalOf(current);
          if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
          break;
        case NodeKind::SoftBreak:
        case NodeKind::LineBreak: text += QLatin1Char(' '); break;
        default: break;
      }
    } else if (current != node && (cmark_node_get_type(current) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK &&
               kind != NodeKind::TableCell && !text.endsWith(QLatin1Char('\n')) && !text.isEmpty()) {
      text += QLatin1Char('\n');
    } else if (kind == NodeKind::TableCell) {
      text += QLatin1Char('\t');
    }
  }
  cmark_iter_free(iter);
  while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text;
}

bool mayDefineLinkReference(const QString& text) {
  // Also catches definitions inside quotes and lists; a false alarm only costs a full parse.
  static const QRegularExpression definition(QStringLiteral(R"(^[ >\t\-*+0-9.)]*\[[^\]\n]+\]:)"),
                                             QRegularExpression::MultilineOption);
  // This cheap contains test lets most texts skip the regex.
  if (!text.contains(QStringLiteral("]:"))) return false;
  // At a line start the pattern allows spaces, tabs, quote markers and list markers before a
  // bracketed label and a colon: "> - [docs]:" matches, but "[a\nb]:" does not, because the label
  // cannot cross a line.
  return definition.match(text).hasMatch();
}

}  // namespace halvex::markdown
