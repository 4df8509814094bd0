/*
 * A modal, frameless dialog covering the window, showing the decoded picture in an ImagePanView
 * wrapped in an ImageMenu. showImagePreview decodes off the UI thread within kLargePictureBound,
 * copies the caller's workspace actions onto the dialog, opens it and waits for finished. The
 * view's zoom and pan set pictureRect(), which drives painting, the hit test for presses and the
 * close button's place. A left press the view ignores reaches the dialog, which rejects; Esc
 * rejects through QDialog's default handling.
 */
#include "app/features/attachments/image_preview.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/attachments/image_menu.h"
#include "app/features/attachments/picture_decoding.h"

namespace halvex {

namespace {

// The object name that shownImagePreview searches for.
const char* const kPreviewName = "imagePreview";

// "关闭预览": a 44 x 44 target holding a 28-pixel circle of 0x99000000 with the white "x".
class CloseButton : public QToolButton {
 public:
  explicit CloseButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("imagePreviewClose"));
    setToolTip(QStringLiteral("关闭预览"));
    setAccessibleName(QStringLiteral("关闭预览"));
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // The 28-pixel circle starts at 8, so it sits centred in the 44-pixel target (8 + 28 + 8). The
  // 16-pixel icon starts at 14 (14 + 16 + 14).
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0x99000000));
    const QRectF circle(8, 8, 28, 28);
    painter.drawEllipse(circle);
    AppIcon::paint(painter, QRectF(14, 14, 16, 16), QStringLiteral("x"), Qt::white, 16);
  }
};

// The dialog over the whole window: a dim barrier, the picture, the close button. A press beside
// the picture closes it, as a press outside a dialog does.
class PreviewDialog : public QDialog {
 public:
  PreviewDialog(QWidget* window, const QImage& image, const QByteArray& bytes, const QString& name, bool showClose)
      : QDialog(window, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QString::fromLatin1(kPreviewName));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    // The dialog is a separate top-level window, so the window's origin is mapped to global
    // coordinates for it to cover the window exactly.
    setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    const int margin = window->width() >= 600 ? 24 : 12;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    // With no picture there is only the label: view_ and close_ stay null, so placeClose does
    // nothing.
    if (image.isNull()) {
      auto* text = new QLabel(QStringLiteral("无法显示这张图片"), this);
      text->setObjectName(QStringLiteral("imagePreviewUnreadable"));
      text->setAlignment(Qt::AlignCenter);
      text->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
      layout->addWidget(text);
      return;
    }
    view_ = new ImagePanView(image, name);
    view_->setObjectName(QStringLiteral("imagePreviewPicture"));
    // The menu gets the original bytes, not the decoded image, so copy and save work on the file
    // as it was sent.
    auto* menu = new ImageMenu(name, bytes, view_, this);
    menu->setObjectName(QStringLiteral("imagePreviewMenu"));
    QPointer<PreviewDialog> self(this);
    // The QPointer keeps a late call from reaching a dialog that is already deleted.
    menu->setCloseFirst([self] {
      if (self) self->reject();
    });
    layout->addWidget(menu);
    if (showClose) {
      // The close button is a child of the view, and placeClose puts it on the picture's top-right
      // corner.
      close_ = new CloseButton(view_);
      connect(close_, &QToolButton::clicked, this, &QDialog::reject);
    }
  }

  ImagePanView* view() const { return view_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The translucent window is filled with black at alpha 138 out of 255, about 54 percent.
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
  }

  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    // pictureRect depends on the view's size, so the button is placed again whenever the dialog
    // resizes or shows.
    placeClose();
  }

  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    placeClose();
  }

  void mousePressEvent(QMouseEvent* event) override {
    // A left press arrives here only from the margins, or from the view when it ignored the press
    // beside the picture.
    if (event->button() == Qt::LeftButton) {
      reject();
      return;
    }
    QDialog::mousePressEvent(event);
  }

 private:
  void placeClose() {
    if (!close_ || !view_) return;
    const QRectF picture = view_->pictureRect();
    // Example: a picture whose right edge is at 700.4 and top at 50 puts the 44-wide button at
    // (657, 50).
    close_->move(qRound(picture.right()) - close_->width(), qRound(picture.top()));
    close_->raise();
  }

  ImagePanView* view_ = nullptr;
  QToolButton* close_ = nullptr;
};

}  // namespace

