#pragma once

// ComposerTextField: the composer's text field on the desktop layout. Enter submits (not while
// an input method is composing), Shift+Enter inserts a line feed, Ctrl+V is handed to the
// composer (files and pictures come before text), and no edit may take the draft past its
// 8000 user-perceived characters. It shows 3 to 5 lines and scrolls beyond that.

#include <QPlainTextEdit>

class QPainter;

namespace halvex {

class ComposerLinkHighlighter;

class ComposerTextField : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ComposerTextField(QWidget* parent = nullptr);

  static constexpr int kMinimumLines = 3;
  static constexpr int kMaximumLines = 5;

  bool isComposing() const { return composing_; }
  // Shift+Enter: the selection (or a caret at the end) becomes one line feed; nothing at the
  // limit. Answers whether the text changed.
  bool insertComposerNewline();
  void setDarkTheme(bool dark);
  // The hint shown while the field is empty, 14 px in the secondary text colour.
  void setHint(const QString& hint);
  const QString& hint() const { return hint_; }
  // Sets TEXT as the workspace's own change (no user edit is reported).
  void setDraftText(const QString& text);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void submitted();
  void pasteRequested();
  // A user edit changed the text (not setDraftText).
  void edited(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  // Whether replacing the selection by INSERTED keeps the draft within its limit.
  bool fitsAfterInsert(const QString& inserted) const;
  int heightForLines(int lines) const;
  void updateHeight();
  // Draws the globe mark and the first character of each link in sight, in the room the
  // highlighter left for them.
  void paintLinkInitials(QPainter& painter, const QRect& area);

  ComposerLinkHighlighter* highlighter_;
  bool composing_ = false;
  bool settingText_ = false;
  QString acceptedText_;
  QString hint_;
};

}  // namespace halvex
