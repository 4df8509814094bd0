/*
 * Shows a card above the composer that asks which model should generate an image, video or music,
 * and with which settings. build turns a MediaModelChoiceInputs into a fresh body: a title, a
 * scrolling list of model rows and, for the highlighted model, setting chips, a duration slider
 * for video and a rate line, then cancel and start buttons. The card never edits its own inputs.
 * Model clicks and setting changes go out through the actions, and what the card shows changes
 * only when build runs again. fitList caps the list at a share of the window height and runs again
 * whenever that window resizes.
 */
#include "app/features/composer/media_model_choice_card.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/api/json_members.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/styled_button.h"
#include "app/core/widgets/model_logo.h"

namespace halvex {

namespace {

constexpr double kCardRadius = 16;
constexpr int kCardGap = 10;  // between the card and the composer box below it
// The list takes at most this share of the window height; fitList applies it.
constexpr double kListShare = 0.42;
// A fixed width, so the chips of every setting row start at the same x.
constexpr int kRowTitleWidth = 64;

const QString kImage = QStringLiteral("图片");
const QString kVideo = QStringLiteral("视频");
const QString kMusic = QStringLiteral("音乐");

// Plain text keeps a model name from being read as rich text. The font and color come from the
// parent's theme.
QLabel* label(const QString& text, const TextStyle& style, QColor color, QWidget* parent) {
  auto* item = new QLabel(text, parent);
  item->setTextFormat(Qt::PlainText);
  item->setFont(AppTheme::of(parent).font(style));
  QPalette palette = item->palette();
  palette.setColor(QPalette::WindowText, color);
  item->setPalette(palette);
  return item;
}

// A selected chip uses onSurface as fill and surface as text, the reverse of an unselected chip.
ButtonStyle chipStyle(const QWidget* context) {
  const ColorScheme scheme = AppTheme::of(context).colorScheme;
  ButtonStyle style;
  style.background = [scheme](const WidgetStates& states) -> std::optional<QColor> {
    return states.selected ? scheme.onSurface() : scheme.surfaceContainerHighest();
  };
  style.foreground = [scheme](const WidgetStates& states) -> std::optional<QColor> {
    return states.selected ? scheme.surface() : scheme.onSurface();
  };
  style.overlay = HalvexStyle::hoverOverlay(scheme);
  style.padding = QMarginsF(12, 5, 12, 5);
  style.cornerRadius = 14;
  style.textStyle = [](const WidgetStates&) { return TextStyle{.size = 13}; };
  return style;
}

// When disabled, the button shows onSurface at 12% for its fill and 38% for its text.
ButtonStyle startStyle(const QWidget* context) {
  const ColorScheme scheme = AppTheme::of(context).colorScheme;
  ButtonStyle style;
  style.background = [scheme](const WidgetStates& states) -> std::optional<QColor> {
    return states.disabled ? withAlpha(scheme.onSurface(), 0.12) : scheme.onSurface();
  };
  style.foreground = [scheme](const WidgetStates& states) -> std::optional<QColor> {
    return states.disabled ? withAlpha(scheme.onSurface(), 0.38) : scheme.surface();
  };
  style.padding = QMarginsF(16, 8, 16, 8);
  style.cornerRadius = 18;
  style.textStyle = [](const WidgetStates&) { return TextStyle{.size = 14, .weight = 500}; };
  return style;
}

ButtonStyle cancelStyle(const QWidget* context) {
  const ColorScheme scheme = AppTheme::of(context).colorScheme;
  ButtonStyle style;
  style.foreground = constantColor(scheme.onSurface());
  style.overlay = HalvexStyle::hoverOverlay(scheme);
  style.padding = QMarginsF(16, 8, 16, 8);
  style.cornerRadius = 18;
  style.textStyle = [](const WidgetStates&) { return TextStyle{.size = 14}; };
  return style;
}

// One offered model: logo, name and, when highlighted, the check mark on a tinted row.
class MediaModelRow : public QAbstractButton {
 public:
  // The row is checkable and starts checked when highlighted, so its checked state shows the
  // chosen model.
  MediaModelRow(const Json& model, const QUrl& baseUrl, bool highlighted, QWidget* parent)
      : QAbstractButton(parent), highlighted_(highlighted) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setCheckable(true);
    setChecked(highlighted);
    const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    const auto logoUrl = model.find("logo_url");
    // A model without logo_url hands a null Json to ModelLogo.
    auto* logo = new ModelLogo(logoUrl != model.end() ? *logoUrl : Json(), baseUrl, this);
    // Child widgets ignore the mouse, so presses land on the row itself and trigger its click.
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(logo);
    // The name falls back to the id when display_name is missing or empty.
    const QString name = jsonTextOrEmpty(model, "display_name").isEmpty() ? jsonTextOrEmpty(model, "id") : jsonTextOrEmpty(model, "display_name");
    setText(name);
    auto* title = label(name, TextStyle{.size = 14, .weight = highlighted ? 500 : 400}, scheme.onSurface(), this);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title, 1);
    if (highlighted) {
      auto* check = new AppIcon(QStringLiteral("check"), scheme.onSurface(), std::nullopt, 16, this);
      check->setObjectName(QStringLiteral("mediaModelCheck"));
      check->setAttribute(Qt::WA_TransparentForMouseEvents);
      row->addWidget(check);
    }
  }

