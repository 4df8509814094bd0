#pragma once

// SourceCodeView: read-only code with line numbers, coloured by GNU source-highlight's built-in
// language definitions in the GitHub (light) or GitHub Dark colours. The text is highlighted on a
// worker thread; the view shows it uncoloured until the colours arrive.

#include <QPlainTextEdit>
#include <QString>
#include <optional>
#include <vector>

namespace halvex::browser {

// One coloured run of a line: its start and length in UTF-16 units and its token class.
struct CodeToken {
  int start = 0;
  int length = 0;
  QString kind;  // source-highlight's element name: keyword, string, comment, number, type, ...
};
using CodeTokens = std::vector<std::vector<CodeToken>>;  // one list per line

inline constexpr qsizetype kHighlightLimit = 160000;

// Line ends made "\n".
QString unifyLineEnds(QString text);
// Whether the highlighter offers LANGUAGE (the names of sourceLanguageForName).
bool highlighterOffers(const QString& language);
// The tokens of each line of TEXT (line ends unified) in LANGUAGE; empty when the language is
// not offered or the text is longer than the limit. Safe on any thread.
CodeTokens highlightCode(const QString& text, const QString& language);

class SourceCodeView : public QPlainTextEdit {
  Q_OBJECT

 public:
  SourceCodeView(const QString& text, std::optional<QString> language, QWidget* parent = nullptr);
  ~SourceCodeView() override;

  int lineCount() const;
  QWidget* lineNumbers() const { return numbers_; }
  // Set once the worker's tokens were applied (none: no colours are coming).
  bool coloured() const { return coloured_; }

  int numberAreaWidth() const;
  void paintNumbers(QPaintEvent* event);

 signals:
  void colouredChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* numbers_ = nullptr;
  class Colours;
  Colours* colours_ = nullptr;
  bool coloured_ = false;
};

}  // namespace halvex::browser
