/*
 * Turns a reply's text into a complete HTML page for the reply browser. Markdown replies are
 * parsed with cmark-gfm and written by one iterator walk that emits only a fixed set of plain
 * tags. The walk escapes every literal, raw HTML included, keeps a link only when it resolves to
 * http or https with a host, and writes images as their alternative text. User messages skip
 * markdown and become one escaped paragraph. replyPreviewHtml wraps the body in inline styles
 * built from ReplyPageLook and a content security policy that allows nothing but that inline
 * style.
 */
#include "app/features/chat/reply/reply_preview_html.h"

#include <cmark-gfm.h>

#include <QUrl>
#include <cstring>

#include "app/features/chat/markdown/markdown_document.h"
#include "app/features/chat/reply/number_text.h"

namespace halvex {

using markdown::NodeKind;
using markdown::kindOf;
using markdown::literalOf;

// Each of the six characters becomes a reference and everything else passes through unchanged, so
// callers must escape a text exactly once. The reservation adds an eighth for references: 80
// characters reserve 90, and more escapes simply let the string grow.
QString replyHtmlEscape(const QString& text) {
  QString escaped;
  escaped.reserve(text.size() + text.size() / 8);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&': escaped += QLatin1String("&amp;"); break;
      case '<': escaped += QLatin1String("&lt;"); break;
      case '>': escaped += QLatin1String("&gt;"); break;
      case '"': escaped += QLatin1String("&quot;"); break;
      case '\'': escaped += QLatin1String("&#39;"); break;
      case '/': escaped += QLatin1String("&#47;"); break;
      default: escaped += c;
    }
  }
  return escaped;
}

namespace {

// An address the page may link to: http or https with a host, in its normalised form.
std::optional<QString> pageLink(const char* href) {
  // A null or empty address gives no link; the Link case then writes neither tag, and the link's
  // children still appear as plain text.
  if (!href || !*href) return std::nullopt;
  // Strict mode rejects malformed input rather than repairing it. Relative addresses and schemes
  // without a host, such as mailto: or javascript:, fail the host check below.
  const QUrl url(QString::fromUtf8(href), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  return url.toString(QUrl::FullyEncoded);
}

// The parent of a list paragraph is its item and the item's parent is the list. Paragraphs in
// tight lists get no <p>, so their text sits directly in the <li>.
bool inTightList(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  cmark_node* list = item ? cmark_node_parent(item) : nullptr;
  return list && kindOf(list) == NodeKind::List && cmark_node_get_list_tight(list);
}

// Header and body rows are told apart only by cmark's type string for the row.
bool isHeaderRow(cmark_node* row) { return std::strcmp(cmark_node_get_type_string(row), "table_header") == 0; }

// The allowed tag of a container, or "" when it keeps only its children.
QString tagOf(cmark_node* node) {
  switch (kindOf(node)) {
    case NodeKind::Paragraph: return inTightList(node) ? QString() : QStringLiteral("p");
    // The level is clamped, so any value cmark reports still gives one of h1 to h6.
    case NodeKind::Heading: return QStringLiteral("h%1").arg(std::clamp(cmark_node_get_heading_level(node), 1, 6));
    case NodeKind::BlockQuote: return QStringLiteral("blockquote");
    case NodeKind::List: return cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? QStringLiteral("ol") : QStringLiteral("ul");
    case NodeKind::Item:
    case NodeKind::TaskItem: return QStringLiteral("li");
    case NodeKind::Emphasis: return QStringLiteral("em");
    case NodeKind::Strong: return QStringLiteral("strong");
    case NodeKind::Strikethrough: return QStringLiteral("del");
    case NodeKind::Table: return QStringLiteral("table");
    case NodeKind::TableRow: return QStringLiteral("tr");
    case NodeKind::TableCell: {
      cmark_node* row = cmark_node_parent(node);
      return row && isHeaderRow(row) ? QStringLiteral("th") : QStringLiteral("td");
    }
    // An empty tag drops the node's own markup while the walk still writes its children.
    default: return QString();
  }
}

// Written with cmark's iterator rather than by recursion: a reply nested thousands deep cannot
// exhaust the stack.
QString writeNode(cmark_node* root) {
  // cmark's iterator reports a leaf node once, as ENTER, and a container twice, on ENTER and EXIT.
  // The leaf cases below therefore ignore the event, while containers open their tag on enter and
  // close it on exit.
  QString html;
  cmark_iter* iter = cmark_iter_new(root);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter);
    const NodeKind kind = kindOf(node);
    const bool enter = event == CMARK_EVENT_ENTER;
    switch (kind) {
      case NodeKind::Document: break;
      case NodeKind::Text:
      case NodeKind::HtmlInline:
      case NodeKind::HtmlBlock:
        // Raw HTML is text like any other.
        html += replyHtmlEscape(literalOf(node));
        break;
      // A soft break stays a newline in the HTML, which the browser shows as a space.
      case NodeKind::SoftBreak: html += QLatin1Char('\n'); break;
      case NodeKind::LineBreak: html += QLatin1String("<br>"); break;
      case NodeKind::ThematicBreak: html += QLatin1String("<hr>"); break;
      case NodeKind::Code:
        html += QLatin1String("<code>") + replyHtmlEscape(literalOf(node)) + QLatin1String("</code>");
        break;
      case NodeKind::CodeBlock:
        html += QLatin1String("<pre><code>") + replyHtmlEscape(literalOf(node)) + QLatin1String("</code></pre>");
        break;
      case NodeKind::Image: {
        // The alternative text only; the walk skips the image's children.
        if (!enter) break;
        html += replyHtmlEscape(markdown::plainTextOf(node));
        // Resetting to the image's EXIT makes the next step leave the image, so its children are
        // not written a second time after the plain text above.
        cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
        break;
      }
      case NodeKind::Link: {
        // The address is checked on both enter and exit and gives the same answer each time, so
        // opening and closing tags always pair up.
        const std::optional<QString> href = pageLink(cmark_node_get_url(node));
        if (href) html += enter ? QStringLiteral("<a href=\"%1\">").arg(replyHtmlEscape(*href)) : QStringLiteral("</a>");
        break;
      }
      case NodeKind::TableRow: {
        // The header row in a head, the body rows in one body.
        const bool header = isHeaderRow(node);
        // Example: header, r1, r2 gives
        // <thead><tr>…</tr></thead><tbody><tr>…</tr><tr>…</tr></tbody>. The body opens on the
        // first row after the header, or on the first row when there is no header, and closes on
        // the row with no next sibling. A table with only a header gets no tbody.
        cmark_node* previous = cmark_node_previous(node);
        cmark_node* next = cmark_node_next(node);
        if (enter) {
          if (header) html += QLatin1String("<thead>");
          else if (!previous || isHeaderRow(previous)) html += QLatin1String("<tbody>");
          html += QLatin1String("<tr>");
        } else {
          html += QLatin1String("</tr>");
          if (header) html += QLatin1String("</thead>");
          else if (!next) html += QLatin1String("</tbody>");
        }
        break;
      }
      default: {
        const QString tag = tagOf(node);
        if (tag.isEmpty()) break;
        if (!enter) {
          html += QLatin1String("</") + tag + QLatin1Char('>');
        } else if (kind == NodeKind::List && tag == QLatin1String("ol") && cmark_node_get_list_start(node) != 1) {
          html += QStringLiteral("<ol start=\"%1\">").arg(cmark_node_get_list_start(node));
        } else {
          html += QLatin1Char('<') + tag + QLatin1Char('>');
        }
      }
    }
  }
  cmark_iter_free(iter);
  return html;
}

}  // namespace