  // Both size hints come from the inner layout, because QAbstractButton has no content of its own
  // to measure.
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = AppTheme::of(this).colorScheme;
    // The shape is inset by half a pixel so the antialiased edge stays inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    // The highlight tint is painted first, then the hover or press overlay on top of it.
    if (highlighted_) {
      painter.setBrush(scheme.surfaceContainerHighest());
      painter.drawRoundedRect(shape, 10, 10);
    }
    WidgetStates states;
    states.hovered = underMouse();
    states.pressed = isDown();
    if (const auto overlay = resolve(HalvexStyle::hoverOverlay(scheme), states)) {
      painter.setBrush(*overlay);
      painter.drawRoundedRect(shape, 10, 10);
    }
  }

 private:
  bool highlighted_;
};

}  // namespace

// Starts with no body; build adds it. The bottom margin includes kCardGap so the content stays
// clear of the strip that paintEvent leaves unpainted.
MediaModelChoiceCard::MediaModelChoiceCard(MediaModelChoiceActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), column_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("mediaModelChoiceCard"));
  column_->setContentsMargins(16, 14, 16, 12 + kCardGap);
  column_->setSpacing(0);
}

// Returns a pointer into inputs_.models, which stays valid until build stores new inputs. Gives
// nullptr when there is no highlighted id or no model has that id.
const Json* MediaModelChoiceCard::highlightedModel() const {
  if (!inputs_.highlightedId) return nullptr;
  for (const Json& model : inputs_.models) {
    if (jsonTextOrEmpty(model, "id") == *inputs_.highlightedId) return &model;
  }
  return nullptr;
}

