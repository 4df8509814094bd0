#pragma once

// The hover toolbar of a reply's table: "添加到对话", "放大" and "下载" on a raised card whose
// bottom-right corner sits 3 pixels above the table's top-right corner. It shows while the
// pointer is over the table or the toolbar and hides 160 ms after it left both, so the pointer
// can cross the gap between them.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

#include <QDialog>

#include "app/features/chat/reply/floating_card.h"


namespace halvex {

class StyledButton;

// The table's source as the markdown parser saw it: LINES (from the header row to the last body
// row) without the quote or list prefix that the first line's START_COLUMN (1-based, in bytes of
// UTF-8) shows, joined with line feeds, without a final one.
QString tableSourceWithoutPrefix(const QString& lines, int startColumn);

class ReplyTableActions : public QObject {
  Q_OBJECT

 public:
  using AddTable = std::function<void(const QString& source)>;
  // SOURCE is asked for when an action runs (a streaming table still grows).
  ReplyTableActions(QWidget* table, std::function<QString()> source, AddTable onAddTable);
  ~ReplyTableActions() override;

  void show();
  void leave();
  void hideNow();
  void expand();
  void download();
  bool isToolbarShown() const;
  FloatingCard* toolbar() const { return toolbar_; }
  QDialog* dialog() const { return dialog_; }

  static constexpr int kHideDelayMs = 160;
  static constexpr int kGap = 3;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ensureToolbar();
  void placeToolbar();

  QPointer<QWidget> table_;
  std::function<QString()> source_;
  AddTable onAddTable_;
  QPointer<FloatingCard> toolbar_;
  QPointer<QDialog> dialog_;
  QTimer hideTimer_;
};

}  // namespace halvex
