/*
 * Shows read-only code whose colours are computed off the GUI thread. The constructor unifies line
 * ends, sets the text in a document laid out by StrutLayout, adds a NumberArea in the left
 * viewport margin and, when a language is given and the text fits kHighlightLimit, runs
 * highlightCode through QtConcurrent. highlightCode splits the text into lines for the
 * process-wide Engine, which feeds them to source-highlight one after another and collects each
 * coloured element as a per-line CodeToken. When the worker finishes, a Colours highlighter
 * attached to the document formats each block from its line's tokens. paintNumbers reads the same
 * block rectangles StrutLayout sets, so each number sits level with its line.
 */
#include "app/features/browser/source_code_view.h"

#include <QFile>
#include <QFutureWatcher>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

#include "app/core/theme/app_theme.h"

namespace halvex::browser {

namespace {

// The code view's languages, in the order of its file-name table.
const char* const kLanguages[] = {"csharp", "xml",  "javascript", "typescript", "python", "rust",  "kotlin",
                                  "bash",   "powershell", "yaml", "cpp", "ruby", "css", "scss", "ini",
                                  "dart",   "java", "c", "go", "php", "swift", "sql", "json"};

// The token classes that get a colour; every other element stays in the text colour.
const char* const kColouredKinds[] = {"keyword", "type",   "usertype", "classname", "string", "regexp",
                                      "specialchar", "comment", "number", "preproc", "function", "variable",
                                      "label", "property", "value", "todo", "attribute", "selector"};

// The highlighter: every offered language of the table loaded once per process, used by one
// highlight at a time.
class Engine {
 public:
  // A function-local static: the language definitions are loaded once, on first use, and C++ makes
  // that first construction thread-safe.
  static Engine& instance() {
    static Engine engine;
    return engine;
  }

  // Reads states_ without the lock; only the constructor writes it.
  bool offers(const std::string& language) const { return states_.count(language) > 0; }

  CodeTokens highlight(const QStringList& lines, const std::string& language) {
    // Serialises highlights from different worker threads over the one shared set of definitions.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto state = states_.find(language);
    if (state == states_.end()) return {};
    CodeTokens result(lines.size());
    // The formatters write through this pointer; the loop re-aims it at each line's list before
    // highlighting that line.
    std::vector<CodeToken>* current = &result[0];
    std::string line;
    struct Collect : srchilite::Formatter {
      Collect(std::string kind, std::vector<CodeToken>** into, const std::string* line)
          : kind(std::move(kind)), into(into), line(line) {}
      void format(const std::string& text, const srchilite::FormatterParams* params) override {
        // Elements without a position or text are dropped.
        if (!params || params->start < 0 || text.empty()) return;
        // Offsets come in bytes of the UTF-8 line; the view counts UTF-16 units.
        const QString before = QString::fromUtf8(line->data(), params->start);
        const QString token = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        // In "é = 1" the "1" starts at byte 5, but the four characters before it are 4 UTF-16
        // units, so the token starts at 4.
        const int start = static_cast<int>(before.size());
        const int length = static_cast<int>(token.size());
        std::vector<CodeToken>& runs = **into;
        // A run the highlighter hands over in pieces (a comment's mark and its text) is one token.
        if (!runs.empty() && runs.back().kind == QLatin1String(kind.c_str()) &&
            runs.back().start + runs.back().length == start) {
          // A "//" at 0 with length 2 followed by " note" at 2 becomes one comment run at 0 with
          // length 7.
          runs.back().length += length;
        } else {
          runs.push_back({start, length, QString::fromStdString(kind)});
        }
      }
      std::string kind;
      std::vector<CodeToken>** into;
      const std::string* line;
    };
    struct Ignore : srchilite::Formatter {
      void format(const std::string&, const srchilite::FormatterParams*) override {}
    };
    // Elements not in kColouredKinds fall to this default formatter and leave no token.
    srchilite::FormatterManager formatters(srchilite::FormatterPtr(new Ignore()));
    for (const char* kind : kColouredKinds) {
      // All formatters share the line pointer and the text buffer, so one set serves every line of
      // the call.
      formatters.addFormatter(kind, srchilite::FormatterPtr(new Collect(kind, &current, &line)));
    }
    // A fresh highlighter per call starts at the language's first state and keeps its state from
    // one line to the next, so a construct spanning lines is coloured throughout.
    srchilite::SourceHighlighter highlighter(state->second);
    highlighter.setFormatterManager(&formatters);
    srchilite::FormatterParams params;
    highlighter.setFormatterParams(&params);
    try {
      for (qsizetype index = 0; index < lines.size(); ++index) {
        current = &result[index];
        // toStdString yields UTF-8, the encoding the offsets in format() are counted in.
        line = lines[index].toStdString();
        // Offsets restart at each line.
        params.start = 0;
        highlighter.highlightParagraph(line);
      }
    } catch (const std::exception&) {
      // Any library failure discards every line's tokens; the view then stays uncoloured.
      return {};
    }
    return result;
  }