// The NodePtr keeps the parsed tree alive for the whole walk and releases it on return.
QString replyBodyHtml(const QString& text) {
  const markdown::NodePtr document = markdown::parseMarkdown(text.toUtf8());
  return writeNode(document.get());
}

QString replyPreviewHtml(const QString& text, const ReplyPageLook& look) {
  // User messages skip markdown: the escaped text in a pre-wrap paragraph keeps spaces and line
  // breaks exactly as typed.
  const QString body = look.user
                           ? QStringLiteral("<p style=\"white-space:pre-wrap\">") + replyHtmlEscape(text) + QStringLiteral("</p>")
                           : replyBodyHtml(text);
  const QString color = look.textColor.value_or(look.dark ? QStringLiteral("#eee") : QStringLiteral("#1a1a1a"));
  QString style;
  // Colours come only from the look; color-scheme keeps the browser's dark-scheme defaults out of
  // the page.
  style += QStringLiteral(":root{color-scheme:only light}");
  style += QStringLiteral(
               "body{margin:0;background:%1;color:%2;font:400 %3px/1.786 \"PingFang SC\",-apple-system,"
               "BlinkMacSystemFont,\"Segoe UI\",\"Helvetica Neue\",Arial,sans-serif;overflow-wrap:anywhere}")
               .arg(look.background.value_or(QStringLiteral("transparent")), color, shortestNumberText(look.fontSize));
  style += QStringLiteral("p,ul,ol,blockquote,pre,table{margin:0 0 12px}");
  style += QStringLiteral("h1,h2,h3,h4,h5,h6{line-height:1.4;margin:12px 0 6px}");
  style += QStringLiteral("strong,h1,h2,h3,h4,h5,h6{font-weight:600}");
  style += QStringLiteral("a{color:%1;font-weight:600}").arg(look.dark ? QStringLiteral("#8ab4ff") : QStringLiteral("#245cba"));
  style += QStringLiteral("code,pre{font-family:ui-monospace,SFMono-Regular,Menlo,Monaco,Consolas,monospace}");
  style += QStringLiteral("pre{white-space:pre-wrap}");
  style += QStringLiteral("table{border-collapse:collapse}td,th{border:1px solid #8886;padding:4px 8px}");
  style += QStringLiteral("::selection{background:#a9ceff;color:#111}");
  // Without scroll bars, with the body as its own formatting context so child margins stay inside
  // it, and with the outer margins of the first and last child removed, the body's edges sit at
  // its content.
  style += QStringLiteral("html{overflow:hidden}");
  style += QStringLiteral("body{display:flow-root}");
  style += QStringLiteral("body>:first-child{margin-top:0}body>:last-child{margin-bottom:0}");
  // The policy loads nothing and runs no script: default-src 'none' covers every fetch and script,
  // and style-src 'unsafe-inline' admits only the style block written here.
  return QStringLiteral(
             "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
             "base-uri 'none'; form-action 'none'\"><style>") +
         style + QStringLiteral("</style></head><body>") + body + QStringLiteral("</body></html>");
}

}  // namespace halvex
