#pragma once

// The top-most layer of a window, above every page and in-window dialog: what it holds (toasts)
// stays on top of whatever the window shows later, and follows the window's size. Entries are
// plain child widgets of the window, so the pointer reaches whatever lies beside them. Dialogs are
// windows of their own above it: entries that must stay above them (toasts) follow the active one.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace halvex {

class RootOverlay : public QObject {
  Q_OBJECT

 public:
  // The overlay of the window CONTEXT lies in (the outermost window: in-window dialogs and the
  // pages share it), created on first use.
  static RootOverlay* of(QWidget* context);
  // The overlay of that window when it has one, else null.
  static RootOverlay* existing(const QWidget* context);

  QWidget* window() const { return window_; }
  // True while the overlay's window exists.
  bool isAttached() const { return !window_.isNull(); }

  // ENTRY becomes a child of the window, shown above everything else in it.
  void insert(QWidget* entry);
  // ENTRY is shown above the window or, while one of its dialogs is active, above that dialog,
  // and moves back to the window when the dialog closes. While no dialog is active but one is
  // shown, the dialog CONTEXT lies in (when it is one), else the last shown, takes it.
  void insertAboveActive(QWidget* entry, const QWidget* context = nullptr);
  // Where such entries stand now: the window, or its active dialog.
  QWidget* activeHost() const { return host_ ? host_.data() : window_.data(); }
  // Takes ENTRY out of the overlay and deletes it.
  void remove(QWidget* entry);
  bool contains(const QWidget* entry) const;

 signals:
  // The window's size changed: entries lay themselves out again.
  void windowResized();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit RootOverlay(QWidget* window);
  void raiseEntries();
  // Moves the entries that follow the active window to the dialog that is active now, or back.
  void followActiveWindow(const QWidget* leaving = nullptr);

  QPointer<QWidget> window_;
  QList<QPointer<QWidget>> entries_;
  QList<QPointer<QWidget>> followers_;
  QPointer<QWidget> host_;
  QPointer<QWidget> shownFrom_;
  bool raisePending_ = false;
};

}  // namespace halvex
