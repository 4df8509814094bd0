#pragma once

// The black full-screen page of one picture, over the whole window: it loads the picture's bytes
// itself (a white spinner meanwhile, "原图加载失败，重试" when the load fails), shows it fitted and
// zoomable with the image menu, and closes on a tap on the picture's area, on Esc or on its back
// button "关闭预览". Given a details builder, the button "素材详情" shows or hides a card at the
// top right holding what the builder makes (the materials library's versions of a material).

#include <QByteArray>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

class QDialog;
class QWidget;

namespace halvex {

// The picture's bytes; called once when the page opens and again on each retry.
using ImageBytesLoader = std::function<QCoro::Task<QByteArray>()>;
// Builds the details card's content for PAGE (the page is what a command there closes first).
using ImageDetailsBuilder = std::function<QWidget*(QDialog* page)>;

// Opens the page over CONTEXT's window and completes when it is closed.
QCoro::Task<> showFullscreenImagePage(QWidget* context, ImageBytesLoader loader, QString name,
                                      ImageDetailsBuilder details = {}, bool showClose = true);

// The page shown now over CONTEXT's window, or null (for tests).
QDialog* shownFullscreenImagePage(const QWidget* context);

// The details card's width on a page WIDTH wide: the width less 32, within 0 .. 320.
int fullscreenDetailsWidth(int pageWidth);

}  // namespace halvex
