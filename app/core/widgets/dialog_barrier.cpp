/*
 * Shows a dialog without modality while covering its parent window and each ancestor window with a
 * named layer. Each layer swallows presses, can reject the dialog and paints a tint. The layers
 * are deleted when the dialog finishes or is destroyed, and hasDialogOver finds them by name.
 */
#include "app/core/widgets/dialog_barrier.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace halvex {

namespace {

const QString kBarrierName = QStringLiteral("dialogBarrier");

class BarrierLayer : public QWidget {
 public:
  BarrierLayer(QWidget* window, QDialog* dialog, DialogBarrier look)
      : QWidget(window), dialog_(dialog), look_(look) {
    setObjectName(kBarrierName);
    setGeometry(window->rect());
    window->installEventFilter(this);
    show();
    raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Follows the window's size so the layer keeps covering it; returning false lets the window
    // handle every event as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    // Accepting the press keeps it from the widgets under the layer.
    if (look_.closesOnPress && dialog_) dialog_->reject();
  }
  void paintEvent(QPaintEvent*) override {
    if (look_.color.alpha() == 0) return;
    QPainter painter(this);
    painter.fillRect(rect(), look_.color);
  }

 private:
  QPointer<QDialog> dialog_;
  DialogBarrier look_;
};

}  // namespace

QList<QPointer<QWidget>> openBehindBarrier(QDialog* dialog, DialogBarrier barrier) {
  QList<QPointer<QWidget>> barriers;
  QWidget* below = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
  if (!below) {
    dialog->open();
    return barriers;
  }
  dialog->setModal(false);
  dialog->setWindowModality(Qt::NonModal);
  // Climbs from window to parent window until one has no parent, so each window in the chain gets
  // its own layer.
  for (; below; below = below->parentWidget() ? below->parentWidget()->window() : nullptr) {
    auto* layer = new BarrierLayer(below, dialog, barrier);
    QObject::connect(dialog, &QDialog::finished, layer, &QObject::deleteLater);
    QObject::connect(dialog, &QObject::destroyed, layer, &QObject::deleteLater);
    barriers << layer;
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return barriers;
}

bool hasDialogOver(const QWidget* context) {
  if (QApplication::activeModalWidget() != nullptr) return true;
  if (!context) return false;
  QWidget* window = context->window();
  while (window->parentWidget()) window = window->parentWidget()->window();
  for (const QWidget* layer : window->findChildren<QWidget*>(kBarrierName, Qt::FindDirectChildrenOnly)) {
    if (layer->isVisible()) return true;
  }
  return false;
}

}  // namespace halvex
