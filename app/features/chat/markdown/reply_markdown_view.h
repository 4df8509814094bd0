#pragma once

// ReplyMarkdownView: a reply's (or a user message's) text rendered natively as GitHub-flavoured
// markdown. Service text never reaches Qt's rich-text or HTML parsers: the blocks are built from
// the parsed tree with plain-text inserts, raw HTML shows as literal text, and only web, mail and
// file links that pass the link rules can be activated.
//
// setMarkdown is called on every frame while a reply streams in, so the view keeps the widgets
// of the leading top-level blocks that cannot change any more and re-parses only the tail.

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct cmark_node;

namespace halvex {

namespace markdown {
class BlockWidget;
struct RenderContext;
}  // namespace markdown

class ReplyMarkdownView : public QWidget {
  Q_OBJECT

 public:
  explicit ReplyMarkdownView(QWidget* parent = nullptr);
  ~ReplyMarkdownView() override;

  void setMarkdown(const QString& markdown);
  QString markdown() const { return markdown_; }

  // The chat style's font and colour; the headings, code and quotes are derived from them.
  void setChatFont(const QFont& font, const QColor& text);

  // The reply's activity lines (one per line): inline code and links that name a path the
  // reply's own work created, edited or read become file and folder labels.
  void setActivity(const QString& activity);
  // With file links on (the message handles them), a non-web link target is a file label too.
  void setFileLinksEnabled(bool enabled);
  // Tables get the hover toolbar (add to the conversation, enlarge, download); without
  // ON_ADD_TABLE its first button is disabled. Set before the first setMarkdown.
  void setTableActions(std::function<void(const QString&)> onAddTable);
  // Restricts links to the addresses TEST accepts (a diagnosis report links only to its own
  // site); every other link shows as plain text. Set before the first setMarkdown.
  void setLinkTest(std::function<bool(const QUrl&)> test);
  // Images and links that name a generated picture show BUILDER's view of it in their place, on
  // a line of its own (a null view: nothing, the picture shows elsewhere); none keeps them as
  // text. Set before the first setMarkdown.
  void setGeneratedImages(std::function<std::optional<QWidget*>(const QString& address)> builder);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The top-level block widgets built so far, in order (tests, selection).
  std::vector<QWidget*> blockWidgets() const;
  // A long text is shown a screen at a time: the blocks that fill the first screen at once, the
  // rest in later event-loop turns of a few milliseconds each, so opening a long reply never
  // holds the UI thread up. The height grows as they come in.
  bool hasPendingBlocks() const;
  // Builds every block still waiting, now (for what needs the whole text on screen).
  void buildPendingBlocks();
  // How many top-level blocks the last setMarkdown re-parsed and rebuilt.
  int lastRebuiltBlockCount() const { return lastRebuilt_; }

 signals:
  // A tap on a web link (http, https) or a mail link. Without a receiver, they go to
  // fileLinkActivated when file links are on (the message's link action opens web addresses
  // too), else the view opens them in the external browser itself.
  void linkActivated(const QString& href);
  // A tap on a file or folder label (TARGET ends in "/" for a folder), or on a web link as above.
  void fileLinkActivated(const QString& target);
  // A secondary click on a web link or a file label, for the message's link menus.
  void urlMenuRequested(const QString& url, const QPoint& globalPosition);
  void fileMenuRequested(const QString& target, const QPoint& globalPosition);
  // The blocks that waited to be built are all built: the text is shown whole.
  void blocksCompleted();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Block;
  struct ParsedText;
  // One turn's time for the blocks still waiting: a sixth of a frame, so the layout and paint of
  // a long reply's screen (about 3 ms), which often run in the same pass of the event loop, still
  // leave the pass under half a frame.
  static constexpr qint64 kTurnBudgetNs = 2'500'000;
  // Lines of code, rows or items of one block per turn at most: a line of code costs little to
  // add but about as much as a row to measure.
  static constexpr int kPartsPerTurn = 150;
  void rebuildAll();
  QString sourceOf(cmark_node* node, int tailLine) const;
  int firstScreenLines() const;
  // Builds the next waiting block, or more of the one built in part, as far as MORE agrees;
  // false when nothing waits.
  bool buildSomeMore(const std::function<bool(int)>& more);
  void buildPendingTurn();
  bool restyle();  // true when the look changed
  void layoutBlocks(int fromIndex);
  void render(const QString& normalized, bool whole);
  void removeWidget(QWidget* widget);

  QString markdown_;
  QString normalized_;  // markdown_ with every line ending turned into a line feed
  QFont chatFont_;
  QColor chatColor_;
  bool hasChatFont_ = false;
  mutable int cachedTotalWidth_ = -1;
  mutable int cachedTotalHeight_ = 0;
  mutable int askedWidth_ = -1;  // the width of the last heightForWidth
  std::vector<int> lineStarts_;  // offset of every line of markdown_ (after line-ending cleanup)
  std::vector<std::unique_ptr<Block>> blocks_;
  size_t builtCount_ = 0;  // blocks_ before this index have their widgets; the rest wait
  QTimer buildTimer_;
  std::unique_ptr<markdown::RenderContext> context_;
  int lastRebuilt_ = 0;
  int laidOutWidth_ = -1;
};

}  // namespace halvex
