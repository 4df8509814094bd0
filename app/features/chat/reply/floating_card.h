#pragma once

// A raised card for the small toolbars over a reply (the selection actions, the table toolbar):
// the surface colour, a 1 pixel outline-variant border, corners of 8 and a soft shadow; its
// buttons in one row.

#include <QWidget>

class QHBoxLayout;

namespace halvex {

class StyledButton;

class FloatingCard : public QWidget {
  Q_OBJECT

 public:
  FloatingCard(double elevation, int padding, QWidget* parent = nullptr);
  QHBoxLayout* row() const { return row_; }
  // A text button in the chat selection style with an optional icon.
  StyledButton* addButton(const QString& label, const QString& icon = QString(), double iconSize = 14,
                          int minimumHeight = 30);
  void addDivider();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* row_;
};

}  // namespace halvex
