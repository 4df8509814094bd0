/*
 * Builds the general settings page from the dialog's SettingsState: a language choice and chat
 * font slider, the stay-awake and start-at-login switches, four folder rows with the media cache's
 * size and clear button, and two notification toggles. All shown values are read once, when the
 * page is built. Each change goes to a SettingsState method whose task is run with startDetached.
 * Handlers reach the state through QPointer, so they do nothing once it is gone. While the state
 * is busy, the slider is disabled, the text buttons are made with !busy, and the language and
 * start-at-login handlers stay empty.
 */
#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/platform/paths.h"
#include "app/core/widgets/compact_switch.h"
#include "app/features/settings/settings_dialog.h"
#include "app/features/settings/settings_page_views.h"
#include "app/features/settings/settings_rows.h"
#include "app/features/settings/settings_state.h"

namespace halvex {

namespace {

// The chat font size: a six-stop slider that previews while dragged and hands the size to the
// workspace once, when released.
class FontSizeBlock : public QWidget {
 public:
  // Builds a labelled slider in a box layout; resizeEvent later decides whether the layout runs
  // side by side or stacked.
  FontSizeBlock(SettingsState& state, QWidget* parent) : QWidget(parent), state_(&state) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(16, 10, 16, 10);
    layout_->setSpacing(4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("字体大小"));
    title->setObjectName(QStringLiteral("settingsRowLabel"));
    auto* hint = new QLabel(QStringLiteral("第 5、6 档仅适用于对话区域。"));
    hint->setObjectName(QStringLiteral("settingsHint"));
    texts->addWidget(title);
    texts->addWidget(hint);
    layout_->addLayout(texts, 1);

    column_ = new QWidget;
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setObjectName(QStringLiteral("settingsFontSlider"));
    slider_->setRange(0, 5);
    slider_->setPageStep(1);
    slider_->setTickPosition(QSlider::TicksBelow);
    slider_->setTickInterval(1);
    // Set before the connections below, so placing the stored position commits nothing.
    slider_->setValue(state.shownFontPosition());
    // Busy is read once here; the slider does not follow later changes to it.
    slider_->setEnabled(!state.busy);
    slider_->setAccessibleName(QStringLiteral("字体大小"));
    describe(slider_->value());
    column->addWidget(slider_);
    auto* marks = new QHBoxLayout;
    marks->setContentsMargins(0, 0, 0, 0);
    // Centred under their stops: 小 at 0, 默认 at 1 of 5, 大 at 5.
    auto* small = new QLabel(QStringLiteral("小"));
    auto* normal = new QLabel(QStringLiteral("默认"));
    auto* large = new QLabel(QStringLiteral("大"));
    for (QLabel* mark : {small, normal, large}) mark->setObjectName(QStringLiteral("settingsHint"));
    marks->addWidget(small);
    marks->addStretch(1);
    marks->addWidget(normal);
    marks->addStretch(6);
    marks->addWidget(large);
    column->addLayout(marks);
    layout_->addWidget(column_);

    // A drag only previews: valueChanged also fires while the handle is held, but isSliderDown()
    // is true then, so nothing is stored until sliderReleased.
    connect(slider_, &QSlider::sliderMoved, this, [this](int position) {
      state_->previewFontPosition(position);
      describe(position);
    });
    connect(slider_, &QSlider::sliderReleased, this, [this] { commit(slider_->value()); });
    // Keys and clicks on the track move it without a drag: each such move is a release.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
      if (!slider_->isSliderDown()) commit(position);
    });
  }

  QSlider* slider() const { return slider_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // For example, a 500 px wide block puts texts and slider in one row with a 250 px slider
    // column; at 400 px they stack and the column takes the full width.
    const bool sideBySide = width() >= 440;
    layout_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (sideBySide) {
      column_->setFixedWidth(250);
    } else {
      // setFixedWidth set both the minimum and the maximum to 250, so both are undone here.
      column_->setMinimumWidth(0);
      column_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
  }

 private:
  void describe(int position) {
    // The clamp keeps the index inside the six stops the range 0..5 allows; the spoken stop is
    // position + 1, so position 2 is read as stop 3 with chatFontSizes()[2].
    const int size = SettingsState::chatFontSizes()[std::clamp(position, 0, 5)];
    slider_->setAccessibleDescription(QStringLiteral("第 %1 档，字号 %2").arg(position + 1).arg(size));
  }
  void commit(int position) {
    // The flag drops a commit that starts while another is being started, such as one from a
    // valueChanged fired during it; a gone state drops it too.
    if (committing_ || !state_) return;
    committing_ = true;
    startDetached(state_->commitFontPosition(position), QStringLiteral("store the chat font size"));
    committing_ = false;
  }

  // QPointer, because the block may outlive the state; commit then returns early.
  QPointer<SettingsState> state_;
  QBoxLayout* layout_;
  QWidget* column_;
  QSlider* slider_;
  bool committing_ = false;
};