// Each kind starts with a count row. Image adds a ratio row with auto always first and any auto in
// inputs.ratios dropped. Music adds a mode row and, only when the mode setting is song, a voice
// row. Video adds fixed ratios and the quote's resolutions. Other kinds keep the count row alone.
// For images, counts 1 and 4 read "1 张" and "4 张"; every other kind uses " 条".
std::vector<MediaChoiceRow> MediaModelChoiceCard::choices(const MediaModelChoiceInputs& inputs, const MediaQuote& quote) {
  std::vector<MediaChoiceRow> rows;
  MediaChoiceRow counts{QStringLiteral("数量"), QStringLiteral("count"), {}, std::nullopt};
  const QString unit = inputs.kind == kImage ? QStringLiteral(" 张") : QStringLiteral(" 条");
  for (const QString& count : inputs.counts) counts.options.emplace_back(count, count + unit);
  rows.push_back(std::move(counts));
  if (inputs.kind == kImage) {
    MediaChoiceRow ratios{QStringLiteral("比例"), QStringLiteral("ratio"), {{QStringLiteral("auto"), QStringLiteral("自适应")}},
                          std::nullopt};
    for (const QString& ratio : inputs.ratios) {
      if (ratio != QStringLiteral("auto")) ratios.options.emplace_back(ratio, ratio);
    }
    rows.push_back(std::move(ratios));
  } else if (inputs.kind == kMusic) {
    rows.push_back({QStringLiteral("模式"), QStringLiteral("mode"),
                    {{QStringLiteral("song"), QStringLiteral("歌曲")}, {QStringLiteral("instrumental"), QStringLiteral("纯音乐")}},
                    std::nullopt});
    const auto mode = inputs.settings.find(QStringLiteral("mode"));
    if (mode != inputs.settings.end() && mode->second == QStringLiteral("song")) {
      rows.push_back({QStringLiteral("人声"), QStringLiteral("gender"),
                      {{QStringLiteral("auto"), QStringLiteral("自动")},
                       {QStringLiteral("m"), QStringLiteral("男声")},
                       {QStringLiteral("f"), QStringLiteral("女声")}},
                      std::nullopt});
    }
  } else if (inputs.kind == kVideo) {
    rows.push_back({QStringLiteral("画面比例"), QStringLiteral("ratio"),
                    {{QStringLiteral("auto"), QStringLiteral("自适应")},
                     {QStringLiteral("9:16"), QStringLiteral("9:16")},
                     {QStringLiteral("16:9"), QStringLiteral("16:9")},
                     {QStringLiteral("1:1"), QStringLiteral("1:1")}},
                    std::nullopt});
    // The checked resolution follows quote.resolution, not the stored setting.
    MediaChoiceRow resolutions{QStringLiteral("分辨率"), QStringLiteral("resolution"), {}, quote.resolution};
    for (const QString& resolution : quote.resolutions) resolutions.options.emplace_back(resolution, resolution);
    rows.push_back(std::move(resolutions));
  }
  return rows;
}

void MediaModelChoiceCard::build(const MediaModelChoiceInputs& inputs) {
  inputs_ = inputs;
  // The scroll position is read before the old list is dropped, so the rebuilt list can return to
  // it.
  const int scrolled = list_ ? list_->verticalScrollBar()->value() : 0;
  // Deleted later: build runs from the clicks of the very buttons it replaces.
  if (body_) {
    body_->hide();
    column_->removeWidget(body_);
    body_->deleteLater();
  }
  // list_ stays null when there are no models, and fitList checks for that.
  list_ = nullptr;
  body_ = new QWidget(this);
  auto* body = new QVBoxLayout(body_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(10);
  column_->addWidget(body_);

  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const Json* model = highlightedModel();
  // The quote supplies the price, resolutions, duration and rate line. model may be nullptr here.
  const MediaQuote quote = quoteMediaModel(inputs_.kind, model, inputs_.settings);

  auto* title = label(QStringLiteral("这次用哪个模型生成") + inputs_.kind + QStringLiteral("？"),
                      TextStyle{.size = 15, .weight = 600}, scheme.onSurface(), body_);
  title->setObjectName(QStringLiteral("mediaChoiceTitle"));
  body->addWidget(title);

  if (inputs_.models.empty()) {
    auto* empty = label(QStringLiteral("暂无可用的") + inputs_.kind + QStringLiteral("模型"), TextStyle{.size = 14},
                        scheme.onSurfaceVariant(), body_);
    empty->setObjectName(QStringLiteral("mediaChoiceEmpty"));
    body->addWidget(empty);
  } else {
    list_ = new QScrollArea(body_);
    list_->setObjectName(QStringLiteral("mediaChoiceList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    QWidget* content = buildList(list_->viewport(), quote);
    list_->setWidget(content);
    content->setAutoFillBackground(false);
    body->addWidget(list_);
    fitList();
    // The position is restored after fitList, so the list already has its final height and scroll
    // range.
    list_->verticalScrollBar()->setValue(scrolled);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 2, 0, 0);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* cancel = new StyledButton(QStringLiteral("取消"), cancelStyle, body_);
  cancel->setObjectName(QStringLiteral("mediaChoiceCancel"));
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    if (actions_.onFinished) actions_.onFinished(std::nullopt);
  });
  buttons->addWidget(cancel);
  auto* startButton =
      new StyledButton(model ? QStringLiteral("开始生成 · ") + quote.priceText : QStringLiteral("开始生成"), startStyle, body_);
  startButton->setObjectName(QStringLiteral("mediaChoiceStart"));
  startButton->setEnabled(model != nullptr);
  connect(startButton, &QAbstractButton::clicked, this, [this] { start(); });
  buttons->addWidget(startButton);
  body->addLayout(buttons);
  // Shown now, not on the next turn of the event loop as a layout would, so no frame lacks it.
  body_->show();
  // The list is fitted again now that the body is shown and its sizes are known.
  fitList();
  update();
}

QWidget* MediaModelChoiceCard::buildList(QWidget* parent, const MediaQuote& quote) {
  auto* content = new QWidget(parent);
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 4, 0);
  rows->setSpacing(2);
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  const Json* highlighted = highlightedModel();
  for (const Json& model : inputs_.models) {
    const QString id = jsonTextOrEmpty(model, "id");
    // Both pointers point into inputs_.models, so the row for the model that highlightedModel
    // found is the one marked.
    auto* row = new MediaModelRow(model, inputs_.baseUrl, &model == highlighted, content);
    row->setObjectName(QStringLiteral("mediaModel:") + id);
    // The model is copied into the callback because the next build replaces inputs_.models.
    const Json offered = model;
    connect(row, &QAbstractButton::clicked, this, [this, offered, id] {
      // Read before the first action: the owner may build the card again in between.
      const auto reset = settingsForModelSwitch(inputs_.kind, offered, inputs_.settings);
      const auto select = actions_.onModelSelected;
      if (reset && actions_.onSettingsChanged) actions_.onSettingsChanged(*reset);
      if (select) select(id);
    });
    rows->addWidget(row);
  }
  // Setting rows appear only once a model is highlighted.
  if (highlighted) {
    rows->addSpacing(6);
    auto* divider = new QFrame(content);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, scheme.outlineVariant());
    divider->setPalette(line);
    rows->addWidget(divider);
    rows->addSpacing(8);
    for (const MediaChoiceRow& row : choices(inputs_, quote)) {
      rows->addWidget(chipRow(row, content));
      rows->addSpacing(6);
    }
    if (inputs_.kind == kVideo) rows->addWidget(durationRow(quote, content));
    if (quote.rateLine) {
      rows->addSpacing(4);
      auto* rate = label(*quote.rateLine, TextStyle{.size = 13}, scheme.onSurfaceVariant(), content);
      rate->setObjectName(QStringLiteral("mediaChoiceRateLine"));
      rows->addWidget(rate);
    }
  }
  rows->addStretch(1);
  return content;
}

