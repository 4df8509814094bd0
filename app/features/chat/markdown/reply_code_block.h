#pragma once

// A fenced or indented code block of a reply: the language (or "代码") and a copy button above
// code that scrolls sideways instead of wrapping. A "halvex-chart" block becomes a chart when a
// chart view is registered and the block holds a valid chart.

#include <QAbstractButton>
#include <QTimer>
#include <functional>

#include "app/features/chat/markdown/markdown_blocks.h"

class QLabel;

namespace halvex {
class HoverTracker;
}

namespace halvex::markdown {

// The language a fence's info string names: its first word, or "代码".
QString codeLanguageOf(const QString& fenceInfo);

// The chart view of a "halvex-chart" block's text, or null when it is not a valid chart.
using ReplyChartFactory = std::function<QWidget*(const QString& source, QWidget* parent)>;
void setReplyChartFactory(ReplyChartFactory factory);
const ReplyChartFactory& replyChartFactory();

class CodeText : public QWidget, public SelectableText {
  Q_OBJECT

 public:
  CodeText(const QFont& font, const QColor& color, QWidget* parent = nullptr);
  const QTextDocument& selectableDocument() const override { return document_; }
  QWidget* selectableWidget() override { return this; }
  // Appends in place when CODE extends the shown text, so a streaming block costs its new lines only.
  void setCode(const QString& code);
  QString code() const { return code_; }
  // The laid-out code, drawn at the widget's origin (read by the search highlight).
  const QTextDocument& document() const { return document_; }
  int naturalWidth() const;
  int contentHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void formatFrom(int position);
  QTextDocument document_;
  QString code_;
  QColor color_;
  double lineGap_ = 0;
};

class CodeCopyButton : public QAbstractButton {
  Q_OBJECT

 public:
  CodeCopyButton(const QColor& color, const QColor& hover, QWidget* parent = nullptr);
  void setCopied(bool copied);
  bool isCopied() const { return copied_; }
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_, hover_;
  bool copied_ = false;
  HoverTracker* hoverTracker_ = nullptr;
};

class ReplyCodeBlock : public BlockWidget {
  Q_OBJECT

 public:
  ReplyCodeBlock(const RenderContext& context, const QString& code, const QString& language,
                 QWidget* parent = nullptr);

  const QString& language() const { return language_; }
  QString code() const { return text_->code(); }
  void setCode(const QString& code);
  bool isCopied() const { return copied_; }
  CodeCopyButton* copyButton() const { return copyButton_; }
  QLabel* languageLabel() const { return languageLabel_; }
  // Puts the code on the clipboard and shows the tick for 1200 ms after the last copy.
  void copyCode();

  static constexpr int kHeaderHeight = 42;
  static constexpr int kPadding = 14;
  static constexpr int kOuterMargin = 6;

 protected:
  int measure(int width) const override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int codeWidth(int width) const;
  QString language_;
  QLabel* languageLabel_;
  CodeCopyButton* copyButton_;
  CodeText* text_;
  HorizontalScroller* scroller_;
  QTimer copyTimer_;
  bool copied_ = false;
};

// A view from outside (a chart) placed as one block; it measures through its own size hints.
class EmbeddedBlock : public BlockWidget {
  Q_OBJECT

 public:
  EmbeddedBlock(const RenderContext& context, QWidget* view, QWidget* parent = nullptr);

 protected:
  int measure(int width) const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* view_;
};

}  // namespace halvex::markdown