 private:
  Engine() : manager_(new srchilite::RegexRuleFactory()) {
    const std::string dataDir = srchilite::Settings::retrieveDataDir();
    srchilite::LangMap map(dataDir, "lang.map");
    try {
      // A missing or unreadable lang.map is ignored; the file-name fallback below still applies.
      map.open();
    } catch (const std::exception&) {
    }
    for (const char* language : kLanguages) {
      std::string file;
      try {
        file = map.getFileName(language);
      } catch (const std::exception&) {
      }
      // A language lang.map does not name is offered when a definition file carries its name.
      if (file.empty() && QFile::exists(QString::fromStdString(dataDir + "/" + language + ".lang"))) {
        file = std::string(language) + ".lang";
      }
      if (file.empty()) continue;
      try {
        // Parses the definition file once for the process.
        states_[language] = manager_.getHighlightState(dataDir, file);
      } catch (...) {
        // Left out: the view shows such a file uncoloured.
      }
    }
  }

  srchilite::LangDefManager manager_;
  std::map<std::string, srchilite::HighlightStatePtr> states_;
  std::mutex mutex_;
};

// Token kind to colour; a kind absent from the map keeps the text colour.
struct Palette {
  std::map<QString, QColor> colours;
};

// The widely published GitHub and GitHub Dark colours of each token class.
const Palette& paletteFor(bool dark) {
  static const Palette light{{
      {QStringLiteral("keyword"), QColor(0xd7, 0x3a, 0x49)},   {QStringLiteral("preproc"), QColor(0xd7, 0x3a, 0x49)},
      {QStringLiteral("type"), QColor(0xd7, 0x3a, 0x49)},      {QStringLiteral("usertype"), QColor(0x6f, 0x42, 0xc1)},
      {QStringLiteral("classname"), QColor(0x6f, 0x42, 0xc1)}, {QStringLiteral("function"), QColor(0x6f, 0x42, 0xc1)},
      {QStringLiteral("string"), QColor(0x03, 0x2f, 0x62)},    {QStringLiteral("regexp"), QColor(0x03, 0x2f, 0x62)},
      {QStringLiteral("specialchar"), QColor(0x22, 0x86, 0x3a)}, {QStringLiteral("comment"), QColor(0x6a, 0x73, 0x7d)},
      {QStringLiteral("todo"), QColor(0x6a, 0x73, 0x7d)},      {QStringLiteral("number"), QColor(0x00, 0x5c, 0xc5)},
      {QStringLiteral("variable"), QColor(0xe3, 0x62, 0x09)},  {QStringLiteral("label"), QColor(0x00, 0x5c, 0xc5)},
      {QStringLiteral("property"), QColor(0x00, 0x5c, 0xc5)},  {QStringLiteral("value"), QColor(0x03, 0x2f, 0x62)},
      {QStringLiteral("attribute"), QColor(0x6f, 0x42, 0xc1)}, {QStringLiteral("selector"), QColor(0x22, 0x86, 0x3a)},
  }};
  static const Palette darkPalette{{
      {QStringLiteral("keyword"), QColor(0xff, 0x7b, 0x72)},   {QStringLiteral("preproc"), QColor(0xff, 0x7b, 0x72)},
      {QStringLiteral("type"), QColor(0xff, 0x7b, 0x72)},      {QStringLiteral("usertype"), QColor(0xd2, 0xa8, 0xff)},
      {QStringLiteral("classname"), QColor(0xd2, 0xa8, 0xff)}, {QStringLiteral("function"), QColor(0xd2, 0xa8, 0xff)},
      {QStringLiteral("string"), QColor(0xa5, 0xd6, 0xff)},    {QStringLiteral("regexp"), QColor(0xa5, 0xd6, 0xff)},
      {QStringLiteral("specialchar"), QColor(0x7e, 0xe7, 0x87)}, {QStringLiteral("comment"), QColor(0x8b, 0x94, 0x9e)},
      {QStringLiteral("todo"), QColor(0x8b, 0x94, 0x9e)},      {QStringLiteral("number"), QColor(0x79, 0xc0, 0xff)},
      {QStringLiteral("variable"), QColor(0xff, 0xa6, 0x57)},  {QStringLiteral("label"), QColor(0x79, 0xc0, 0xff)},
      {QStringLiteral("property"), QColor(0x79, 0xc0, 0xff)},  {QStringLiteral("value"), QColor(0xa5, 0xd6, 0xff)},
      {QStringLiteral("attribute"), QColor(0xd2, 0xa8, 0xff)}, {QStringLiteral("selector"), QColor(0x7e, 0xe7, 0x87)},
  }};
  // Chosen from the brightness the view captured when it was built.
  return dark ? darkPalette : light;
}

// A child of the view drawn by the view's own paintNumbers; its width comes from numberAreaWidth.
class NumberArea : public QWidget {
 public:
  explicit NumberArea(SourceCodeView* view) : QWidget(view), view_(view) {}
  QSize sizeHint() const override { return QSize(view_->numberAreaWidth(), 0); }

