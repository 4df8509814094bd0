/*
 * Builds the body section of a message. rebuildBody picks one of four forms: a skill result view,
 * a waiting label while a skill result arrives, a user bubble, or a reply transcript. The
 * transcript is a list of wanted parts (text runs between trace parts), compared in order with the
 * built BodyParts in Sections. Matching text is updated in place, matching shell transcripts
 * follow their growing output, and the first mismatch drops every later part before building anew.
 * Parts go into hidden blocks of twelve that are shown in one step, and work past the time budget
 * continues on a zero timer while bodyPending is set. Trace sections keep their open state across
 * rebuilds through sectionState, and rebuildCards re-parents the row's prepared cards without
 * deleting them.
 */
#include "app/features/chat/message/chat_message.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "app/core/api/douyin_domain.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/reply/reply_preview_html.h"
#include "app/features/chat/reply/reply_text_part.h"
#include "app/features/chat/reply/reply_views.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_message_sections.h"
#include "app/features/chat/message/chat_message_trace.h"
#include "app/features/chat/message/file_link_menu.h"
#include "app/features/chat/message/natural_height_column.h"
#include "app/features/chat/message/url_link_menu.h"
#include "app/features/chat/message/skill_result_views.h"
#include "app/features/media/skill_video.h"

// The body of a message: a user's bubble, or a reply's text in runs between the items of its
// working trace; below it the cards the row prepared.

namespace halvex {

using message_parts::plainLabel;
using message_sections::box;
using message_sections::boxLayout;
using message_sections::clearLayout;

namespace {

// A user message's text at its natural width: the longest line decides, so a short message gets a
// short bubble.
class BubbleText : public QLabel {
 public:
  // The text is plain, word-wrapped and selectable with the mouse, and its colour comes through
  // the palette.
  explicit BubbleText(const QFont& font, const QColor& color, QWidget* parent = nullptr) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    setPalette(colours);
  }
  // The width is the widest line's horizontal advance plus the side margins plus 2, and the height
  // is heightForWidth at that width. For example, lines of 120 and 80 pixels with zero margins
  // give a width of 122.
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QString& line : text().split(QLatin1Char('\n'))) width = std::max(width, metrics.horizontalAdvance(line));
    const QMargins margins = contentsMargins();
    const int total = width + margins.left() + margins.right() + 2;
    return QSize(total, heightForWidth(total));
  }
};

// A user message's bubble: corners of 20 on the surface-container-highest colour, padded 14 across
// and 7 down, around the text natively or, where replies show in pages, in a page of its own (the
// native text its fallback, and what the search marks in).
class UserBubble : public QWidget {
 public:
  UserBubble(const QFont& font, const QColor& color, QWidget* parent) : QWidget(parent), font_(font), color_(color) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(14, 7, 14, 7);
    column_->setSpacing(0);
  }

  // Rebuilds when there is no text yet, when it switches between paged and native, or when the
  // page setup differs; otherwise it only updates the text in place.
  void setText(const QString& text, const std::optional<ReplyTextPart::PageSetup>& page) {
    const bool paged = page.has_value();
    if (!text_ || paged != static_cast<bool>(page_) || (page_ && !(setup_ == *page))) rebuild(text, page);
    // After the rebuild check, page_ is set only when PAGE has a value, so dereferencing page here
    // has a value behind it.
    if (page_) page_->setCopyShortcutEnabled(page->options.copyShortcutEnabled);
    // Equal text stops here: no new HTML and no geometry update.
    if (text_->text() == text) return;
    text_->setText(text);
    if (page_) page_->setHtml(replyPreviewHtml(text, page->look));
    updateGeometry();
  }
  InlineReplyWebText* page() const { return page_; }

 protected:
  // Draws only the filled rounded shape with a radius of 20 in surface-container-highest, with no
  // border; the children draw on top.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 20, 20);
    painter.fillPath(shape, AppTheme::of(this).colorScheme.surfaceContainerHighest());
  }

 private:
  // Empties the column with hide and deleteLater. The native text is made without a parent: in a
  // page it becomes the page's fallback and is not added to the column, and otherwise it is
  // parented to the bubble and laid out.
  void rebuild(const QString& text, const std::optional<ReplyTextPart::PageSetup>& page) {
    while (QLayoutItem* item = column_->takeAt(0)) {
      if (QWidget* widget = item->widget()) {
        widget->hide();
        widget->deleteLater();
      }
      delete item;
    }
    text_ = new BubbleText(font_, color_);
    text_->setText(text);
    if (page) {
      setup_ = *page;
      page_ = new InlineReplyWebText(replyPreviewHtml(text, page->look), text_, page->options, this);
      // The page reports shape changes, so the bubble asks its layout to measure it again.
      connect(page_, &InlineReplyWebText::shapeChanged, this, [this] { updateGeometry(); });
      column_->addWidget(page_);
    } else {
      page_ = nullptr;
      text_->setParent(this);
      column_->addWidget(text_);
    }
    updateGeometry();
  }

  QFont font_;
  QColor color_;
  QVBoxLayout* column_;
  ReplyTextPart::PageSetup setup_;
  QPointer<BubbleText> text_;
  QPointer<InlineReplyWebText> page_;
};

}  // namespace

