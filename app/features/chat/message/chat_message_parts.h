#pragma once

// Small interface parts of a chat message: a one-line label with an ellipsis, the wrapping row
// of the meta line, icon buttons, the upload ring and the stand-in rows of the working trace.

#include <QColor>
#include <QFont>
#include <QLayout>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/widgets/styled_button.h"

class QFrame;
class QLabel;
class QPainter;
class QPlainTextEdit;

namespace halvex::message_parts {

// A label whose service text is plain text, never rich text.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, bool wrap, QWidget* parent = nullptr);

// A read-only, selectable monospace text box of PIXEL_SIZE without a frame or line wrapping.
QPlainTextEdit* monospaceTextBox(int pixelSize, QWidget* parent);

// A 1 px horizontal rule in the outline-variant colour of PARENT's theme.
QFrame* horizontalDivider(QWidget* parent);

// The 1 px outline of an outlined button, drawn inside WIDGET's rectangle.
void paintButtonOutline(QPainter& painter, const QWidget* widget, double radius);

// Keeps its place in the layout while hidden (hovering must not move the message list).
void retainSizeWhenHidden(QWidget* widget);

// One line of text cut with an ellipsis; asks for its whole width and gives way down to SHRINK_TO.
class ElidedLabel : public QWidget {
 public:
  ElidedLabel(QString text, QFont font, QColor color, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setColor(const QColor& color);
  void setMinimumTextWidth(int width) { minimumTextWidth_ = width; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QFont font_;
  QColor color_;
  int minimumTextWidth_ = 24;
  mutable std::optional<QSize> hint_;
};

// A layout that keeps its items in a list, in order, and deletes them with itself; where they
// go is its subclass's.
class ItemListLayout : public QLayout {
 public:
  using QLayout::QLayout;
  ~ItemListLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }

 protected:
  QList<QLayoutItem*> items_;
};

// A row that wraps into runs: items SPACING apart, runs RUN_SPACING apart, centred across.
// Hidden widgets that retain their size keep their place.
class FlowLayout : public ItemListLayout {
 public:
  FlowLayout(int spacing, int runSpacing, QWidget* parent = nullptr);
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;
  int spacing_;
  int runSpacing_;
};

// A square icon button of 32 logical pixels; the icon is drawn in COLOR. With HOVER_TINT the
// button shows the chat hover overlay.
StyledButton* iconButton(const QString& iconName, double iconSize, const QString& toolTip, QColor color,
                         bool hoverTint, QWidget* parent = nullptr);

// A small circular progress: VALUE 0..1, or turning without a value.
class ProgressRing : public QWidget {
 public:
  ProgressRing(double diameter, double stroke, QColor color, QWidget* parent = nullptr);
  void setValue(std::optional<double> value);
  std::optional<double> value() const { return value_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double diameter_;
  double stroke_;
  QColor color_;
  std::optional<double> value_;
  QTimer spin_;
  int angle_ = 0;
};

// A clickable area around a child row; the pointer is the plain arrow.
class TapArea : public QWidget {
 public:
  explicit TapArea(std::function<void()> onTap, QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onTap_;
};

}  // namespace halvex::message_parts
