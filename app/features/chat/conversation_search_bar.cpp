/*
 * Provides the in-conversation search strip: a search icon, a frameless query field, a hit
 * counter, previous/next buttons and a close button in one row. The bar reports user input as
 * signals and keeps no search state of its own. `queryChanged` carries typed text, `step` carries
 * -1 or +1, and `closed` fires on the close button or Escape. The owner answers by calling
 * `show()` with the query, the zero-based current hit and the hit count. `show()` refreshes the
 * field, the counter and which buttons are enabled.
 */
#include "app/features/chat/conversation_search_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/styled_button.h"

namespace halvex {

namespace {

// Builds the three 28×28 icon buttons. The tooltip doubles as the accessible name, so screen
// readers get the same label. The style provider reads the theme of whatever widget it is asked
// about, so the colors follow the current color scheme.
StyledButton* iconButton(const QString& tooltip, const QString& icon, QWidget* parent) {
  auto* button = new StyledButton(parent);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setIconName(icon, 16);
  button->setFixedSize(28, 28);
  button->setStyleProvider([](const QWidget* context) {
    const ColorScheme& scheme = AppTheme::of(context).colorScheme;
    ButtonStyle style;
    style.cornerRadius = 6;
    style.padding = QMarginsF();
    style.foreground = constantColor(scheme.onSurface());
    style.background = HalvexStyle::hoverOverlay(scheme);
    return style;
  });
  return button;
}

}  // namespace

ConversationSearchBar::ConversationSearchBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("conversationSearchBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 4, 6, 4);
  layout->setSpacing(2);
  searchIcon_ = new AppIcon(QStringLiteral("search"), std::nullopt, std::nullopt, 16, this);
  field_ = new QLineEdit(this);
  field_->setPlaceholderText(QStringLiteral("搜索对话内容"));
  field_->setFrame(false);
  field_->setMinimumWidth(180);
  // The filter lets `eventFilter` take Escape and Enter before the line edit handles them.
  field_->installEventFilter(this);
  counter_ = new QLabel(this);
  counter_->setTextFormat(Qt::PlainText);
  counter_->setMinimumWidth(40);
  counter_->setAlignment(Qt::AlignCenter);
  counter_->hide();
  previous_ = iconButton(QStringLiteral("上一个匹配项"), QStringLiteral("chevron-up"), this);
  next_ = iconButton(QStringLiteral("下一个匹配项"), QStringLiteral("chevron-down"), this);
  close_ = iconButton(QStringLiteral("关闭搜索"), QStringLiteral("x"), this);
  layout->addWidget(searchIcon_);
  layout->addSpacing(6);
  layout->addWidget(field_, 1);
  layout->addWidget(counter_);
  layout->addWidget(previous_);
  layout->addWidget(next_);
  layout->addWidget(close_);
  setFixedHeight(40);

  // `textEdited` fires only on user edits, not on `setText`. So when `show()` writes the owner's
  // query back into the field, `queryChanged` is not emitted again and no feedback loop starts.
  connect(field_, &QLineEdit::textEdited, this, &ConversationSearchBar::queryChanged);
  connect(previous_, &QAbstractButton::clicked, this, [this] { emit step(-1); });
  connect(next_, &QAbstractButton::clicked, this, [this] { emit step(1); });
  connect(close_, &QAbstractButton::clicked, this, &ConversationSearchBar::closed);
}

void ConversationSearchBar::show(const QString& query, int current, int count) {
  // The workspace keeps the query trimmed; the blanks being typed around it stay in the field.
  if (field_->text().trimmed() != query) field_->setText(query);
  // No counter before anything is typed; stepping needs a second hit to step to.
  counter_->setVisible(!query.isEmpty());
  // The counter is one-based: current 1 of count 5 reads "2/5". With no hits it reads "0/0" and
  // `current` is ignored.
  counter_->setText(count > 0 ? QStringLiteral("%1/%2").arg(current + 1).arg(count) : QStringLiteral("0/0"));
  previous_->setEnabled(count >= 2);
  next_->setEnabled(count >= 2);
  searchIcon_->setColor(AppTheme::of(this).colorScheme.onSurfaceVariant());
}

void ConversationSearchBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The field gets focus on every show, so the user can type at once after the bar opens.
  field_->setFocus(Qt::OtherFocusReason);
}

bool ConversationSearchBar::eventFilter(QObject* watched, QEvent* event) {
  // Escape and Enter are consumed by returning true, so the line edit never sees them. Shift+Enter
  // steps back (-1) and plain Enter steps forward (+1). All other keys fall through to normal
  // handling.
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      emit closed();
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      emit step(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ConversationSearchBar::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The rect is inset by half a pixel so the 1-pixel outline lands on pixel centers and is not
  // clipped at the widget edge.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.fillPath(shape, scheme.surface());
  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.drawPath(shape);
}

}  // namespace halvex