 protected:
  void paintEvent(QPaintEvent* event) override { view_->paintNumbers(event); }

 private:
  SourceCodeView* view_;
};

// At 14 pixels and a factor of 1.55 each line is 21.7 pixels tall.
constexpr int kCodePixelSize = 14;
constexpr qreal kLineHeight = 1.55;

QFont codeFont() {
  QFont font(QStringLiteral("Consolas"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(kCodePixelSize);
  return font;
}

// The plain-text layout ignores a block's line height, so each line gets the strut here: 1.55 times
// the font size, with the glyphs in its middle. The number column reads the same rectangles.
class StrutLayout : public QPlainTextDocumentLayout {
 public:
  using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

  // With a natural line height of 17, the strut is 21.7 and the line sits 2.35 below the block's
  // top; two lines would sit at 2.35 and 24.05.
  QRectF blockBoundingRect(const QTextBlock& block) const override {
    QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
    QTextLayout* layout = block.layout();
    if (!block.isVisible() || !layout || layout->lineCount() == 0) return rect;
    const qreal natural = layout->lineAt(0).height();
    const qreal strut = std::max(natural, kCodePixelSize * kLineHeight);
    const qreal above = (strut - natural) / 2;
    // Lines come back at the top of the block after every layout pass; put them in their struts.
    if (layout->lineAt(0).y() < above) {
      for (int index = 0; index < layout->lineCount(); ++index) {
        QTextLine line = layout->lineAt(index);
        line.setPosition(QPointF(line.x(), index * strut + above));
      }
    }
    // Only the last block gets the document margin, so the scroll range reaches past the final
    // line.
    rect.setHeight(layout->lineCount() * strut + (block.next().isValid() ? 0 : document()->documentMargin()));
    return rect;
  }
};

}  // namespace

// Colours each block from the worker's tokens of its line.
class SourceCodeView::Colours : public QSyntaxHighlighter {
 public:
  Colours(QTextDocument* document, CodeTokens tokens, bool dark)
      : QSyntaxHighlighter(document), tokens_(std::move(tokens)), palette_(paletteFor(dark)) {}

 protected:
  void highlightBlock(const QString&) override {
    const int line = currentBlock().blockNumber();
    // A block with no matching token list stays uncoloured.
    if (line < 0 || line >= static_cast<int>(tokens_.size())) return;
    for (const CodeToken& token : tokens_[line]) {
      const auto colour = palette_.colours.find(token.kind);
      if (colour != palette_.colours.end()) setFormat(token.start, token.length, colour->second);
    }
  }

 private:
  CodeTokens tokens_;
  // A reference to one of paletteFor's statics, which live for the process.
  const Palette& palette_;
};

QString unifyLineEnds(QString text) {
  // "\r\n" goes first; otherwise it would become two line ends. "a\r\nb\rc" becomes "a\nb\nc".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

bool highlighterOffers(const QString& language) { return Engine::instance().offers(language.toStdString()); }

CodeTokens highlightCode(const QString& text, const QString& language) {
  // Checked on the text as given, before its line ends are unified.
  if (text.size() > kHighlightLimit) return {};
  return Engine::instance().highlight(unifyLineEnds(text).split(QLatin1Char('\n')), language.toStdString());
}

SourceCodeView::SourceCodeView(const QString& text, std::optional<QString> language, QWidget* parent)
    : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("sourceCodeView"));
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setFrameShape(QFrame::NoFrame);
  // A document of the view's own, so its layout can be replaced with StrutLayout before the text
  // goes in.
  auto* spaced = new QTextDocument(this);
  spaced->setDocumentLayout(new StrutLayout(spaced));
  setDocument(spaced);
  setFont(codeFont());
  QPalette colours = palette();
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  colours.setColor(QPalette::Text, scheme.onSurface());
  colours.setColor(QPalette::Base, scheme.surface());
  setPalette(colours);
  const QString unified = unifyLineEnds(text);
  setPlainText(unified);
  numbers_ = new NumberArea(this);
  // The text is set once, so this width from the block count holds for the view's life.
  setViewportMargins(numberAreaWidth(), 0, 0, 0);
  // On a scroll the number column moves by the same dy; otherwise only the updated strip is
  // repainted.
  connect(this, &QPlainTextEdit::updateRequest, numbers_, [this](const QRect& rect, int dy) {
    if (dy) numbers_->scroll(0, dy);
    else numbers_->update(0, rect.y(), numbers_->width(), rect.height());
  });
  // No language, or text over the limit: no worker runs and coloured_ stays false.
  if (!language || unified.size() > kHighlightLimit) return;
  const bool dark = AppTheme::of(parent).brightness() == Brightness::Dark;
  // Guards the callback against the view ending before the worker's result comes back.
  QPointer<SourceCodeView> self(this);
  auto* watcher = new QFutureWatcher<CodeTokens>(this);
  connect(watcher, &QFutureWatcher<CodeTokens>::finished, this, [self, watcher, dark] {
    if (!self) return;
    CodeTokens tokens = watcher->result();
    watcher->deleteLater();
    // Empty tokens mean the language is not offered, the text is too long or the library failed;
    // no signal is sent.
    if (tokens.empty()) return;
    // Attaching the highlighter to the document recolours its blocks.
    self->colours_ = new Colours(self->document(), std::move(tokens), dark);
    self->coloured_ = true;
    emit self->colouredChanged();
  });
  const QString name = *language;
  // Text and name are captured by value, so the worker never touches the view.
  watcher->setFuture(QtConcurrent::run([unified, name] { return highlightCode(unified, name); }));
}

SourceCodeView::~SourceCodeView() = default;

int SourceCodeView::lineCount() const { return document()->blockCount(); }

int SourceCodeView::numberAreaWidth() const {
  // With 1234 lines there are 4 digits, so the column is 16 plus four widths of '9'.
  const int digits = QString::number(std::max(1, document()->blockCount())).size();
  return 16 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void SourceCodeView::paintNumbers(QPaintEvent* event) {
  QPainter painter(numbers_);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  painter.fillRect(event->rect(), scheme.surface());
  painter.setFont(font());
  painter.setPen(scheme.onSurfaceVariant());
  // Walks from the first visible block down, adding each block's height to top, until the paint
  // rectangle is passed.
  QTextBlock block = firstVisibleBlock();
  int number = block.blockNumber();
  qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
  while (block.isValid() && top <= event->rect().bottom()) {
    const QTextLayout* layout = block.layout();
    const qreal height = blockBoundingRect(block).height();
    // Blocks above the paint rectangle draw nothing but still advance top and the number.
    if (block.isVisible() && top + height >= event->rect().top() && layout && layout->lineCount() > 0) {
      // Level with the code's first line, wherever its strut put it.
      const QTextLine line = layout->lineAt(0);
      // Right-aligned with an 8-pixel gap before the code.
      painter.drawText(QRectF(0, top + line.y(), numbers_->width() - 8, line.height()), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(number + 1));
    }
    block = block.next();
    top += height;
    ++number;
  }
}

void SourceCodeView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect area = contentsRect();
  // The number column spans the full content height at the left edge, inside the margin set aside
  // in the constructor.
  numbers_->setGeometry(QRect(area.left(), area.top(), numberAreaWidth(), area.height()));
}

}  // namespace halvex::browser
