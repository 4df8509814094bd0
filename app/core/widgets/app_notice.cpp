/*
 * Shows short toast messages over a window, at most one per window overlay. The shown toast is
 * recorded in a static map keyed by the overlay, so a new toast replaces the old one and a late
 * dismissal can tell whether its toast is still current. A ToastNotice holds a label (and, when
 * installed, a check badge and an optional try button) and paints its rounded card from the
 * current theme. It sizes itself and centres itself near the top of its parent window whenever the
 * overlay reports a resize. Its shadow is a sibling widget kept just below it in the window's
 * stacking order. A single-shot timer started on first show calls the dismiss closure built in
 * showNotice, and that closure removes the toast through the overlay.
 */
#include "app/core/widgets/app_notice.h"

#include <QAccessible>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/root_overlay.h"
#include "app/core/widgets/styled_button.h"

namespace halvex {

namespace {

// Logical pixels: the gap kept to each side of the window, the widest a toast grows, and its top
// offset on desktop and on touch platforms.
constexpr int kSideMargin = 16;
constexpr int kMaximumWidth = 440;
constexpr int kDesktopTop = 52;
constexpr int kTouchTop = 12;
constexpr QRgb kInstalledGreen = 0xFF0CBA67;

// The toast each window's overlay shows now. Keys are forgotten when their overlay goes, so the
// map never keeps a window's overlay alive.
QHash<const RootOverlay*, QPointer<ToastNotice>>& shownToasts() {
  static QHash<const RootOverlay*, QPointer<ToastNotice>> toasts;
  return toasts;
}

// The destroyed connection is made only the first time an overlay is recorded, so replacing toasts
// does not pile up connections.
void record(RootOverlay* overlay, ToastNotice* toast) {
  auto& toasts = shownToasts();
  if (!toasts.contains(overlay)) {
    QObject::connect(overlay, &QObject::destroyed, [overlay] { shownToasts().remove(overlay); });
  }
  toasts.insert(overlay, toast);
}

struct CardLook {
  QColor fill;
  QColor border;  // transparent: none
  double radius;
  double elevation;
  QColor text;
};

// Desktop toasts are a bordered surface card. Touch toasts drop the border and use a larger radius
// and elevation; plain touch toasts take the inverse surface, while installed ones keep the
// surface colours.
CardLook cardLook(const AppTheme& theme, bool touch, bool installed) {
  const ColorScheme& scheme = theme.colorScheme;
  if (!touch) return {scheme.surface(), scheme.outlineVariant(), 8, 2, scheme.onSurface()};
  if (installed) return {scheme.surface(), Qt::transparent, 14, 6, scheme.onSurface()};
  return {scheme.inverseSurface(), Qt::transparent, 14, 6, scheme.onInverseSurface()};
}

// The soft shadow under a toast's card; a separate, pointer-transparent widget so that only the
// card itself can take the pointer.
class ToastShadow : public QWidget {
 public:
  ToastShadow(double radius, double elevation, QColor fill, QWidget* parent)
      : QWidget(parent), radius_(radius), fill_(fill) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* effect = new QGraphicsDropShadowEffect(this);
    effect->setColor(QColor::fromRgba(0x42000000));
    // Blur and offset grow with elevation: touch elevation 6 gives an 18-pixel blur 3 pixels down,
    // desktop elevation 2 gives 6 and 1.
    effect->setBlurRadius(elevation * 3.0);
    effect->setOffset(0, elevation * 0.5);
    setGraphicsEffect(effect);
  }

  // Room for the blur: the shadow widget is the toast's geometry grown by this on every side.
  static constexpr int kMargin = 20;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The shape that casts the shadow lies a pixel inside the card, in the card's own colour, so
    // the card's soft edge never shows it.
    const double inset = kMargin + 1.0;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    painter.fillPath(path, fill_);
  }

 private:
  double radius_;
  QColor fill_;
};

class CheckBadge : public QWidget {
 public:
  explicit CheckBadge(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kInstalledGreen));
    painter.drawEllipse(QRectF(0, 0, 18, 18));
    // Drawn after the disc so the white check lies on top, centred at 13 of the badge's 18 pixels.
    AppIcon::paint(painter, QRectF(rect()), QStringLiteral("check"), QColor::fromRgba(0xFFFFFFFF), 13);
  }
};

}  // namespace

