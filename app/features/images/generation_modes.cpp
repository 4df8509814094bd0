/*
 * Builds a centred row of checkable pill buttons, one for each offered generation mode, and
 * reports the section a press chooses through the onSelect callback. A click never decides a
 * button's checked state itself. The click handler puts the check back to whether the button's
 * mode equals current_, and only setCurrentMode changes current_ and the checks. The owner must
 * therefore call setCurrentMode after acting on onSelect, or the row keeps showing the old mode.
 * choiceFor turns a press of the present mode into Chat, so the same button switches back to plain
 * chat.
 */
#include "app/features/images/generation_modes.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/styled_button.h"

namespace halvex {

namespace {

class ModeButton : public StyledButton {
 public:
  ModeButton(const QString& text, QWidget* parent)
      : StyledButton(text, [this](const QWidget* context) { return style(context); }, parent) {
    setCheckable(true);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    StyledButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& colors = HalvexStyle::colors();
    // Painted after the base button, so the 1-pixel outline lies on top of the fill; the checked
    // button gets the stronger outline colour.
    painter.setPen(QPen(isChecked() ? colors.outline() : colors.outlineVariant(), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the 1-pixel stroke inside the widget, and a radius of half the
    // height makes both ends fully round.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(outline, outline.height() / 2, outline.height() / 2);
  }

 private:
  ButtonStyle style(const QWidget* context) const {
    ButtonStyle style;
    const bool selected = isChecked();
    style.foreground = [](const WidgetStates&) -> std::optional<QColor> { return HalvexStyle::colors().onSurface(); };
    // Hovering or pressing adds nothing; the selected mode stands on the raised surface.
    style.background = [selected](const WidgetStates&) -> std::optional<QColor> {
      if (!selected) return std::nullopt;
      return HalvexStyle::colors().surfaceContainerHighest();
    };
    // Touch platforms get a 48-pixel-high pill and others a 32-pixel one; the radius of half that
    // (24 or 16) keeps the ends round.
    const double height = HalvexStyle::isTouchPlatform(context) ? 48 : 32;
    style.minimumSize = QSizeF(0, height);
    style.padding = QMarginsF(14, 0, 14, 0);
    style.cornerRadius = height / 2;
    style.shrinkWrapTapTarget = true;
    style.textStyle = [](const WidgetStates&) { return TextStyle{.size = 13, .weight = 500}; };
    return style;
  }
};

}  // namespace

GenerationModes::GenerationModes(std::function<void(WorkspaceSection)> onSelect, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addStretch(1);
  for (WorkspaceSection mode : offeredModes()) {
    auto* button = new ModeButton(label(mode), this);
    button->setObjectName(QStringLiteral("generationMode"));
    button->setAccessibleName(label(mode));
    connect(button, &QAbstractButton::clicked, this, [this, mode, button] {
      // The button shows the workspace's mode, not its own toggling.
      button->setChecked(current_ == mode);
      // With current_ Image, pressing Image sends Chat; with current_ Chat, it sends Image.
      if (onSelect_) onSelect_(choiceFor(mode, current_));
    });
    row->addWidget(button);
    buttons_.emplace_back(mode, button);
  }
  row->addStretch(1);
}

void GenerationModes::setCurrentMode(WorkspaceSection mode) {
  current_ = mode;
  for (auto& [offered, button] : buttons_) {
    button->setChecked(offered == mode);
    button->update();
  }
}

const std::vector<WorkspaceSection>& GenerationModes::offeredModes() {
  // Only Image is offered, so the row holds a single button between two equal stretches.
  static const std::vector<WorkspaceSection> modes{WorkspaceSection::Image};
  return modes;
}

QString GenerationModes::label(WorkspaceSection mode) {
  return mode == WorkspaceSection::Image ? QStringLiteral("图片生成") : QString();
}

WorkspaceSection GenerationModes::choiceFor(WorkspaceSection mode, WorkspaceSection current) {
  return mode == current ? WorkspaceSection::Chat : mode;
}

}  // namespace halvex
