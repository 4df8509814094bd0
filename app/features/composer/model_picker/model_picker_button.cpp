/*
 * Draws the composer's model button and opens the model menu for it. refresh() rebuilds the text,
 * tooltip and logo from the workspace's model choices and runs on every state change. openMenu()
 * creates a ModelMenu over the window, then starts a detached catalogue reload that fills or fails
 * the menu. The menu's callbacks send every choice back into the model choices, and the menu
 * pointer is a guarded pointer so a menu already gone is never used.
 */
#include "app/features/composer/model_picker/model_picker_button.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/composer/model_picker/model_choice_rules.h"
#include "app/core/widgets/model_logo.h"
#include "app/features/composer/model_picker/model_menu.h"
#include "app/features/composer/model_picker/model_picker_paint.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

constexpr double kPaddingX = 12;
constexpr double kLogoGap = 5;
constexpr double kChevron = 14;

}  // namespace

ModelPickerButton::ModelPickerButton(WorkspaceState& state, QWidget* parent)
    : QWidget(parent), state_(state), logo_(new ModelLogo(this)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  // Any workspace change can alter the selected model or the catalogue, so the text and logo are
  // rebuilt each time.
  connect(&state_, &WorkspaceState::changed, this, &ModelPickerButton::refresh);
  refresh();
}

ModelPickerButton::~ModelPickerButton() {
  // The menu lives in the window's overlay; it must not outlive the button that applies its result.
  if (openedMenu()) menu_->closeWith(std::nullopt);
}

void ModelPickerButton::setProminent(bool prominent) {
  prominent_ = prominent;
  refresh();
}

void ModelPickerButton::setButtonStyle(std::optional<ButtonStyle> style) {
  style_ = std::move(style);
  refresh();
}

QString ModelPickerButton::placeholder() const {
  // A non-empty catalogue means models exist and one only needs choosing; otherwise the
  // placeholder depends on whether the workspace is still starting.
  if (!state_.models().catalog().empty()) return QStringLiteral("选择模型");
  return state_.starting ? QStringLiteral("加载模型") : QStringLiteral("暂无模型");
}

bool ModelPickerButton::showsLogo() const {
  if (prominent_) return false;
  const Json* entry = findModel(state_.models().catalog(), state_.models().selectedModel());
  // A model with no logo_url, or no selected model, gives a null Json, which ModelLogo::available
  // judges.
  const Json logoUrl = entry && entry->contains("logo_url") ? (*entry)["logo_url"] : Json();
  // The prominent variant never shows a logo; a caller's style always shows it (the fallback icon
  // when the URL is unusable).
  return style_.has_value() || ModelLogo::available(logoUrl);
}

void ModelPickerButton::refresh() {
  const Json* entry = findModel(state_.models().catalog(), state_.models().selectedModel());
  const QString name = entry ? modelText(*entry, "display_name") : QString();
  text_ = name.isEmpty() ? placeholder() : name;
  setToolTip(QStringLiteral("选择模型 · ") + text_);
  setAccessibleName(text_);
  const Json logoUrl = entry && entry->contains("logo_url") ? (*entry)["logo_url"] : Json();
  logo_->setLogo(logoUrl, state_.api() ? state_.api()->baseUrl() : QUrl());
  logo_->setVisible(showsLogo());
  updateGeometry();
  // Called directly because a refresh can toggle the logo without any resize arriving, and the
  // logo must still be vertically centred.
  resizeEvent(nullptr);
  update();
}

QFont ModelPickerButton::textFont() const {
  return prominent_ ? pickerFont(this, 16, 600) : pickerFont(this, 12, 500);
}

QSize ModelPickerButton::sizeHint() const {
  // Example: with no logo and no chevron, a name 80 px wide gives 24 + 80 = 104 px, rounded up.
  double width = 2 * kPaddingX + QFontMetricsF(textFont()).horizontalAdvance(text_);
  if (showsLogo()) width += ModelLogo::kSize + kLogoGap;
  if (showsChevron()) width += 4 + kChevron;
  return QSize(int(std::ceil(width)), kHeight);
}

QSize ModelPickerButton::minimumSizeHint() const {
  // Leaves 24 px for elided text so the button can shrink without losing its logo.
  double width = 2 * kPaddingX + 24;
  if (showsLogo()) width += ModelLogo::kSize + kLogoGap;
  return QSize(int(width), kHeight);
}

void ModelPickerButton::resizeEvent(QResizeEvent*) {
  logo_->move(int(kPaddingX), (height() - int(ModelLogo::kSize)) / 2);
}

void ModelPickerButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  WidgetStates states;
  states.hovered = hover_->isHovered();
  states.pressed = pressed_;
  states.focused = hasFocus();
  states.disabled = !isEnabled();
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Without a caller's corner radius, half the height gives the built-in stadium shape.
  const double radius = style_ && style_->cornerRadius ? *style_->cornerRadius : box.height() / 2;
  std::optional<QColor> background;
  if (style_) background = resolve(style_->background, states);
  if (background) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(*background);
    painter.drawRoundedRect(box, radius, radius);
  }
  // The hover overlay applies to every style, the caller's too.
  const StateColor overlayColor = style_ && style_->overlay ? style_->overlay : HalvexStyle::hoverOverlay(scheme);
  if (auto overlay = resolve(overlayColor, states)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(*overlay);
    painter.drawRoundedRect(box, radius, radius);
  }
  QColor ink = scheme.onSurface();
  if (style_) {
    if (auto own = resolve(style_->foreground, states)) ink = *own;
  }
  // Disabled ink keeps its hue at 38 % opacity.
  if (!isEnabled()) ink = withAlpha(ink, 0.38);
  double left = kPaddingX;
  if (showsLogo()) left += ModelLogo::kSize + kLogoGap;
  double right = width() - kPaddingX;
  if (showsChevron()) {
    AppIcon::paint(painter, QRectF(right - kChevron, (height() - kChevron) / 2.0, kChevron, kChevron),
                   QStringLiteral("chevron-down"), ink, kChevron);
    right -= kChevron + 4;
  }
  const QFont font = textFont();
  painter.setFont(font);
  painter.setPen(ink);
  // Clamped so a very narrow button elides to nothing instead of getting a negative width.
  const QRectF textBox(left, 0, std::max(0.0, right - left), height());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(font).elidedText(text_, Qt::ElideRight, textBox.width()));
}

void ModelPickerButton::mousePressEvent(QMouseEvent* event) {
  // Accepted, so the release comes back here rather than to the parent.
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    update();
  }
  event->accept();
}

void ModelPickerButton::mouseReleaseEvent(QMouseEvent* event) {
  pressed_ = false;
  update();
  // Only a release inside the button opens the menu, so dragging off cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    openMenu();
  }
}

// Leaving lets go of a press, as a button does.
void ModelPickerButton::leaveEvent(QEvent* event) {
  pressed_ = false;
  QWidget::leaveEvent(event);
}

void ModelPickerButton::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    openMenu();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ModelPickerButton::event(QEvent* event) {
  if (event->type() == AppTheme::changeEvent() || event->type() == QEvent::FontChange) {
    updateGeometry();
    update();
  }
  return QWidget::event(event);
}

// A menu that is closing counts as gone, so a new one can open while the old one finishes deleting
// itself.
ModelMenu* ModelPickerButton::openedMenu() const { return menu_ && !menu_->isClosing() ? menu_.data() : nullptr; }

void ModelPickerButton::openMenu() {
  // Guards against stacking a second menu and against opening while disabled.
  if (openedMenu() || !isEnabled()) return;
  QWidget* host = window();
  if (!host) return;
  QPointer<ModelPickerButton> self(this);
  ModelMenuInputs inputs;
  QPointer<QWidget> hostWindow(host);
  // Asked again on every layout, so the menu follows the button if the window resizes; it yields
  // an empty rect once the button or window is gone.
  inputs.anchor = [self, hostWindow]() -> QRectF {
    if (!self || !hostWindow) return {};
    return QRectF(QRectF(self->mapTo(hostWindow, QPoint(0, 0)), QSizeF(self->size())));
  };
  inputs.placeAbove = placeAbove_;
  inputs.baseUrl = state_.api() ? state_.api()->baseUrl() : QUrl();
  inputs.efforts = state_.models().efforts();
  inputs.contextTokens = state_.models().taskContext(state_.visibleConversation);
  ModelChoices* models = &state_.models();
  // Effort and context changes are dropped once the button is destroyed, because the choices
  // pointer is captured bare.
  inputs.onEffort = [self, models](const QString& id, ReasoningEffort effort) {
    if (self) models->selectEffort(id, effort);
  };
  inputs.onContext = [self, models](const QString& id, qint64 tokens) {
    if (self) models->selectContext(id, tokens);
  };
  auto* menu = new ModelMenu(host, std::move(inputs));
  // A dismissal (no id) leaves the selection and focus untouched.
  menu->onClosed = [self](std::optional<QString> id) {
    // Applied only while the button is still shown.
    if (!self || !id) return;
    self->state_.models().selectModel(*id);
    self->setFocus();
  };
  menu_ = menu;
  // The menu is already shown in its loading state; this coroutine later replaces that with the
  // list or an alert.
  startDetached(loadCatalog(menu_), QStringLiteral("model catalogue for the model menu"));
}

// The button or the menu can be destroyed while the reload is awaited, so both are re-checked
// after it. A closing menu also stops here, which keeps showCatalog and showFailure off a menu
// being torn down.
QCoro::Task<> ModelPickerButton::loadCatalog(QPointer<ModelMenu> menu) {
  QPointer<ModelPickerButton> self(this);
  std::optional<ModelCatalogChoice> catalog;
  try {
    auto loaded = co_await state_.reloadModelCatalog();
    catalog = std::move(loaded);
  } catch (const std::exception&) {
    // Shown in the menu; reopening the menu retries.
  }
  if (!self || !menu || menu->isClosing()) co_return;
  // Reached only when the reload threw a std::exception; other exception types are not caught
  // here.
  if (!catalog) {
    menu->showFailure(QStringLiteral("模型列表加载失败，请重新打开重试"));
    co_return;
  }
  menu->showCatalog(std::move(*catalog));
}

}  // namespace halvex