QWidget* MediaModelChoiceCard::chipRow(const MediaChoiceRow& row, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* chips = new QHBoxLayout(line);
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(6);
  auto* title = label(row.title, TextStyle{.size = 13}, AppTheme::of(parent).colorScheme.onSurfaceVariant(), line);
  title->setFixedWidth(kRowTitleWidth);
  chips->addWidget(title);
  const auto current = inputs_.settings.find(row.key);
  // A value fixed by the row, such as the quoted resolution, wins over the stored setting. With
  // neither, no chip is checked.
  const std::optional<QString> selected =
      row.selectedValue ? row.selectedValue
                        : (current != inputs_.settings.end() ? std::optional<QString>(current->second) : std::nullopt);
  for (const auto& [value, text] : row.options) {
    auto* chip = new StyledButton(text, chipStyle, line);
    chip->setObjectName(QStringLiteral("mediaChip:") + row.key + QLatin1Char(':') + value);
    chip->setCheckable(true);
    chip->setChecked(selected == value);
    const QString key = row.key;
    const QString chosen = value;
    connect(chip, &QAbstractButton::clicked, this, [this, key, chosen] { changeSetting(key, chosen); });
    chips->addWidget(chip);
  }
  chips->addStretch(1);
  return line;
}

QWidget* MediaModelChoiceCard::durationRow(const MediaQuote& quote, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  auto* title = label(QStringLiteral("时长"), TextStyle{.size = 13}, scheme.onSurfaceVariant(), line);
  title->setFixedWidth(kRowTitleWidth);
  row->addWidget(title);
  auto* slider = new QSlider(Qt::Horizontal, line);
  slider->setObjectName(QStringLiteral("mediaDuration"));
  slider->setRange(5, 15);
  slider->setSingleStep(1);
  slider->setPageStep(1);
  slider->setTickInterval(1);
  // The slider is held to 5–15 seconds in one-second steps.
  slider->setValue(std::clamp(quote.seconds, 5, 15));
  // Changes go out when a drag ends: building the card again mid-drag would drop the slider.
  slider->setTracking(false);
  const QString spoken = QString::number(slider->value()) + QStringLiteral(" 秒");
  slider->setAccessibleName(QStringLiteral("时长"));
  slider->setAccessibleDescription(spoken);
  row->addWidget(slider, 1);
  auto* value = label(QString::number(quote.seconds) + QStringLiteral(" 秒"), TextStyle{.size = 13}, scheme.onSurface(), line);
  value->setObjectName(QStringLiteral("mediaDurationText"));
  value->setMinimumWidth(40);
  row->addWidget(value);
  // While dragging, only the label follows the handle; the setting is sent out through
  // valueChanged.
  connect(slider, &QSlider::sliderMoved, value,
          [value](int seconds) { value->setText(QString::number(seconds) + QStringLiteral(" 秒")); });
  connect(slider, &QSlider::valueChanged, this,
          [this](int seconds) { changeSetting(QStringLiteral("duration"), QString::number(seconds)); });
  return line;
}

