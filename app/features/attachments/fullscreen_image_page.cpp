/*
 * Shows one picture over the whole window as a frameless modal dialog that follows the window's
 * geometry. showFullscreenImagePage builds a FullscreenPage, which runs the loader on each start
 * or retry. It then decodes the bytes within kLargePictureBound and swaps the spinner for an
 * ImagePanView inside an ImageMenu, or for a label when the picture cannot be shown. A generation
 * counter lets only the newest load touch the page. A tap on the background or on the picture
 * closes the page; optional back and details buttons float above it.
 */
#include "app/features/attachments/fullscreen_image_page.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/arc_spinner.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/attachments/image_menu.h"
#include "app/features/attachments/image_preview.h"
#include "app/features/attachments/picture_decoding.h"

namespace halvex {

namespace {

// The object name by which shownFullscreenImagePage finds an open page.
const char* const kPageName = "fullscreenImagePage";

// A round 44-pixel button in the surface colour holding ICON in on-surface.
class RoundButton : public QToolButton {
 public:
  RoundButton(const QString& icon, double iconSize, QColor fill, QColor ink, const QString& tooltip, QWidget* parent)
      : QToolButton(parent), icon_(icon), iconSize_(iconSize), fill_(fill), ink_(ink) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    // The fixed square size makes paintEvent's ellipse a circle.
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Hovering darkens the fill slightly instead of relying on the style's hover look.
    painter.setBrush(underMouse() ? fill_.darker(108) : fill_);
    painter.drawEllipse(QRectF(rect()));
    AppIcon::paint(painter, QRectF(rect()), icon_, ink_, iconSize_);
  }