ToastNotice::ToastNotice(QString message, std::function<void()> dismiss, bool touch, bool installed,
                         std::function<void()> onTry, const AppTheme& theme)
    : message_(std::move(message)),
      dismiss_(std::move(dismiss)),
      touch_(touch),
      installed_(installed),
      onTry_(std::move(onTry)) {
  setObjectName(QStringLiteral("halvexToast"));
  AppTheme::install(this, theme);
  const CardLook look = cardLook(theme, touch_, installed_);

  label_ = new QLabel(this);
  // Messages often carry service texts: never read as markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setText(message_);
  label_->setWordWrap(true);
  label_->setFont(theme.font(theme.textTheme.bodyMedium));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, look.text);
  label_->setPalette(palette);

  // A plain notice is the centred label alone; an installed notice puts the badge, the text and an
  // optional button in one row.
  if (!installed_) {
    label_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 13, 18, 13);
    layout->addWidget(label_);
  } else {
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(0);
    layout->addWidget(new CheckBadge(this), 0, Qt::AlignVCenter);
    layout->addSpacing(10);
    auto* textBox = new QVBoxLayout();
    textBox->setContentsMargins(0, 8, 0, 8);
    textBox->addWidget(label_);
    layout->addLayout(textBox, 1);
    if (onTry_) {
      // The try colour is fixed from the theme's brightness when the toast is built, not looked up
      // again later.
      const QColor tryColor = QColor::fromRgba(theme.isDark() ? 0xFF58DB95 : 0xFF00874B);
      tryButton_ = new StyledButton(QStringLiteral("去试试"), [tryColor](const QWidget* context) {
        ButtonStyle style;
        TextStyle text = AppTheme::of(context).textTheme.labelLarge;
        style.textStyle = [text](const WidgetStates&) { return text; };
        style.foreground = constantColor(tryColor);
        style.padding = QMarginsF(12, 0, 12, 0);
        style.minimumSize = QSizeF(48, 36);
        style.cornerRadius = 8;
        return style;
      }, this);
      connect(tryButton_, &QAbstractButton::clicked, this, &ToastNotice::pressTry);
      layout->addWidget(tryButton_, 0, Qt::AlignVCenter);
    }
  }

  // Without a try action the toast lets every click through to what lies below it.
  if (!onTry_) setAttribute(Qt::WA_TransparentForMouseEvents);

  setAccessibleName(message_);
  setAccessibleDescription(message_);

  timer_.setSingleShot(true);
  // duration() reads onTry_ and touch_, so this must come after both are set.
  timer_.setInterval(duration());
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (dismiss_) dismiss_();
  });

  // The shadow stands in the window just below the toast; it goes with it.
  shadow_ = new ToastShadow(look.radius, look.elevation, look.fill, nullptr);
  shadow_->setObjectName(QStringLiteral("halvexToastShadow"));
}

// The shadow has no Qt parent at first and is later reparented to the window, not to the toast, so
// it is deleted by hand; the QPointer turns null if the window has already deleted it.
ToastNotice::~ToastNotice() { delete shadow_.data(); }

// A try action keeps the toast up longest, at 6 s; plain toasts last 4 s on touch and 2 s on
// desktop.
std::chrono::milliseconds ToastNotice::duration() const {
  using namespace std::chrono_literals;
  if (onTry_) return 6s;
  return touch_ ? 4s : 2s;
}

void ToastNotice::layoutInWindow() {
  QWidget* window = parentWidget();
  if (!window) return;
  // Example: a 400-pixel window leaves 368, so the toast is at most 368 wide; in a 1000-pixel
  // window the 440 cap applies.
  const int available = std::max(0, window->width() - 2 * kSideMargin);
  const int maxWidth = std::min(kMaximumWidth, available);
  const QFontMetrics metrics(label_->font());
  // The natural width is the message's one-line advance plus the layout's fixed parts: 18 + 18
  // margins for a plain toast, or margins, badge and spacing for an installed one. A short message
  // gets a snug card, and a long one wraps at the cap.
  int natural = metrics.horizontalAdvance(message_);
  if (!installed_) {
    natural += 36;
  } else {
    natural += 12 + 18 + 10 + 12;
    if (tryButton_) natural += tryButton_->sizeHint().width();
  }
  if (!touch_) natural += 2;  // the border
  const int width = std::min(maxWidth, natural + 1);
  // The height follows the label wrapped at that width, but is never below the layout's minimum
  // height.
  const int height = std::max(layout()->totalHeightForWidth(width), layout()->totalMinimumSize().height());
  const int top = touch_ ? kTouchTop : kDesktopTop;
  // Integer division centres the toast; an odd leftover puts the extra pixel on the right.
  setGeometry((window->width() - width) / 2, top, width, height);

  if (shadow_) {
    // The shadow is reparented once the toast has a window, then stacked directly under the toast
    // so it never covers the card.
    if (shadow_->parentWidget() != window) shadow_->setParent(window);
    shadow_->setGeometry(geometry().adjusted(-ToastShadow::kMargin, -ToastShadow::kMargin, ToastShadow::kMargin,
                                             ToastShadow::kMargin));
    shadow_->show();
    shadow_->stackUnder(this);
  }
}

