#pragma once

// ConversationSearchBar: the in-conversation search field over the chat view: the query, the
// current hit of the hits ("2/5", shown once something is typed), steps to the previous and next
// hit (with two hits or more), and closing. Escape closes, Enter steps on, Shift+Enter back.

#include <QWidget>

class QLabel;
class QLineEdit;

namespace halvex {

class AppIcon;
class StyledButton;

class ConversationSearchBar : public QWidget {
  Q_OBJECT

 public:
  explicit ConversationSearchBar(QWidget* parent = nullptr);

  // Shows QUERY (unless the field already holds it) and hit CURRENT of COUNT.
  void show(const QString& query, int current, int count);

  QLineEdit* field() const { return field_; }
  QLabel* counter() const { return counter_; }
  StyledButton* previousButton() const { return previous_; }
  StyledButton* nextButton() const { return next_; }
  StyledButton* closeButton() const { return close_; }

 signals:
  void queryChanged(const QString& query);
  void step(int delta);
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppIcon* searchIcon_ = nullptr;
  QLineEdit* field_ = nullptr;
  QLabel* counter_ = nullptr;
  StyledButton* previous_ = nullptr;
  StyledButton* next_ = nullptr;
  StyledButton* close_ = nullptr;
};

}  // namespace halvex
