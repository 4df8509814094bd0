/*
 * Provides the MCP section of the settings: a page with an enable switch and a manage button, and
 * a modal dialog for editing the server list as JSON. Manage runs editMcpServers, which takes the
 * current text, gets the edited text from hooks.editText or the dialog, checks it with
 * parseMcpServersText and saves it through the hooks. The page never stores settings itself:
 * reads, busy state, saves and error display all go through McpSettingsHooks, and refresh must run
 * again for the page to show changed values.
 */
#include "app/features/settings/mcp_settings_page.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/api/local_failure.h"
#include "app/core/api/mcp_server_config.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/compact_switch.h"
#include "app/core/widgets/dialog_result.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/settings/mcp_server_settings.h"

namespace halvex {
namespace {

// Placeholder for an empty editor: an example one-server list.
const QString kHint = QStringLiteral(
    R"([{"id":"files","name":"文件服务","transport":"stdio","command":"npx.cmd","args":["-y","@modelcontextprotocol/server-filesystem","C:\\Work"]}])");

// A row with a title, an optional detail line below it and CONTROL on the right. DETAILLABEL
// receives the detail label only when DETAIL holds a value.
QWidget* settingsRow(const QString& label, const std::optional<QString>& detail, QWidget* control, QLabel** detailLabel,
                     const AppTheme& theme) {
  auto* row = new QWidget;
  row->setMinimumHeight(52);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 8, 16, 8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new QLabel(label);
  title->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;").arg(theme.colorScheme.onSurface().name()));
  texts->addWidget(title);
  if (detail) {
    auto* detailText = new QLabel(*detail);
    detailText->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(theme.colorScheme.onSurfaceVariant().name()));
    texts->addWidget(detailText);
    if (detailLabel) *detailLabel = detailText;
  }
  layout->addLayout(texts, 1);
  layout->addWidget(control, 0, Qt::AlignVCenter);
  return row;
}

ButtonStyle textButtonStyle(const QWidget* context) {
  const AppTheme& theme = AppTheme::of(context);
  ButtonStyle style;
  // Colours are copied out of the theme when the style is built, so a later theme change does not
  // reach them.
  style.foreground = [primary = theme.colorScheme.primary(), muted = theme.colorScheme.onSurfaceVariant()](
                         const WidgetStates& states) -> std::optional<QColor> { return states.disabled ? muted : primary; };
  style.overlay = [ink = theme.colorScheme.primary()](const WidgetStates& states) -> std::optional<QColor> {
    // No overlay when disabled or idle; hover tints at 8% alpha and press at 12%.
    if (states.disabled || !(states.hovered || states.pressed)) return std::nullopt;
    QColor color = ink;
    color.setAlphaF(states.pressed ? 0.12 : 0.08);
    return color;
  };
  style.padding = QMarginsF(12, 6, 12, 6);
  style.cornerRadius = 8;
  style.shrinkWrapTapTarget = true;
  return style;
}

}  // namespace

McpServersDialog::McpServersDialog(const QString& text, QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowTitle(QStringLiteral("MCP 服务"));
  // The width is fixed; only the height adapts, through the scroll area below.
  setFixedWidth(620);
  const AppTheme& theme = AppTheme::of(parent);
  // Light themes get a plain white background; dark ones use the surface colour.
  const QColor background = theme.isDark() ? theme.colorScheme.surface() : QColor(Qt::white);
  setStyleSheet(QStringLiteral("QDialog { background: %1; } QLabel { color: %2; }")
                    .arg(background.name(), theme.colorScheme.onSurface().name()));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  auto* title = new QLabel(QStringLiteral("MCP 服务"));
  title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
  layout->addWidget(title);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 8, 0, 8);
  bodyLayout->setSpacing(10);
  auto* intro = new QLabel(QStringLiteral("填写服务数组。支持 stdio 和远程 Streamable HTTP。HTTP 令牌随配置保存在本机安全存储中。"));
  intro->setWordWrap(true);
  intro->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(theme.colorScheme.onSurfaceVariant().name()));
  bodyLayout->addWidget(intro);
  auto* label = new QLabel(QStringLiteral("JSON 配置"));
  label->setStyleSheet(QStringLiteral("font-size: 12px;"));
  bodyLayout->addWidget(label);

  field_ = new QPlainTextEdit;
  field_->setAccessibleName(QStringLiteral("JSON 配置"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  field_->setFont(mono);
  field_->setPlaceholderText(kHint);
  // Tab inserts a tab character in the JSON instead of moving focus.
  field_->setTabChangesFocus(false);
  field_->setPlainText(text);
  // Between 8 and 16 lines tall: the frame and margins come on top of the lines.
  const int lineHeight = QFontMetrics(mono).lineSpacing();
  // For example, a line spacing of 15, frame width 1 and document margin 4 give a chrome of 2 × (1
  // + 4) + 4 = 14, so the field spans 134 to 254 px.
  const int chrome = 2 * (field_->frameWidth() + int(field_->document()->documentMargin())) + 4;
  field_->setMinimumHeight(8 * lineHeight + chrome);
  field_->setMaximumHeight(16 * lineHeight + chrome);
  field_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 8px; color: %2; background: %3; }")
                            .arg(theme.colorScheme.outlineVariant().name(), theme.colorScheme.onSurface().name(),
                                 background.name()));
  bodyLayout->addWidget(field_);
  scroll->setWidget(body);
  body->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  // The body shows whole where the screen has room, and scrolls only where it has not.
  const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
  // Seven tenths of the screen's free height, or 600 when there is no screen; with 1000 px free
  // the body may take 700 px before it scrolls.
  const int room = screen ? screen->availableGeometry().height() * 7 / 10 : 600;
  scroll->setMinimumHeight(std::min(body->sizeHint().height(), room));
  layout->addWidget(scroll);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  cancel_ = new QPushButton(QStringLiteral("取消"));
  cancel_->setMinimumHeight(32);
  cancel_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 16px; background: transparent; color: %1; }")
                             .arg(theme.colorScheme.primary().name()));
  save_ = new QPushButton(QStringLiteral("保存"));
  save_->setMinimumHeight(32);
  save_->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; padding: 0 16px; background: %1; color: %2; font-weight: 600; }")
                           .arg(theme.colorScheme.primary().name(), theme.colorScheme.onPrimary().name()));
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &QDialog::accept);
}

