#pragma once

// The look of reply markdown, derived once per chat font and theme (the views keep one and
// rebuild it only when either changes), and the shared state the block builders read.

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "app/core/theme/app_theme.h"

struct cmark_node;
class QWidget;

namespace halvex {

// The accent of reply links: light blue on dark themes, a deeper blue otherwise.
QColor replyAccent(bool dark);

namespace markdown {

struct MarkdownStyle {
  QFont body;
  QColor text;
  double bodyPixels = 15;   // the body size in logical pixels
  double lineHeight = 1.65; // multiple of the body size
  double textScale = 1.0;
  QFont headings[3];        // h1, h2, h3..h6
  QFont inlineCode;
  QFont codeBlock;          // size 13, line height 1.55
  QFont codeLanguage;
  QColor accent;
  QColor codeSurface;       // the highest surface container
  QColor onSurface, onSurfaceVariant, outlineVariant, primary;
  int blockSpacing = 12;
  int listIndent = 20;
  bool touch = false;

  static MarkdownStyle make(const QFont& chatFont, const QColor& text, const AppTheme& theme,
                            double lineHeight);
  // True when every drawn attribute is the same, so built blocks can stay.
  bool looksLike(const MarkdownStyle& other) const;
  // The code families named for PLATFORM, in order of preference.
  static QStringList codeFamilies(TargetPlatform platform);
  // Those in effect here: "monospace" as the system's fixed-pitch face, which leads unless an
  // installed fixed-pitch face of the chain comes before it.
  static QStringList resolvedCodeFamilies(TargetPlatform platform);
};

// Where the blocks send what the user does with links. Owned by the view, it outlives them.
struct RenderContext {
  MarkdownStyle style;
  QString activity;
  bool fileLinksEnabled = false;
  std::function<bool(const QUrl&)> linkTest;  // when set, only addresses it accepts are links
  std::function<void(const QString&)> openWebLink;
  std::function<void(const QString&)> openFileLink;
  std::function<void(const QString&, const QPoint&)> webLinkMenu;
  std::function<void(const QString&, const QPoint&)> fileLinkMenu;
  // Tables get the hover toolbar; ADD_TABLE (none: its button is disabled) takes a table's source.
  bool tableActions = false;
  std::function<void(const QString&)> addTable;
  // The source lines of a node of the parse being built (set while a view builds).
  std::function<QString(cmark_node*)> nodeSource;
  // For an image's address or a link's target: the view of the generated picture it names, a
  // null view when that picture shows elsewhere in the message, or none for any other address.
  std::function<std::optional<QWidget*>(const QString& address)> generatedImage;
};

}  // namespace markdown
}  // namespace halvex