 private:
  QString icon_;
  double iconSize_;
  QColor fill_;
  QColor ink_;
};

class FullscreenPage : public QDialog {
 public:
  FullscreenPage(QWidget* window, ImageBytesLoader loader, QString name, ImageDetailsBuilder details, bool showClose)
      : QDialog(window, Qt::FramelessWindowHint | Qt::Dialog),
        window_(window),
        loader_(std::move(loader)),
        name_(std::move(name)) {
    setObjectName(QString::fromLatin1(kPageName));
    // The page deletes itself on close; callers keep only QPointers to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setAccessibleName(name_);
    const ColorScheme& scheme = AppTheme::of(window).colorScheme;

    spinner_ = new ArcSpinner(40, 4, 4, [] { return QColor(Qt::white); }, 12, 33, this);
    spinner_->setObjectName(QStringLiteral("fullscreenImageSpinner"));
    // Clicks pass through the spinner, so a tap while the picture loads still closes the page.
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    retry_ = new QPushButton(QStringLiteral("原图加载失败，重试"), this);
    retry_->setObjectName(QStringLiteral("fullscreenImageRetry"));
    retry_->setFlat(true);
    retry_->setCursor(Qt::PointingHandCursor);
    retry_->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; font-size: 14px; padding: 8px 12px; }"
                                         "QPushButton:hover { background: rgba(255, 255, 255, 30); border-radius: 6px; }"));
    retry_->hide();
    // A retry starts a fresh load with a new generation.
    connect(retry_, &QPushButton::clicked, this, [this] { startLoad(); });

    if (showClose) {
      back_ = new RoundButton(QStringLiteral("chevron-left"), 22, scheme.surface(), scheme.onSurface(),
                              QStringLiteral("关闭预览"), this);
      back_->setObjectName(QStringLiteral("fullscreenImageBack"));
      // Rejecting emits finished, which ends the wait in showFullscreenImagePage.
      connect(back_, &QToolButton::clicked, this, &QDialog::reject);
    }
    if (details) {
      info_ = new RoundButton(QStringLiteral("info"), 20, scheme.color(SchemeRole::SecondaryContainer),
                              scheme.color(SchemeRole::OnSecondaryContainer), QStringLiteral("素材详情"), this);
      info_->setObjectName(QStringLiteral("fullscreenImageInfo"));
      card_ = new QFrame(this);
      card_->setObjectName(QStringLiteral("fullscreenImageDetails"));
      card_->setAttribute(Qt::WA_StyledBackground);
      card_->setStyleSheet(QStringLiteral("#fullscreenImageDetails { background: %1; border-radius: 12px; }")
                               .arg(scheme.surfaceContainerLow().name()));
      auto* shadow = new QGraphicsDropShadowEffect(card_);
      shadow->setBlurRadius(18);
      shadow->setOffset(0, 2);
      shadow->setColor(QColor(0, 0, 0, 90));
      card_->setGraphicsEffect(shadow);
      auto* column = new QVBoxLayout(card_);
      column->setContentsMargins(12, 12, 12, 12);
      column->addWidget(details(this));
      // The card follows its content's height, e.g. when a section in it opens.
      card_->installEventFilter(this);
      // The card starts hidden; the info button toggles it and re-places the controls so the card
      // gets its size.
      card_->hide();
      connect(info_, &QToolButton::clicked, this, [this] {
        card_->setVisible(!card_->isVisible());
        placeControls();
      });
    }
    // The geometry is copied from the window once here, then kept in step by eventFilter on each
    // move or resize of the window.
    followWindow();
    window_->installEventFilter(this);
    startLoad();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
  }

  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    placeControls();
  }

  // A tap (a press and release without a drag) on the picture's area closes the page; a drag pans.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) pressedAt_ = event->position();
    QDialog::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release close to its press is a tap and closes the page; a release after a longer drag
    // goes to QDialog as usual.
    if (event->button() == Qt::LeftButton && isTap(event->position())) {
      reject();
      return;
    }
    QDialog::mouseReleaseEvent(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) followWindow();
    if (card_ && watched == card_ && event->type() == QEvent::LayoutRequest) placeControls();
    // The picture view gets its own filter because its presses do not reach this dialog's
    // handlers. Positions are mapped into page coordinates so isTap compares like with like.
    if (pictureView_ && watched == pictureView_) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        pressedAt_ = pictureView_->mapTo(this, mouse->position());
      } else if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
                 isTap(pictureView_->mapTo(this, mouse->position()))) {
        // Queued, so the view finishes handling its release before the page is rejected and
        // deletes itself.
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
      }
    }
    return QDialog::eventFilter(watched, event);
  }

 private:
  bool isTap(QPointF at) {
    // The press is used up either way, so a release with no recorded press, or a second release,
    // is never a tap. A press at (100,100) and release at (102,103) give a distance of 5, which is
    // a tap when that is under startDragDistance.
    const std::optional<QPointF> from = std::exchange(pressedAt_, std::nullopt);
    return from && (at - *from).manhattanLength() < QApplication::startDragDistance();
  }

  void followWindow() {
    // The dialog is a top-level, so it is placed in global coordinates over the window's area.
    if (window_) setGeometry(QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size()));
  }

  void placeControls() {
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    retry_->adjustSize();
    retry_->move((width() - retry_->width()) / 2, (height() - retry_->height()) / 2);
    // The picture fills the page; showPicture lowers it so the buttons stay above it.
    if (shownPicture_) shownPicture_->setGeometry(rect());
    if (back_) {
      back_->move(16, 8);
      back_->raise();
    }
    if (info_) {
      info_->move(width() - 16 - info_->width(), 8);
      info_->raise();
    }
    if (card_) {
      const int cardWidth = fullscreenDetailsWidth(width());
      // The card starts 60 pixels down, below the buttons, and keeps a 16-pixel margin at the
      // bottom. A page 500 high gives room 424; a page under 76 high gives 0.
      const int room = std::max(0, height() - 60 - 16);
      card_->setFixedWidth(cardWidth);
      // Height-for-width is preferred so wrapped text gets its full height. Content without it
      // falls back to the size hint, and either value is capped at room.
      const int cardHeight = std::min(room, card_->heightForWidth(cardWidth) > 0 ? card_->heightForWidth(cardWidth)
                                                                                   : card_->sizeHint().height());
      card_->setGeometry(width() - 16 - cardWidth, 60, cardWidth, cardHeight);
      card_->raise();
    }
  }

  // Each load replaces the one before: a retry while a slow load still runs shows only its own end.
  void startLoad() {
    const int generation = ++generation_;
    retry_->hide();
    // The old picture is only hidden here; showPicture releases it when the new one arrives.
    if (shownPicture_) shownPicture_->hide();
    spinner_->show();
    placeControls();
    startDetached(load(generation), QStringLiteral("full-screen picture"));
  }

  QCoro::Task<> load(int generation) {
    QPointer<FullscreenPage> self(this);
    QByteArray bytes;
    bool isLoaded = false;
    try {
      auto pending1 = loader_();
      bytes = co_await std::move(pending1);
      // Success is tracked apart from the bytes, so an empty byte array still counts as loaded and
      // goes on to decoding.
      isLoaded = true;
    } catch (const std::exception&) {
      // The page says the load failed and offers a retry; the cause is not the user's to read.
    }
    // self catches a page closed and deleted during the await; the generation check drops a load
    // that a retry has overtaken.
    if (!self || generation != generation_) co_return;
    if (!isLoaded) {
      spinner_->hide();
      retry_->show();
      placeControls();
      co_return;
    }
    auto pending2 = media::decodePictureWithin(bytes, kLargePictureBound);
    const QImage image = co_await std::move(pending2);
    // Checked again because decoding is a second suspension.
    if (!self || generation != generation_) co_return;
    spinner_->hide();
    showPicture(image, bytes);
  }

  void showPicture(const QImage& image, const QByteArray& bytes) {
    if (shownPicture_) shownPicture_->deleteLater();
    // A null image from the decoder shows a label, with no menu or panning.
    if (image.isNull()) {
      auto* text = new QLabel(QStringLiteral("无法显示这张图片"), this);
      text->setObjectName(QStringLiteral("fullscreenImageUnreadable"));
      text->setAlignment(Qt::AlignCenter);
      text->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
      text->setAttribute(Qt::WA_TransparentForMouseEvents);
      shownPicture_ = text;
    } else {
      auto* view = new ImagePanView(image, name_);
      view->setObjectName(QStringLiteral("fullscreenImagePicture"));
      auto* menu = new ImageMenu(name_, bytes, view, this);
      menu->setObjectName(QStringLiteral("fullscreenImageMenu"));
      QPointer<FullscreenPage> self(this);
      // The menu's close-first hook rejects the page; the QPointer keeps it from touching a page
      // already deleted.
      menu->setCloseFirst([self] {
        if (self) self->reject();
      });
      // Filtering the view routes its clicks into eventFilter's tap test.
      view->installEventFilter(this);
      pictureView_ = view;
      shownPicture_ = menu;
    }
    shownPicture_->show();
    // Lowered so the back button, the info button and the card, which placeControls raises, stay
    // on top.
    shownPicture_->lower();
    placeControls();
  }

  QPointer<QWidget> window_;
  ImageBytesLoader loader_;
  QString name_;
  int generation_ = 0;
  ArcSpinner* spinner_;
  QPushButton* retry_;
  QToolButton* back_ = nullptr;
  QToolButton* info_ = nullptr;
  QFrame* card_ = nullptr;
  QPointer<QWidget> shownPicture_;
  // The picture itself, whose taps close the page and whose drags pan it.
  QPointer<QWidget> pictureView_;
  std::optional<QPointF> pressedAt_;
};

}  // namespace