TextStyle ChatMessage::bodyStyle() const {
  const AppTheme& theme = AppTheme::of(this);
  TextStyle style = HalvexStyle::chatBodyStyle(this, inputs_.chatStyle);
  // User text and any dark theme use on-surface. Light-theme replies use a fixed colour that
  // differs between Windows or touch and the other platforms.
  if (inputs_.isUser || theme.isDark()) {
    style.color = theme.colorScheme.onSurface();
  } else {
    const bool compact = derived_.windows || derived_.touch;
    style.color = QColor::fromRgba(compact ? 0xFF1A1A1A : 0xFF191919);
  }
  return style;
}

std::optional<ReplyTextPart::PageSetup> ChatMessage::replyPageSetup(const TextStyle& style) const {
  // No page setup (native text) when pages are disabled or on touch. A user message takes the
  // bubble's colours, and a reply takes the pane colour when one is given.
  if (!replyPagesEnabled() || derived_.touch) return std::nullopt;
  const AppTheme& theme = AppTheme::of(this);
  ReplyTextPart::PageSetup setup;
  if (inputs_.isUser) {
    // The page stands in the bubble: the bubble's colour behind the text, in the text's colour.
    setup.look.user = true;
    setup.options.user = true;
    setup.look.background = theme.colorScheme.surfaceContainerHighest().name(QColor::HexRgb).toLower();
    setup.look.textColor = style.color.value_or(theme.colorScheme.onSurface()).name(QColor::HexRgb).toLower();
  } else if (inputs_.paneColor) {
    setup.look.background = inputs_.paneColor->name(QColor::HexRgb).toLower();
  }
  setup.look.dark = theme.isDark();
  // The font size is the style size, or 15, times the theme's text scale: 15 at a scale of 1.2
  // gives 18.
  setup.look.fontSize = style.size.value_or(15) * theme.textScale;
  setup.options.copyShortcutEnabled = inputs_.copyShortcut;
  // The selection is held through a QPointer, so the show and hide hooks do nothing once it is
  // gone.
  QPointer<ReplySelection> selection = sections_->selection;
  ChatMessageDelegate* delegate = &this->delegate();
  // The search hook is set only when SearchSelection is allowed at the time the setup is built.
  if (inputs_.can(ChatMessageAction::SearchSelection)) {
    setup.options.onSearchSelection = [delegate](const QString& text) { delegate->searchSelection(text); };
  }
  setup.options.onShowSelection = [selection](const QString& text, const QRect& global) {
    if (selection) selection->showSelection(text, global);
  };
  setup.options.onHideSelection = [selection] {
    if (selection) selection->hideActions();
  };
  return setup;
}