ImagePanView::ImagePanView(QImage image, QString name, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
  setAccessibleName(name);
  // The minimum size of 1 and the expanding policy let the layout shrink or grow the view freely;
  // the picture is fitted to whatever size it gets.
  setMinimumSize(1, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The hint is the picture's size in device-independent pixels, that is, its pixel size divided by
// its device pixel ratio.
QSize ImagePanView::sizeHint() const { return image_.deviceIndependentSize().toSize(); }

QRectF ImagePanView::fittedRect() const {
  if (image_.isNull()) return QRectF();
  // Example: a 2000 x 1000 image in an 800 x 600 view fits as 800 x 400 at (0, 100).
  const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

QRectF ImagePanView::pictureRect() const {
  const QRectF fitted = fittedRect();
  const QPointF centre = fitted.center() + pan_;
  // At zoom 2 the example above becomes 1600 x 800, centred on (400, 300) plus the pan.
  const QSizeF size = fitted.size() * zoom_;
  return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

void ImagePanView::zoomBy(double factor, QPointF at) {
  const double zoom = std::clamp(zoom_ * factor, kMinimumZoom, kMaximumZoom);
  if (zoom == zoom_) return;
  // The point under AT stays under it.
  const QPointF centre = fittedRect().center() + pan_;
  // The offset from the point to the centre scales with the zoom. Example: centre (400, 300), AT
  // (500, 300), zoom 1 to 1.1 gives a pan of (-10, 0). The centre moves to 390, and the point that
  // was 100 to its right is now 110 to its right, still at 500.
  pan_ += (centre - at) * (zoom / zoom_ - 1);
  zoom_ = zoom;
  // At zoom 1 or less the whole picture fits, so the pan is cleared and the picture is centred
  // again.
  if (zoom_ <= 1.0) pan_ = QPointF();
  update();
}

void ImagePanView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF target = pictureRect();
  QPainterPath clip;
  // The picture is clipped to a rounded rectangle with 8-pixel corners, whatever its zoom.
  clip.addRoundedRect(target, 8, 8);
  painter.setClipPath(clip);
  painter.drawImage(target, image_);
}

void ImagePanView::wheelEvent(QWheelEvent* event) {
  // One wheel notch is 120 units, so one notch zooms by 1.1, one notch back by 1/1.1, and two
  // notches by 1.21. Finer devices give fractional steps.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return;
  zoomBy(std::pow(1.1, steps), event->position());
  event->accept();
}

void ImagePanView::mousePressEvent(QMouseEvent* event) {
  // Ignored events pass on to the parents: the ImageMenu around the view, then the dialog.
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  if (!pictureRect().contains(event->position())) {
    // Beside the picture: the dialog's own press, which closes it.
    event->ignore();
    return;
  }
  dragFrom_ = event->position();
  event->accept();
}

void ImagePanView::mouseMoveEvent(QMouseEvent* event) {
  // The view pans only while a drag that began on the picture is under way, and each move adds the
  // distance travelled since the previous move.
  if (!dragFrom_) return;
  pan_ += event->position() - *dragFrom_;
  dragFrom_ = event->position();
  update();
}

void ImagePanView::mouseReleaseEvent(QMouseEvent* event) {
  // A right release is ignored so that it reaches the ImageMenu, which opens the menu.
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  dragFrom_.reset();
}

QCoro::Task<> showImagePreview(QWidget* context, QByteArray bytes, QString name, bool showClose) {
  QPointer<QWidget> window = context ? context->window() : nullptr;
  // The window may close while the picture is decoded on another thread, so it is checked again
  // after the await.
  if (!window) co_return;
  const QImage image = co_await media::decodePictureWithin(bytes, kLargePictureBound);
  if (!window) co_return;
  // The dialog lies beside the page that asked, not below it: it takes that page's actions along.
  const ImageWorkspaceActions* found = context ? ImageWorkspaceActions::nearest(context) : nullptr;
  const std::optional<ImageWorkspaceActions> actions = found ? std::optional(*found) : std::nullopt;
  // The dialog deletes itself on close; the QPointer follows it.
  QPointer<QDialog> dialog = new PreviewDialog(window, image, bytes, name, showClose);
  if (actions) ImageWorkspaceActions::attach(dialog, *actions);
  // open() shows the dialog window-modal without blocking, and the task completes on finished.
  dialog->open();
  co_await firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
}

QDialog* shownDialogNamed(const QWidget* context, const char* name) {
  if (!context || !context->window()) return nullptr;
  // Only a visible dialog counts; the first one found under the window with that object name is
  // returned.
  for (QDialog* dialog : context->window()->findChildren<QDialog*>(QString::fromLatin1(name))) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

QDialog* shownImagePreview(const QWidget* context) { return shownDialogNamed(context, kPreviewName); }

}  // namespace halvex