// Opens the dialog without blocking and resumes once it finishes: the saved text if it was
// accepted, nullopt for cancel or close.
QCoro::Task<std::optional<QString>> McpServersDialog::edit(QWidget* context, QString text) {
  QPointer<McpServersDialog> dialog = new McpServersDialog(text, context);
  // The dialog deletes itself when closed, so it is held through QPointer only.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  // The field is read at the moment of closing: the dialog deletes itself right after.
  auto saved = std::make_shared<std::optional<QString>>();
  QObject::connect(dialog.data(), &QDialog::accepted, dialog.data(), [saved, field = dialog->field()] {
    *saved = field->toPlainText();
  });
  const int result = co_await std::move(finished);
  if (result != QDialog::Accepted) co_return std::nullopt;
  co_return *saved;
}

// If the page is gone, the dialog or editor gets a null context.
QCoro::Task<> editMcpServers(McpSettingsHooks hooks, QPointer<QWidget> context) {
  const QString current = mcpServersEditorText(hooks.preference(kMcpServersPreference));
  std::optional<QString> text;
  if (hooks.editText) {
    text = co_await hooks.editText(context.data(), current);
  } else {
    text = co_await McpServersDialog::edit(context.data(), current);
  }
  // nullopt means the user cancelled: nothing is checked or saved.
  if (!text) co_return;
  Json servers;
  try {
    servers = parseMcpServersText(*text);
  } catch (const LocalFailure& failure) {
    // A refused text is reported only while hooks.isShown answers true; otherwise it is dropped,
    // and nothing is saved in either case.
    if (hooks.isShown && hooks.isShown()) hooks.showError(mcpConfigErrorLine(failure.message()));
    co_return;
  }
  co_await hooks.save(kMcpServersPreference, std::move(servers));
}

// The switch starts on only until refresh, at the end of this constructor, sets the stored value.
McpSettingsPage::McpSettingsPage(McpSettingsHooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  const AppTheme& theme = AppTheme::of(parent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("MCP 服务"));
  title->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600; color: %1;").arg(theme.colorScheme.onSurfaceVariant().name()));
  layout->addWidget(title);

  auto* panel = new QFrame;
  panel->setObjectName(QStringLiteral("mcpSettingsPanel"));
  panel->setStyleSheet(QStringLiteral("QFrame#mcpSettingsPanel { border: 1px solid %1; border-radius: 12px; }")
                           .arg(theme.colorScheme.outlineVariant().name()));
  auto* rows = new QVBoxLayout(panel);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  switch_ = new CompactSwitch(true, [this](bool value) {
    // Ignored while busy; otherwise the switch takes the new value before the save starts.
    if (hooks_.isBusy && hooks_.isBusy()) return;
    switch_->setValue(value);
    startDetached(hooks_.save(kMcpEnabledPreference, Json(value)), QStringLiteral("MCP switch"));
  });
  switch_->setAccessibleName(QStringLiteral("在任务中启用 MCP 工具"));
  rows->addWidget(settingsRow(QStringLiteral("在任务中启用 MCP 工具"), std::nullopt, switch_, nullptr, theme));
  auto* divider = new QFrame;
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(theme.colorScheme.outlineVariant().name()));
  rows->addWidget(divider);

  manage_ = new StyledButton(QStringLiteral("管理"), textButtonStyle);
  manage_->setIconName(QStringLiteral("settings"), 16);
  // The hooks are copied into the task, and the page is passed by QPointer, so the edit can go on
  // after the page is gone.
  connect(manage_, &QAbstractButton::clicked, this, [this] {
    if (hooks_.isBusy && hooks_.isBusy()) return;
    startDetached(editMcpServers(hooks_, QPointer<QWidget>(this)), QStringLiteral("MCP servers"));
  });
  // QString() rather than nullopt, so a detail label is made and count_ receives it for refresh to
  // fill.
  rows->addWidget(settingsRow(QStringLiteral("服务配置"), QString(), manage_, &count_, theme));
  layout->addWidget(panel);
  layout->addStretch(1);
  refresh();
}

// Rereads both preferences and the busy state; both controls are disabled while busy.
void McpSettingsPage::refresh() {
  switch_->setValue(isMcpEnabled(hooks_.preference(kMcpEnabledPreference)));
  count_->setText(mcpServerCountText(hooks_.preference(kMcpServersPreference)));
  const bool busy = hooks_.isBusy && hooks_.isBusy();
  switch_->setEnabled(!busy);
  manage_->setEnabled(!busy);
}

}  // namespace halvex