// Checked in order: a video result (its card, plus any details as selectable text), a profile, a
// diagnosis report, and finally the plain text, which is empty when the result has none.
QWidget* ChatMessage::skillResultView(const SkillResult& result, const TextStyle& style, const QFont& font,
                                      const QColor& color, QWidget* parent) {
  if (const std::optional<SkillVideo> video = SkillVideo::fromResult(result.data)) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("skillVideoResult"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new SkillVideoCard(*video, box));
    if (!result.details.isEmpty()) {
      QLabel* details = plainLabel(result.details, font, color, true, box);
      details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      column->addWidget(details);
    }
    return box;
  }
  if (result.profile) return new SkillProfileView(*result.profile, parent);
  if (const std::optional<DiagnosisReport> report = result.diagnosis()) {
    QPointer<ChatMessage> self(this);
    // Makes each table of the diagnosis as a markdown view; adding a table is offered only while
    // AddTable is allowed, and that is checked again on use.
    auto workTable = [self, font, color](const QString& markdown, QWidget* tableParent) -> QWidget* {
      auto* view = new ReplyMarkdownView(tableParent);
      view->setChatFont(font, color);
      std::function<void(const QString&)> addTable;
      if (self && self->inputs_.can(ChatMessageAction::AddTable)) {
        addTable = [self](const QString& table) {
          if (!self || !self->inputs_.can(ChatMessageAction::AddTable)) return;
          const ChatMessageInputs inputs = self->inputs_;
          self->delegate().addTable(inputs, table);
        };
      }
      view->setTableActions(std::move(addTable));
      // The works link only into the Douyin web site; a tap opens the address through the
      // message's link action, and every other link reads as plain text.
      view->setLinkTest([](const QUrl& address) {
        return address.scheme() == QLatin1String("https") && isDouyinHost(address.host());
      });
      connect(view, &ReplyMarkdownView::linkActivated, view, [self](const QString& address) {
        if (!self || !self->inputs_.can(ChatMessageAction::FileLink)) return;
        const ChatMessageInputs inputs = self->inputs_;
        startDetached(self->delegate().openFileLink(inputs, address, FileLinkAction::Open),
                      QStringLiteral("打开诊断报告中的作品"));
      });
      view->setMarkdown(markdown);
      return view;
    };
    return new DiagnosisView(*report, style, std::move(workTable), parent);
  }
  QLabel* text = plainLabel(result.text.value_or(QString()), font, color, true, parent);
  text->setObjectName(QStringLiteral("skillResultText"));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return text;
}

namespace {

// The number of body parts per block: part 25 lands in block 2.
constexpr size_t kPartsPerChunk = 12;
// A long trace is built in turns of the event loop of about this much work each, so that
// opening it or a burst of new steps never holds the screen still; the first parts are always
// built at once, so a short reply is whole as soon as it exists.
constexpr qint64 kBuildBudgetNs = 5'000'000;
// The first 16 parts of a call are built whatever the time, and the budget is checked only after
// that.
constexpr size_t kPartsBuiltAtOnce = 16;

}  // namespace

// Complete means no continuation is pending; the pending flag is set only when the time budget
// stopped a build.
bool ChatMessage::isComplete() const { return !sections_->bodyPending; }

// A text part may hold a native view and a lead fallback view; any one still laying out blocks
// means the body is not whole yet.
bool ChatMessage::isBodyShownWhole() const {
  const Sections& s = *sections_;
  if (s.bodyPending) return false;
  for (const BodyPart& part : s.bodyParts) {
    if (part.markdown == nullptr) continue;
    for (const ReplyMarkdownView* view : {part.markdown->native(), part.markdown->leadFallback()}) {
      if (view != nullptr && view->hasPendingBlocks()) return false;
    }
  }
  return true;
}