void MediaModelChoiceCard::changeSetting(const QString& key, const QString& value) {
  // Sends the whole settings map with one key replaced. inputs_ itself stays unchanged until build
  // runs again.
  MediaChoice changed = inputs_.settings;
  changed[key] = value;
  if (actions_.onSettingsChanged) actions_.onSettingsChanged(std::move(changed));
}

void MediaModelChoiceCard::start() {
  const Json* model = highlightedModel();
  // Does nothing when no model is highlighted, which matches the disabled start button.
  if (!model || !inputs_.highlightedId) return;
  // The id and the finish callback are copied before onSettingsChanged runs, as in the model rows'
  // handler.
  const QString id = *inputs_.highlightedId;
  // The settings from settingsToStart are sent first, then finish receives the model id.
  MediaChoice started = settingsToStart(inputs_.kind, model, inputs_.settings);
  const auto finish = actions_.onFinished;
  if (actions_.onSettingsChanged) actions_.onSettingsChanged(std::move(started));
  if (finish) finish(id);
}

void MediaModelChoiceCard::fitList() {
  if (!list_ || !list_->widget()) return;
  // A card that is its own window measures its screen instead. With neither, height stays 0 and
  // the cap falls to 80.
  QWidget* host = window();
  double height = 0;
  if (host && host != this) {
    height = host->height();
  } else if (const QScreen* shown = screen()) {
    height = shown->availableGeometry().height();
  }
  // In a 900-pixel window the cap is floor(378.0) = 378. A 150-pixel window gives 63, which is
  // raised to 80.
  const int cap = std::max(80, static_cast<int>(std::floor(height * kListShare)));
  // adjustSize runs first so that sizeHint reflects the rows just built.
  list_->widget()->adjustSize();
  const int wanted = list_->widget()->sizeHint().height();
  list_->setFixedHeight(std::min(wanted, cap));
  // The scroll bar appears only when the rows need more than the cap.
  list_->setVerticalScrollBarPolicy(wanted > cap ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void MediaModelChoiceCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* host = window();
  // When the card moves to another window, the filter leaves the old one, so only resizes of the
  // current window refit the list.
  if (host != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    // A top-level card watches nothing, and fitList then uses the screen.
    watchedWindow_ = host != this ? host : nullptr;
    if (watchedWindow_) watchedWindow_->installEventFilter(this);
  }
  fitList();
}

bool MediaModelChoiceCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::Resize) fitList();
  // Events pass on unchanged; the filter only watches them.
  return QWidget::eventFilter(watched, event);
}

void MediaModelChoiceCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.setBrush(scheme.surfaceContainerLowest());
  // The bottom kCardGap is left unpainted, which forms the gap above the composer box.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kCardGap);
  painter.drawRoundedRect(card, kCardRadius, kCardRadius);
}

}  // namespace halvex
