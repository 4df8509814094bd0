/*
 * Creates one floating card with two buttons in the window's root overlay, places it next to the
 * selection, and watches the nearest scroll area above the context. show hides any earlier card
 * first, so each holder has at most one. hide cuts the scroll connection and removes the card
 * through the overlay, or deletes it later when the overlay does not hold it.
 */
#include "app/features/chat/reply/selection_actions.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include "app/core/widgets/root_overlay.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/chat/reply/floating_card.h"

namespace halvex {

SelectionActions::SelectionActions(QObject* parent) : QObject(parent) {}

SelectionActions::~SelectionActions() { hide(); }

void SelectionActions::show(QWidget* context, const QRect& selection, const QString& text, Action onAdd, Action onAsk) {
  hide();
  if (!context || text.trimmed().isEmpty()) return;
  RootOverlay* overlay = RootOverlay::of(context);
  QWidget* window = overlay->window();
  if (!window) return;
  auto* card = new FloatingCard(2, 3, window);
  card->setObjectName(QStringLiteral("selectionActions"));
  StyledButton* add = card->addButton(QStringLiteral("添加到对话"));
  card->addDivider();
  StyledButton* ask = card->addButton(QStringLiteral("在侧边聊天中提问"));
  QPointer<SelectionActions> self(this);
  // Hidden first: the action may rebuild the message that owns this holder.
  const auto run = [self, text](const Action& action) {
    if (self) self->hide();
    if (action) action(text);
  };
  connect(add, &QAbstractButton::clicked, this, [run, onAdd] { run(onAdd); });
  connect(ask, &QAbstractButton::clicked, this, [run, onAsk] { run(onAsk); });
  card->adjustSize();
  // The global selection is mapped into the window's coordinates, where the card is placed.
  const QRect local(window->mapFromGlobal(selection.topLeft()), window->mapFromGlobal(selection.bottomRight()));
  const QSize size = card->sizeHint();
  int top = local.top() - 6 - size.height();
  // Example: selection top at 20 with a 40-high card gives 20 − 6 − 40 = −26, so the card goes 6
  // pixels below the selection instead.
  if (top < 0) top = local.bottom() + 6;
  // Centred on the selection and clamped inside the window; if the window is narrower than the
  // card, it sits at x 0.
  const int left = std::clamp(local.center().x() - size.width() / 2, 0, std::max(0, window->width() - size.width()));
  card->setGeometry(left, top, size.width(), size.height());
  overlay->insert(card);
  card->show();
  toolbar_ = card;
  // Only the first scroll area up the parent chain is watched, and only its vertical scroll bar.
  for (QWidget* up = context; up; up = up->parentWidget()) {
    if (auto* scroller = qobject_cast<QAbstractScrollArea*>(up)) {
      scrolled_ = connect(scroller->verticalScrollBar(), &QScrollBar::valueChanged, this, [self] {
        if (self) self->hide();
      });
      break;
    }
  }
}

void SelectionActions::hide() {
  disconnect(scrolled_);
  if (FloatingCard* card = toolbar_) {
    toolbar_ = nullptr;
    if (RootOverlay* overlay = RootOverlay::existing(card); overlay && overlay->contains(card)) overlay->remove(card);
    else card->deleteLater();
  }
}

}  // namespace halvex