// Creates the blocks container on first use with a NaturalHeightColumn. It then appends hidden
// blocks until the wanted one exists: index 30 gives block 2, which creates blocks 0 to 2 when
// none exist.
QWidget* ChatMessage::bodyChunk(size_t index) {
  Sections& s = *sections_;
  const size_t chunk = index / kPartsPerChunk;
  if (!s.blocks) {
    s.blocks = new QWidget(s.body);
    s.blocks->setObjectName(QStringLiteral("chatBodyBlocks"));
    new NaturalHeightColumn(s.blocks);
    boxLayout(s.body)->addWidget(s.blocks);
  }
  while (s.bodyChunks.size() <= chunk) {
    QWidget* block = box(s.blocks, QBoxLayout::TopToBottom, QMargins(), 0);
    block->setObjectName(QStringLiteral("chatBodyBlock"));
    // Filled while hidden and shown once (one layout pass for its parts), by the step that made it.
    block->hide();
    s.hiddenChunks.push_back(block);
    s.blocks->layout()->addWidget(block);
    s.bodyChunks.push_back(block);
  }
  return s.bodyChunks[chunk];
}

// Each dropped part is taken out of its layout before deleteLater, so the layout stops placing it
// right away. Blocks still needed are kept: from 13 gives (13+11)/12 = 2 blocks, and from 0
// removes them all.
void ChatMessage::dropBodyParts(size_t from) {
  Sections& s = *sections_;
  if (from >= s.bodyParts.size()) return;
  for (size_t drop = from; drop < s.bodyParts.size(); ++drop) {
    QWidget* widget = s.bodyParts[drop].widget;
    widget->parentWidget()->layout()->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
  }
  s.bodyParts.resize(from);
  const size_t chunks = (from + kPartsPerChunk - 1) / kPartsPerChunk;
  while (s.bodyChunks.size() > chunks) {
    QWidget* block = s.bodyChunks.back();
    s.blocks->layout()->removeWidget(block);
    block->hide();
    block->deleteLater();
    s.bodyChunks.pop_back();
  }
}

// Null entries are skipped; the list is cleared so that each block is shown once.
void ChatMessage::showNewChunks() {
  Sections& s = *sections_;
  for (QWidget* block : s.hiddenChunks) {
    if (block) block->show();
  }
  s.hiddenChunks.clear();
}

// At most one continuation is queued: an active timer returns at once, and the timeout is
// connected only once through bodyContinuationSet.
void ChatMessage::continueBody() {
  Sections& s = *sections_;
  if (s.bodyContinuation.isActive()) return;
  if (!s.bodyContinuationSet) {
    s.bodyContinuationSet = true;
    // A zero timer, not a posted call: posted calls run back to back in one pass of the event
    // loop, so two turns of building would hold the screen as one; a timer turn lets the paint,
    // the input and the other timers in between.
    s.bodyContinuation.setSingleShot(true);
    s.bodyContinuation.setInterval(0);
    connect(&s.bodyContinuation, &QTimer::timeout, this, [this] {
      // A rebuild in the meantime may have finished the body, so the pending flag is checked again
      // before any work.
      if (!sections_->bodyPending) return;
      rebuildBody();
      rebuildMetaLine();
      updateGeometry();
    });
  }
  s.bodyContinuation.start();
}