// In the interface language ("0 字节" for Chinese), as the rest of the page.
QString sizeText(qint64 bytes) {
  // Precision 1 with the traditional format counts in powers of 1024, so 1536 bytes becomes 1.5 of
  // the kilobyte unit in the current locale.
  return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// One folder row: the stored path under KEY, or FALLBACK when none is stored, with a change button
// that asks the state to choose a new folder.
QWidget* directoryRow(SettingsDialog& dialog, const QString& key, const QString& label, const QString& fallback) {
  SettingsState& state = dialog.state();
  const QString shown = preferenceText(state.api(), key).value_or(fallback);
  QPushButton* change = settingsTextButton(QStringLiteral("更改"), !state.busy);
  QPointer<SettingsDialog> owner(&dialog);
  // The dialog is the connection's context, so the slot is dropped with the dialog; the QPointer
  // copy still covers the gap before that.
  QObject::connect(change, &QPushButton::clicked, &dialog, [owner, key] {
    if (!owner) return;
    // The state gets a picker rather than a path; the picker gives nullopt when the dialog is gone
    // or no pickFolder is set.
    auto pick = [owner]() -> std::optional<QString> {
      return owner && owner->pickFolder ? owner->pickFolder(owner) : std::nullopt;
    };
    startDetached(owner->state().chooseFolder(key, pick), QStringLiteral("choose a folder"));
  });
  return settingsLine(label, change, shown, true);
}

}  // namespace

QWidget* buildGeneralPage(SettingsDialog& dialog, QWidget* parent) {
  SettingsState& state = dialog.state();
  QPointer<SettingsState> owner(&state);
  QWidget* page = settingsPageColumn(parent);
  // Relies on settingsPageColumn giving the page a QVBoxLayout; with any other layout this cast is
  // invalid.
  auto* layout = static_cast<QVBoxLayout*>(page->layout());

  const QString language = preferenceText(state.api(), QStringLiteral("language")).value_or(QStringLiteral("简体中文"));
  std::function<void(const QString&)> onLanguage;
  if (!state.busy) {
    onLanguage = [owner](const QString& value) {
      if (owner) startDetached(owner->save(QStringLiteral("language"), value.toStdString()), QStringLiteral("save the language"));
    };
  }
  auto* languageChoice = new SettingsChoice(
      {{QStringLiteral("简体中文"), QStringLiteral("简体中文")}, {QStringLiteral("跟随系统"), QStringLiteral("跟随系统")}},
      language, onLanguage);
  layout->addWidget(settingsSection(QStringLiteral("常规"),
                                    {settingsLine(QStringLiteral("语言"), languageChoice), new FontSizeBlock(state, nullptr)}));

  std::function<void(bool)> onStartup;
  // launchAtStartup is optional: when it is unknown the switch shows off and gets no handler, as
  // it does while busy.
  if (!state.busy && state.launchAtStartup) {
    onStartup = [owner](bool enabled) {
      if (owner) startDetached(owner->setLaunchAtStartup(enabled), QStringLiteral("change the start-at-login entry"));
    };
  }
  auto* startup = new CompactSwitch(state.launchAtStartup.value_or(false), std::move(onStartup));
  startup->setAccessibleName(QStringLiteral("开机自动启动"));
  layout->addWidget(settingsSection(
      QStringLiteral("运行"), {settingsToggle(state, QStringLiteral("awake"), QStringLiteral("运行时防止系统休眠")),
                               settingsLine(QStringLiteral("开机自动启动"), startup)}));

  QPushButton* clear = settingsTextButton(QStringLiteral("清除"), !state.busy);
  QObject::connect(clear, &QPushButton::clicked, page, [owner] {
    if (owner) startDetached(owner->clearMediaCache(), QStringLiteral("clear the media cache"));
  });
  // No size is shown while mediaUsage is unknown, rather than a zero.
  const std::optional<QString> usage = state.mediaUsage ? std::optional<QString>(sizeText(*state.mediaUsage)) : std::nullopt;
  layout->addWidget(settingsSection(
      QStringLiteral("存储"),
      {directoryRow(dialog, QStringLiteral("mediaCache"), QStringLiteral("生成媒体缓存目录"),
                    QStringLiteral("Windows 本地应用数据目录")),
       settingsLine(QStringLiteral("生成媒体缓存"), clear, usage),
       directoryRow(dialog, QStringLiteral("cache"), QStringLiteral("系统缓存目录"),
                    paths::join(paths::localAppData(), QStringLiteral("QuendarisEngine"), QStringLiteral("Browser"))),
       directoryRow(dialog, QStringLiteral("workspace"), QStringLiteral("默认工作空间存储路径"),
                    paths::join(paths::userProfile(), QStringLiteral("Halvex"), QStringLiteral("Projects"))),
       directoryRow(dialog, QStringLiteral("toolCache"), QStringLiteral("工具缓存目录"),
                    QStringLiteral("Windows 用户缓存和临时目录"))}));

  layout->addWidget(settingsSection(
      QStringLiteral("通知"), {settingsToggle(state, QStringLiteral("notify"), QStringLiteral("桌面通知")),
                               settingsToggle(state, QStringLiteral("sound"), QStringLiteral("通知提示音"), true)}));
  return page;
}

}  // namespace halvex
