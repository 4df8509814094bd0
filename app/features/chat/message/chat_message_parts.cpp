/*
 * Builds the small widgets and layouts that chat message rows are assembled from: plain and elided
 * labels, a read-only monospace box, a divider, outlined-button painting, icon buttons, a progress
 * ring, a tap area and a wrapping flow layout. Colours are read from AppTheme::of on the given
 * widget or parent, either when the widget is made or when it paints. ItemListLayout owns the
 * layout items, and FlowLayout places them in runs; heightForWidth and setGeometry share one
 * arrange pass that either only measures or also applies geometry. ElidedLabel caches its size
 * hint until its text changes.
 */
#include "app/features/chat/message/chat_message_parts.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <cmath>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"

namespace halvex::message_parts {

// The box is read-only, but its text can still be selected by mouse and keyboard; with NoWrap,
// long lines extend sideways instead of reflowing.
QPlainTextEdit* monospaceTextBox(int pixelSize, QWidget* parent) {
  auto* text = new QPlainTextEdit(parent);
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setFrameShape(QFrame::NoFrame);
  // The family name alone may not resolve to a fixed-width face, so the Monospace style hint lets
  // font matching fall back to one.
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(pixelSize);
  text->setFont(mono);
  return text;
}

QFrame* horizontalDivider(QWidget* parent) {
  auto* divider = new QFrame(parent);
  divider->setFixedHeight(1);
  // The colour is read from the parent's theme once, here; the stylesheet is not refreshed
  // afterwards.
  divider->setStyleSheet(
      QStringLiteral("background: %1;").arg(AppTheme::of(parent).colorScheme.outlineVariant().name(QColor::HexArgb)));
  return divider;
}

void paintButtonOutline(QPainter& painter, const QWidget* widget, double radius) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(AppTheme::of(widget).colorScheme.outlineVariant(), 1));
  painter.setBrush(Qt::NoBrush);
  // Insetting by half a pixel on every side puts the 1 px pen on pixel centres, so the stroke is
  // crisp and stays inside the widget instead of being clipped at its edges.
  painter.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, bool wrap, QWidget* parent) {
  auto* label = new QLabel(parent);
  // With PlainText, any markup in the text is shown literally; setting both WindowText and Text
  // keeps the colour whichever role the style paints with.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  label->setWordWrap(wrap);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  label->setPalette(palette);
  return label;
}

void retainSizeWhenHidden(QWidget* widget) {
  QSizePolicy policy = widget->sizePolicy();
  // With this flag the layout keeps reserving the widget's space while it is hidden, so showing or
  // hiding it does not move its neighbours.
  policy.setRetainSizeWhenHidden(true);
  widget->setSizePolicy(policy);
}

ElidedLabel::ElidedLabel(QString text, QFont font, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(std::move(color)) {
  setFont(font_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  // An identical text returns early, which keeps the cached hint and avoids a needless relayout.
  if (text == text_) return;
  text_ = text;
  // Dropping the cache makes the next sizeHint measure again, and updateGeometry makes the layout
  // ask for it.
  hint_.reset();
  updateGeometry();
  update();
}

void ElidedLabel::setColor(const QColor& color) {
  // A colour change affects only painting, so there is no geometry update.
  color_ = color;
  update();
}

QSize ElidedLabel::sizeHint() const {
  // Measured once per text: a long trace asks every row again at each layout pass.
  if (!hint_) {
    const QFontMetrics metrics(font_);
    // The hint is the full advance of the text plus one pixel by the font height; font_ is fixed
    // after construction, so only setText has to clear the cache.
    hint_ = QSize(metrics.horizontalAdvance(text_) + 1, metrics.height());
  }
  return *hint_;
}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize hint = sizeHint();
  // The minimum width is minimumTextWidth_ (24 by default) or the full width if that is smaller:
  // text 10 px wide gives 10, while text 200 px wide gives 24. Layouts can therefore squeeze the
  // label, and paintEvent elides what no longer fits.
  return QSize(std::min(minimumTextWidth_, hint.width()), hint.height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font_);
  painter.setPen(color_);
  const QFontMetrics metrics(font_);
  // The text is elided against the current width on every paint; a label squeezed below its hint
  // ends in an ellipsis.
  painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   metrics.elidedText(text_, Qt::ElideRight, width()));
}

ItemListLayout::~ItemListLayout() {
  while (!items_.isEmpty()) delete items_.takeLast();
}

void ItemListLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  // invalidate marks the cached layout data stale so that the next layout pass recomputes it.
  invalidate();
}

QLayoutItem* ItemListLayout::itemAt(int index) const {
  // An out-of-range index returns null, which is how QLayout iteration detects the end.
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* ItemListLayout::takeAt(int index) {
  // An out-of-range index returns null; otherwise the item leaves the list, and ownership passes
  // to the caller.
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

FlowLayout::FlowLayout(int spacing, int runSpacing, QWidget* parent)
    : ItemListLayout(parent), spacing_(spacing), runSpacing_(runSpacing) {
  // Margins default to zero; callers can set their own, as traceRow does.
  setContentsMargins(0, 0, 0, 0);
}

// The zero height does not matter, because arrange only measures when apply is false and returns
// the total height for this width.
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// The hint puts every non-empty item on one line: widths 14, 100 and 30 with spacing 7 give 14 + 7
// + 100 + 7 + 30 = 158, and the height is the tallest item.
QSize FlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  bool first = true;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize size = item->sizeHint();
    width += size.width() + (first ? 0 : spacing_);
    height = std::max(height, size.height());
    first = false;
  }
  return QSize(width, height);
}