void ChatMessage::rebuildBody() {
  Sections& s = *sections_;
  const AppTheme& theme = AppTheme::of(this);
  const TextStyle style = bodyStyle();
  const QFont font = theme.font(style);
  const QColor color = style.color.value_or(theme.colorScheme.onSurface());
  // When the style, the receiving state or a skill result's content changes, the key changes and
  // every built part is cleared; otherwise parts are reused.
  auto styleKey = std::make_tuple(style, derived_.receivingSkillResult,
                                  derived_.skillResult ? inputs_.content : QString());
  QBoxLayout* column = boxLayout(s.body);
  if (s.bodyStyleKey != styleKey) {
    s.bodyStyleKey = styleKey;
    clearLayout(column);
    s.bodyParts.clear();
    s.bodyChunks.clear();
    s.blocks = nullptr;
    s.bodyPending = false;
    s.bubble = nullptr;
    s.receiving = nullptr;
    s.skillView = nullptr;
  }
  s.body->setVisible(derived_.showBody);
  // bodyPending is cleared on every call and set again only if this call runs out of time.
  s.bodyPending = false;
  // A hidden body keeps its built parts, so showing it again can reuse them.
  if (!derived_.showBody) return;

  if (derived_.skillResult) {
    // The skill view is built once per key; since the content is in the key, new content clears
    // and rebuilds it.
    if (!s.skillView) {
      s.skillView = skillResultView(*derived_.skillResult, style, font, color, s.body);
      column->addWidget(s.skillView, 0, Qt::AlignLeft);
    }
    return;
  }

  if (derived_.receivingSkillResult) {
    if (!s.receiving) {
      s.receiving = plainLabel(QStringLiteral("正在接收技能结果…"), font, color, true, s.body);
      column->addWidget(s.receiving);
    }
    return;
  }

  if (inputs_.isUser) {
    // s.bubble is set only here, always to a UserBubble, so the cast matches.
    auto* bubble = static_cast<UserBubble*>(s.bubble);
    if (!bubble) {
      bubble = new UserBubble(font, color, s.body);
      bubble->setObjectName(QStringLiteral("chatUserBubble"));
      s.bubble = bubble;
      column->addWidget(bubble, 0, Qt::AlignRight);
    }
    bubble->setText(inputs_.content, replyPageSetup(style));
    return;
  }

  // The transcript: runs of reply text between the trace parts placed at their offsets. The
  // wanted parts point into the derived values; only new or changed ones are copied.
  struct Wanted {
    bool isText;
    QString text;
    const TracePart* trace;
  };
  // The content is cut at the trace offsets. Content abcdef with one trace part spanning offsets 2
  // to 4 gives the text ab, the trace, then ef. Runs that are only whitespace are skipped, and
  // without trace parts the whole content is one text part, even when empty.
  std::vector<Wanted> wanted;
  if (derived_.traceParts.empty()) {
    wanted.push_back(Wanted{true, inputs_.content, nullptr});
  } else {
    qsizetype position = 0;
    const auto paragraph = [&](qsizetype end) {
      const QString text = inputs_.content.mid(position, end - position);
      if (!text.trimmed().isEmpty()) wanted.push_back(Wanted{true, text, nullptr});
      position = end;
    };
    for (const TracePart& part : derived_.traceParts) {
      paragraph(part.items.front().offset);
      wanted.push_back(Wanted{false, QString(), &part});
      position = part.items.back().offset;
    }
    paragraph(inputs_.content.size());
  }

  QElapsedTimer clock;
  clock.start();
  size_t built = 0;
  size_t index = 0;
  // Wanted parts are compared by position with the built ones; a part that matches does not count
  // toward the build budget.
  for (; index < wanted.size(); ++index) {
    const Wanted& want = wanted[index];
    if (index < s.bodyParts.size()) {
      BodyPart& existing = s.bodyParts[index];
      if (want.isText && existing.isText) {
        // The growing reply: the view keeps its settled blocks and re-parses the tail only.
        if (existing.text != want.text) {
          existing.markdown->setPage(replyPageSetup(style));
          existing.markdown->setText(want.text);
          existing.text = want.text;
        }
        continue;
      }
      // An equal trace stays as it is; updateTranscript returns false for anything that is not a
      // transcript, and the part is kept either way.
      if (!want.isText && !existing.isText && existing.trace == *want.trace) {
        // The running command's output grows while its place stays: its transcript follows.
        updateTranscript(existing, *want.trace);
        continue;
      }
      // A transcript whose live entry grew follows in place, keeping its scroll and open state.
      if (!want.isText && !existing.isText && existing.trace.key == want.trace->key &&
          updateTranscript(existing, *want.trace)) {
        continue;
      }
      // From here on the parts differ: drop the rest and build anew.
      dropBodyParts(index);
    }
    // A block is full: showing it is part of this step's work.
    if (index % kPartsPerChunk == 0) showNewChunks();
    // When time runs out, the parts built so far stay and bodyPending is set. The timer call
    // rebuilds the list, skips the matching prefix and builds on from here.
    if (built >= kPartsBuiltAtOnce && clock.nsecsElapsed() >= kBuildBudgetNs) {
      s.bodyPending = true;
      continueBody();
      return;
    }
    ++built;
    QWidget* chunk = bodyChunk(index);
    BodyPart part;
    part.isText = want.isText;
    if (want.isText) {
      part.text = want.text;
      QPointer<ChatMessage> self(this);
      // The factory for the native markdown view, which ReplyTextPart calls when it needs one. If
      // the message is already gone, it returns a bare view. Otherwise it wires the font, the
      // activity, file links, generated thumbnails, table actions (not on touch) and the link
      // menus, each checking its action again when used.
      const auto makeNative = [self, font, color](QWidget* parent) {
        auto* view = new ReplyMarkdownView(parent);
        if (!self) return view;
        view->setChatFont(font, color);
        view->setActivity(self->inputs_.activity);
        view->setFileLinksEnabled(self->inputs_.can(ChatMessageAction::FileLink));
        view->setGeneratedImages([self](const QString& address) { return self ? self->generatedThumbnail(address) : std::nullopt; });
        if (!self->derived_.touch) {
          std::function<void(const QString&)> addTable;
          if (self->inputs_.can(ChatMessageAction::AddTable)) {
            addTable = [self](const QString& table) {
              if (!self || !self->inputs_.can(ChatMessageAction::AddTable)) return;
              const ChatMessageInputs inputs = self->inputs_;
              self->delegate().addTable(inputs, table);
            };
          }
          view->setTableActions(std::move(addTable));
        }
        connect(view, &ReplyMarkdownView::fileLinkActivated, self, [self](const QString& target) {
          if (!self || !self->inputs_.can(ChatMessageAction::FileLink)) return;
          const ChatMessageInputs inputs = self->inputs_;
          startDetached(self->delegate().openFileLink(inputs, target, FileLinkAction::Open),
                        QStringLiteral("打开回复中的文件"));
        });
        // The meta line waits for the whole text.
        connect(view, &ReplyMarkdownView::blocksCompleted, self, [self] {
          if (!self) return;
          self->rebuildMetaLine();
          self->updateGeometry();
        });
        // The link menus: each reports its choice to the same actions a click takes.
        connect(view, &ReplyMarkdownView::fileMenuRequested, self, [self, view](const QString& target, const QPoint& at) {
          if (!self || !self->inputs_.can(ChatMessageAction::FileLink)) return;
          openFileLinkMenu(view, at, target, [self](const QString& path, FileLinkAction action) {
            if (!self || !self->inputs_.can(ChatMessageAction::FileLink)) return;
            const ChatMessageInputs inputs = self->inputs_;
            startDetached(self->delegate().openFileLink(inputs, path, action), QStringLiteral("回复中文件链接的操作"));
          });
        });
        connect(view, &ReplyMarkdownView::urlMenuRequested, self, [self, view](const QString& url, const QPoint& at) {
          if (!self || !self->inputs_.can(ChatMessageAction::UrlAction)) return;
          openUrlLinkMenu(view, at, url, [self](const QString& address, UrlLinkAction action) {
            if (!self || !self->inputs_.can(ChatMessageAction::UrlAction)) return;
            const ChatMessageInputs inputs = self->inputs_;
            self->delegate().urlAction(inputs, address, action);
          });
        });
        return view;
      };
      // The text part gets the page setup first, then the text; with no page setup it stays
      // native.
      auto* view = new ReplyTextPart(makeNative, chunk);
      view->setPage(replyPageSetup(style));
      view->setText(part.text);
      part.widget = view;
      part.markdown = view;
    } else {
      part.trace = *want.trace;
      part.widget = tracePartView(part.trace, chunk);
    }
    boxLayout(chunk)->addWidget(part.widget);
    s.bodyParts.push_back(std::move(part));
  }
  // Drops parts beyond the wanted list (for example, when the reply got shorter) and shows the
  // blocks this call made.
  dropBodyParts(index);
  showNewChunks();
}