// A page 200 wide gives 168, a page 500 wide is capped at 320, and a page under 32 wide gives 0.
int fullscreenDetailsWidth(int pageWidth) { return std::clamp(pageWidth - 32, 0, 320); }

QCoro::Task<> showFullscreenImagePage(QWidget* context, ImageBytesLoader loader, QString name,
                                      ImageDetailsBuilder details, bool showClose) {
  QWidget* window = context ? context->window() : nullptr;
  // Nothing opens without a window to cover or a loader to call.
  if (!window || !loader) co_return;
  // The page lies beside the page that asked, not below it: it takes that page's actions along.
  const ImageWorkspaceActions* found = ImageWorkspaceActions::nearest(context);
  const std::optional<ImageWorkspaceActions> actions = found ? std::optional(*found) : std::nullopt;
  QPointer<QDialog> page = new FullscreenPage(window, std::move(loader), std::move(name), std::move(details), showClose);
  if (actions) ImageWorkspaceActions::attach(page, *actions);
  // open() returns at once; the wait below ends on the first finished signal, whether it comes
  // from the back button, a tap or the menu.
  page->open();
  auto pending3 = firstValue(static_cast<QDialog*>(page.data()), &QDialog::finished);
  co_await std::move(pending3);
}

// Finds the page by kPageName, so a caller can tell whether one is already open.
QDialog* shownFullscreenImagePage(const QWidget* context) { return shownDialogNamed(context, kPageName); }

}  // namespace halvex