// Each item can sit on a run of its own, so the minimum is only the largest single minimum size.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// Items are laid out left to right and collected into the current run until the next one would
// overflow; the run is then flushed and a new one starts. The return value is the total height
// used.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
  struct Placed {
    QLayoutItem* item;
    QSize size;
    int x;
  };
  int y = rect.y();
  std::vector<Placed> run;
  int runHeight = 0;
  int x = rect.x();
  // flush centres each item vertically in its run (a run 20 px high with a 14 px item gives an
  // offset of 3), then moves y past the run and runSpacing_ and resets x.
  const auto flush = [&] {
    if (run.empty()) return;
    if (apply) {
      for (const Placed& placed : run) {
        placed.item->setGeometry(
            QRect(QPoint(placed.x, y + (runHeight - placed.size.height()) / 2), placed.size));
      }
    }
    y += runHeight + runSpacing_;
    run.clear();
    runHeight = 0;
    x = rect.x();
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    QSize size = item->sizeHint();
    // An item's width is capped at the rect width, but never below its own minimum: a hint of 300,
    // a rect of 200 and a minimum of 24 give 200.
    size.setWidth(std::min(size.width(), std::max(rect.width(), item->minimumSize().width())));
    // rect.right() + 1 is the exclusive right edge. A run always takes at least one item, so an
    // item too wide for the rect still gets placed.
    if (!run.empty() && x + size.width() > rect.right() + 1) flush();
    run.push_back({item, size, x});
    x += size.width() + spacing_;
    runHeight = std::max(runHeight, size.height());
  }
  flush();
  // The runSpacing_ added by the last flush is removed; two runs of 20 with runSpacing 3 advance y
  // by 46 and return 43. With no visible items y never moves, and the result is 0.
  return y - rect.y() - (y > rect.y() ? runSpacing_ : 0);
}

StyledButton* iconButton(const QString& iconName, double iconSize, const QString& toolTip, QColor color,
                         bool hoverTint, QWidget* parent) {
  auto* button = new StyledButton(parent);
  button->setIconName(iconName, iconSize);
  button->setToolTip(toolTip);
  button->setAccessibleName(toolTip);
  // The provider receives a context widget, so theme colours are read whenever the style is asked
  // for, not once at creation.
  button->setStyleProvider([color, hoverTint](const QWidget* context) {
    ButtonStyle style;
    style.foreground = [color](const WidgetStates& states) -> std::optional<QColor> {
      // A disabled button draws its icon at 38% alpha.
      return states.disabled ? withAlpha(color, 0.38) : color;
    };
    const ColorScheme& scheme = AppTheme::of(context).colorScheme;
    if (hoverTint) {
      style.overlay = HalvexStyle::hoverOverlay(scheme);
    } else {
      const QColor onSurface = scheme.onSurface();
      // Without the hover tint, the overlay is onSurface at 10% when pressed and 8% when hovered.
      // Pressed is checked first, so it wins when both states hold.
      style.overlay = [onSurface](const WidgetStates& states) -> std::optional<QColor> {
        if (states.pressed) return withAlpha(onSurface, 0.10);
        if (states.hovered) return withAlpha(onSurface, 0.08);
        return std::nullopt;
      };
    }
    style.minimumSize = QSizeF(32, 32);
    style.cornerRadius = 8;
    return style;
  });
  // The fixed 32 px size matches the style's minimumSize.
  button->setFixedSize(32, 32);
  return button;
}

ProgressRing::ProgressRing(double diameter, double stroke, QColor color, QWidget* parent)
    : QWidget(parent), diameter_(diameter), stroke_(stroke), color_(std::move(color)) {
  // The widget is fixed at the rounded-up diameter; 17.5 gives 18 × 18.
  setFixedSize(sizeHint());
  // At 16 ms a tick and 8 degrees per tick, one full turn takes 45 ticks, about 720 ms.
  spin_.setInterval(16);
  QObject::connect(&spin_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 8) % 360;
    update();
  });
  spin_.start();
}

// A value stops the spin, and no value resumes it. The isActive check avoids restarting an active
// timer, which would reset its interval.
void ProgressRing::setValue(std::optional<double> value) {
  value_ = value;
  if (value_) {
    spin_.stop();
  } else if (!spin_.isActive()) {
    spin_.start();
  }
  update();
}

QSize ProgressRing::sizeHint() const {
  const int side = static_cast<int>(std::ceil(diameter_));
  return QSize(side, side);
}

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double inset = stroke_ / 2.0;
  // The box is inset by half the stroke, so the pen stays inside the widget.
  const QRectF box(inset, inset, diameter_ - stroke_, diameter_ - stroke_);
  QPen track(withAlpha(color_, 0.2), stroke_);
  painter.setPen(track);
  painter.drawEllipse(box);
  QPen arc(color_, stroke_, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(arc);
  if (value_) {
    // Qt angles are in sixteenths of a degree. The arc starts at the top (90°), and a negative
    // span runs clockwise; a value of 0.25 gives -1440, a quarter turn, and values outside 0..1
    // are clamped.
    painter.drawArc(box, 90 * 16, -static_cast<int>(std::clamp(*value_, 0.0, 1.0) * 360 * 16));
  } else {
    // Without a value, a quarter arc is drawn whose start moves clockwise by angle_.
    painter.drawArc(box, (90 - angle_) * 16, -90 * 16);
  }
}

TapArea::TapArea(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
  // traceRow replaces this arrow with the pointing hand on its tappable rows.
  setCursor(Qt::ArrowCursor);
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
  // The tap fires only for a left-button release inside the area, so dragging out before releasing
  // cancels it; an empty callback is skipped.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace halvex::message_parts