// Returns the stored open state for the key, or expandedAtFirst the first time. The callback
// records each change, so a view rebuilt with the same key opens as the user left it.
SectionState ChatMessage::sectionState(const QString& key, bool expandedAtFirst) {
  SectionState state;
  auto found = expandedSections_.find(key);
  state.expanded = found != expandedSections_.end() ? found->second : expandedAtFirst;
  QPointer<ChatMessage> self(this);
  state.onExpanded = [self, key](bool expanded) {
    if (self) self->expandedSections_[key] = expanded;
  };
  return state;
}

namespace {

// Returns nullopt unless the map is an object whose field is an integer.
std::optional<qint64> integerOf(const Json& map, const char* name) {
  if (!map.is_object()) return std::nullopt;
  auto found = map.find(name);
  if (found == map.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<qint64>();
}

bool isTranscript(const TraceItem& item) {
  return item.kind == TraceItemKind::ShellTranscript || item.kind == TraceItemKind::CommandRow;
}

// Collects the shell entries named by the part's items in order, skipping negative or out-of-range
// indexes.
std::vector<ShellEntry> transcriptEntries(const TracePart& part, const std::vector<ShellEntry>& entries) {
  std::vector<ShellEntry> shown;
  for (const TraceItem& item : part.items) {
    if (item.shellIndex >= 0 && item.shellIndex < static_cast<int>(entries.size())) {
      shown.push_back(entries[static_cast<size_t>(item.shellIndex)]);
    }
  }
  return shown;
}

}  // namespace

// Updates in place only when the widget is a transcript view, the item counts match, the first
// item is a transcript, and every item keeps its shell index and step. It returns false when no
// entries remain; storing the new trace makes the next comparison use it.
bool ChatMessage::updateTranscript(BodyPart& existing, const TracePart& part) {
  auto* view = dynamic_cast<ShellTranscriptView*>(existing.widget);
  if (!view || part.items.size() != existing.trace.items.size() || !isTranscript(part.items.front())) return false;
  for (size_t index = 0; index < part.items.size(); ++index) {
    if (part.items[index].shellIndex != existing.trace.items[index].shellIndex ||
        part.items[index].step != existing.trace.items[index].step) {
      return false;
    }
  }
  std::vector<ShellEntry> entries = transcriptEntries(part, derived_.shellEntries);
  if (entries.empty()) return false;
  view->setEntries(std::move(entries));
  existing.trace = part;
  return true;
}

// A transcript item with entries becomes a transcript view, expanded while its last command runs;
// without entries it falls through to the web search check and then to a plain trace row.
QWidget* ChatMessage::traceItemView(const TraceItem& item, QWidget* parent) {
  QPointer<ChatMessage> self(this);
  if (isTranscript(item)) {
    TracePart single;
    single.items = {item};
    std::vector<ShellEntry> entries = transcriptEntries(single, derived_.shellEntries);
    if (!entries.empty()) {
      // A running command shows its output as it comes; a finished one opens on a click.
      const bool running = entries.back().running;
      return new ShellTranscriptView(integerOf(item.step, "duration_ms"), integerOf(item.step, "attempt"),
                                     item.shellIndex, std::move(entries), inputs_.shellLog,
                                     sectionState(item.key, running), parent);
    }
  }
  if (item.kind == TraceItemKind::WebSearch) {
    const Json& step = item.step;
    // Read pages when the step's operation is read_webpages, and otherwise a search; missing
    // fields fall back to empty values.
    const bool readPages = step.value("operation", Json()) == "read_webpages";
    const QString query = QString::fromStdString(step.value("query", std::string()));
    std::function<void(const QString&)> open;
    if (inputs_.can(ChatMessageAction::FileLink)) {
      open = [self](const QString& address) {
        if (!self || !self->inputs_.can(ChatMessageAction::FileLink)) return;
        const ChatMessageInputs inputs = self->inputs_;
        startDetached(self->delegate().openFileLink(inputs, address, FileLinkAction::Open),
                      QStringLiteral("打开网页来源"));
      };
    }
    UrlLinkHandler onUrlAction;
    if (inputs_.can(ChatMessageAction::UrlAction)) {
      onUrlAction = [self](const QString& address, UrlLinkAction action) {
        if (!self || !self->inputs_.can(ChatMessageAction::UrlAction)) return;
        const ChatMessageInputs inputs = self->inputs_;
        self->delegate().urlAction(inputs, address, action);
      };
    }
    return new WebSearchActivityView(readPages, query, step.value("sources", Json::array()), std::move(open),
                                     sectionState(item.key, true), parent, std::move(onUrlAction));
  }
  TraceRowActions actions;
  // The toggle flips the key in collapsedSteps_ (an erase that removes nothing means it was open),
  // tells the list, and rebuilds the whole message.
  if (item.kind == TraceItemKind::ToolStep && item.hasToggle) {
    const QString id = item.key;
    actions.onToggle = [self, id] {
      if (!self) return;
      if (!self->collapsedSteps_.erase(id)) self->collapsedSteps_.insert(id);
      emit self->detailToggled();
      self->rebuild(false);
    };
  }
  if (inputs_.can(ChatMessageAction::OpenToolDiff)) {
    actions.onOpen = [self](const Json& step) {
      if (!self || !self->inputs_.can(ChatMessageAction::OpenToolDiff)) return;
      const ChatMessageInputs inputs = self->inputs_;
      self->delegate().openToolDiff(inputs, step);
    };
  }
  return traceRow(item, std::move(actions), this, parent);
}

QWidget* ChatMessage::tracePartView(const TracePart& part, QWidget* parent) {
  // Every trace part gets top and bottom margins of 5 on touch and 8 elsewhere.
  const int space = derived_.touch ? 5 : 8;
  QWidget* view = nullptr;
  if (part.kind == TracePartKind::CompletedGroup) {
    QPointer<ChatMessage> self(this);
    // The group builds its rows only when asked, without a parent, and returns nothing once the
    // message is gone; the group starts collapsed.
    auto rows = [self, items = part.items] {
      std::vector<QWidget*> built;
      if (!self) return built;
      for (const TraceItem& item : items) built.push_back(self->traceItemView(item, nullptr));
      return built;
    };
    view = new CompletedToolGroupView(static_cast<int>(part.items.size()), std::move(rows),
                                      sectionState(part.key, false), parent);
  } else if (part.kind == TracePartKind::JoinedShell) {
    // One transcript of the commands, keyed and read as its first; no single duration or attempt.
    std::vector<ShellEntry> entries = transcriptEntries(part, derived_.shellEntries);
    // The joined transcript opens expanded only while its last command runs.
    const bool running = !entries.empty() && entries.back().running;
    view = new ShellTranscriptView(std::nullopt, std::nullopt, part.items.front().shellIndex, std::move(entries),
                                   inputs_.shellLog, sectionState(part.key, running), parent);
  } else {
    view = traceItemView(part.items.front(), parent);
  }
  view->setContentsMargins(0, space, 0, space);
  return view;
}

void ChatMessage::rebuildCards() {
  Sections& s = *sections_;
  // Equal cards stop here, so the row can hand over the same cards every frame at no cost.
  if (s.cardsKey == cards_) return;
  s.cardsKey = cards_;
  QWidget* const shown[] = {cards_.fileChanges.data(), cards_.generatedMedia.data(), cards_.failure.data()};
  QBoxLayout* column = boxLayout(s.cards);
  // The prepared parts belong to the row; take them out without deleting them.
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Old cards that are no longer listed are hidden but not deleted, because the row owns them.
      if (std::find(std::begin(shown), std::end(shown), widget) == std::end(shown)) widget->hide();
    }
    delete item;
  }
  bool any = false;
  for (QWidget* card : shown) {
    if (!card) continue;
    // Each card present is moved under the cards section and shown; the section is hidden when
    // none is present.
    card->setParent(s.cards);
    column->addWidget(card);
    card->show();
    any = true;
  }
  s.cards->setVisible(any);
}

}  // namespace halvex
