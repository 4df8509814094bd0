#pragma once

// A dialog shown over its windows behind a barrier: each window below it (the window, and a dialog
// it was opened from) is covered by a layer that takes the pointer, dims it when asked and, when
// asked, closes the dialog on a press, which is a click outside it. Qt drops presses on windows a
// modal dialog blocks, so such a dialog stays non-modal and its barriers keep the windows below
// from taking input instead.

#include <QColor>
#include <QList>
#include <QPointer>

class QDialog;
class QWidget;

namespace halvex {

struct DialogBarrier {
  QColor color = Qt::transparent;
  bool closesOnPress = true;
};

// Shows DIALOG (raised and active) behind BARRIER and returns the barriers, the one over the
// outermost window last. They go when the dialog finishes or is destroyed. Without a window
// below, the dialog is simply opened modal.
QList<QPointer<QWidget>> openBehindBarrier(QDialog* dialog, DialogBarrier barrier);

// Whether a dialog stands over CONTEXT's window: a modal one, or one behind a barrier.
bool hasDialogOver(const QWidget* context);

}  // namespace halvex
