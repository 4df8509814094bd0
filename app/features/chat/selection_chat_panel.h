#pragma once

// The side chat's page in the right pane: the finished exchanges (quote, question, reply), the
// question in flight, the error line, the quoted passage and the question field with its send
// button. It shows the side chat of the visible conversation and follows it as it changes.

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace halvex {

class SelectionChat;
class WorkspaceScreenState;

class SelectionChatPanel : public QWidget {
  Q_OBJECT

 public:
  SelectionChatPanel(WorkspaceScreenState& screen, SelectionChat& chat, QWidget* parent = nullptr);

  QPlainTextEdit* field() const { return field_; }
  QToolButton* sendButton() const { return send_; }
  QToolButton* removeQuoteButton() const { return removeQuote_; }
  QLabel* errorLine() const { return error_; }
  // The shown texts of the exchanges and the row in flight, top to bottom (for tests and readers).
  QStringList shownTexts() const;

 private:
  void rebuild();
  void send();

  QPointer<WorkspaceScreenState> screen_;
  QPointer<SelectionChat> chat_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QLabel* error_;
  QWidget* quoteRow_;
  QLabel* quote_;
  QToolButton* removeQuote_;
  QPlainTextEdit* field_;
  QToolButton* send_;
  int shownExchanges_ = -1;
  QString shownSending_;
};

// The side chat page of the right pane, for the visible conversation.
void registerSelectionChat();

}  // namespace halvex