bool ToastNotice::event(QEvent* event) {
  // Raised above a newly added page, the toast takes its shadow along.
  if (event->type() == QEvent::ZOrderChange && shadow_ && shadow_->parentWidget() == parentWidget()) {
    shadow_->stackUnder(this);
  }
  return QWidget::event(event);
}

void ToastNotice::hideEvent(QHideEvent* event) {
  // The shadow is a sibling, so it does not hide along with the toast unless hidden here.
  if (shadow_) shadow_->hide();
  QWidget::hideEvent(event);
}

void ToastNotice::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Laid out on every show, because the window may have been resized while the toast was hidden.
  layoutInWindow();
  // The timer starts once, when the toast is first shown; nothing restarts it.
  if (!timerStarted_) {
    timerStarted_ = true;
    timer_.start();
    // Screen readers are told once, as an alert carrying the message set as the accessible name.
    QAccessibleEvent announce(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
  }
}

void ToastNotice::pressTry() {
  // The toast goes first, so the try action works on a window without it.
  auto onTry = onTry_;
  if (dismiss_) dismiss_();
  if (onTry) onTry();
}

void ToastNotice::paintEvent(QPaintEvent*) {
  const AppTheme& theme = AppTheme::of(this);
  const CardLook look = cardLook(theme, touch_, installed_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  // Inset by half a pixel so the 1-pixel border stroke lies inside the widget instead of being
  // half clipped.
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  card.addRoundedRect(bounds, look.radius, look.radius);
  painter.fillPath(card, look.fill);
  if (look.border.alpha() > 0) {
    painter.setPen(QPen(look.border, 1.0));
    painter.drawPath(card);
  }
}

// A plain message with no try action.
void AppNotice::show(QWidget* context, const QString& message) { showNotice(context, message, false, {}); }

void AppNotice::showInstalled(QWidget* context, const QString& skillName, std::function<void()> onTry) {
  showNotice(context, QStringLiteral("「") + skillName + QStringLiteral("」技能已安装"), true, std::move(onTry));
}

// Null when the context has no overlay or no toast; the stored QPointer turns null once its toast
// is deleted.
ToastNotice* AppNotice::current(const QWidget* context) {
  RootOverlay* overlay = RootOverlay::existing(context);
  if (!overlay) return nullptr;
  return shownToasts().value(overlay);
}

void AppNotice::showNotice(QWidget* context, const QString& message, bool installed, std::function<void()> onTry) {
  const bool touch = HalvexStyle::isTouchPlatform(context);
  RootOverlay* overlay = RootOverlay::of(context);
  if (!overlay) return;

  // The old toast leaves the map before it is removed, so its pending dismissal no longer finds
  // itself current and does nothing.
  if (QPointer<ToastNotice> previous = shownToasts().value(overlay)) {
    shownToasts().remove(overlay);
    overlay->remove(previous);
  }

  // Dismissal is bound to this overlay and this toast: a late timer of a replaced toast, or a
  // dismissal after the window went, does nothing.
  auto self = std::make_shared<QPointer<ToastNotice>>();
  QPointer<RootOverlay> overlayHandle(overlay);
  auto dismiss = [overlayHandle, self] {
    if (!overlayHandle || !overlayHandle->isAttached()) return;
    if (self->isNull() || shownToasts().value(overlayHandle.data()) != self->data()) return;
    ToastNotice* toast = self->data();
    shownToasts().remove(overlayHandle.data());
    overlayHandle->remove(toast);
  };

  // The dismiss closure must be passed to the constructor before the toast exists, so self is a
  // shared pointer that is filled right after.
  auto* toast = new ToastNotice(message, dismiss, touch, installed, std::move(onTry), AppTheme::of(context));
  *self = toast;
  record(overlay, toast);
  overlay->insertAboveActive(toast, context);
  // The toast relayouts on every window resize; with the toast as receiver, the connection ends
  // when the toast is destroyed.
  QObject::connect(overlay, &RootOverlay::windowResized, toast, &ToastNotice::layoutInWindow);
  // Laid out at once as well, because no resize has happened yet.
  toast->layoutInWindow();
}

}  // namespace halvex
