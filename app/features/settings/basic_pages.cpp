// The small pages: 快捷键, 模型, 关于 and 获取帮助.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/model_logo.h"
#include "app/core/widgets/workspace_shortcuts.h"
#include "app/features/billing/billing_page.h"
#include "app/features/settings/halvex_help.h"
#include "app/features/settings/mcp_settings_page.h"
#include "app/features/settings/settings_dialog.h"
#include "app/features/settings/settings_page_views.h"
#include "app/features/settings/settings_pages.h"
#include "app/features/settings/settings_rows.h"

namespace halvex {

namespace {

// Each text cell is a QLabel whose object name selects its style; NAME defaults to the row-name
// style.
QLabel* cell(const QString& text, const char* name = "settingsRowName") {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// A pressable row: label, optional subtitle and a trailing icon.
QPushButton* linkRow(const QString& label, const std::optional<QString>& subtitle, const QString& icon,
                     const QString& accessibleName) {
  auto* row = new QPushButton;
  row->setObjectName(QStringLiteral("settingsCategoryRow"));
  row->setAccessibleName(accessibleName);
  // A row with a subtitle is 60 px tall; a row without one is 52 px.
  row->setMinimumHeight(subtitle ? 60 : 52);
  row->setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 8, 16, 8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* title = cell(label, "settingsRowLabel");
  // The labels and the icon let mouse events pass through, so a click anywhere on the row reaches
  // the button.
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(title);
  if (subtitle) {
    QLabel* detail = cell(*subtitle, "settingsRowDetail");
    detail->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(detail);
  }
  layout->addLayout(texts, 1);
  auto* trailing = new AppIcon(icon, 16, row);
  trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(trailing);
  return row;
}

// A plain coroutine: the page's hook outlives the lambda that would otherwise hold its captures.
QCoro::Task<> saveIn(QPointer<SettingsState> state, QString name, Json value) {
  // The QPointer is checked when the coroutine first runs; if the state is already gone, the
  // coroutine finishes without saving.
  if (state) co_await state->save(std::move(name), std::move(value));
}

}  // namespace

QWidget* buildShortcutsPage(SettingsDialog& dialog, QWidget* parent) {
  SettingsState& state = dialog.state();
  QPointer<SettingsState> owner(&state);
  // Without an API client no shortcut counts as disabled, so every row shows its Ctrl binding.
  const QSet<QString> disabled =
      state.api() ? disabledShortcutNames(*state.api()->preferences()) : QSet<QString>();
  QList<QWidget*> rows;
  // The row splits its width 2 : 2 : 1 among command, binding and action.
  const auto tableRow = [](QWidget* first, QWidget* second, QWidget* third) {
    auto* row = new QWidget;
    row->setMinimumHeight(44);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 4, 16, 4);
    layout->addWidget(first, 2);
    layout->addWidget(second, 2);
    layout->addWidget(third, 1);
    return row;
  };
  rows << tableRow(cell(QStringLiteral("命令"), "settingsHint"), cell(QStringLiteral("按键绑定"), "settingsHint"),
                   cell(QStringLiteral("操作"), "settingsHint"));
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setObjectName(QStringLiteral("settingsDivider"));
  rows << divider;
  for (const WorkspaceShortcut& shortcut : workspaceShortcuts()) {
    const bool off = disabled.contains(shortcut.name);
    // A disabled shortcut shows "未绑定" with a restore button. An active one shows "Ctrl + " and its
    // key, with a delete button. Both buttons call toggleShortcut with the shortcut's name.
    QLabel* binding = cell(off ? QStringLiteral("未绑定") : QStringLiteral("Ctrl + ") + shortcut.keyText);
    binding->setObjectName(QStringLiteral("settingsBinding"));
    QPushButton* action = settingsIconButton(off ? QStringLiteral("refresh-cw") : QStringLiteral("trash"),
                                             off ? QStringLiteral("恢复绑定") : QStringLiteral("删除绑定"), !state.busy);
    const QString name = shortcut.name;
    // The button is the connection's context, so the connection ends with the button. The QPointer
    // covers the case where the state goes away first.
    QObject::connect(action, &QPushButton::clicked, action, [owner, name] {
      if (owner) startDetached(owner->toggleShortcut(name), QStringLiteral("switch a shortcut"));
    });
    auto* holder = new QWidget;
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(action);
    holderLayout->addStretch(1);
    QWidget* row = tableRow(cell(shortcut.name), binding, holder);
    // Each row is named "shortcut-" plus the shortcut's name so it can be looked up.
    row->setObjectName(QStringLiteral("shortcut-") + shortcut.name);
    rows << row;
  }
  QWidget* page = settingsPageColumn(parent);
  page->layout()->addWidget(settingsSection(QStringLiteral("快捷键"), rows));
  return page;
}

QWidget* buildModelsPage(SettingsDialog& dialog, QWidget* parent) {
  SettingsState& state = dialog.state();
  QPointer<SettingsState> owner(&state);
  const std::vector<Json>& models = state.context().models;
  QWidget* content = nullptr;
  if (models.empty()) {
    content = cell(QStringLiteral("暂无可选模型"), "settingsEmpty");
  } else {
    // The first option has an empty value and stands for automatic selection; the catalogue's
    // models follow in their given order.
    std::vector<ChoiceOption> options{{QString(), QStringLiteral("自动选择")}};
    std::map<QString, Json> logos;
    for (const Json& model : models) {
      const QString id = QString::fromStdString(model.value("id", std::string()));
      options.push_back({id, QString::fromStdString(model.value("display_name", std::string()))});
      // Only models whose logo_url ModelLogo accepts get a leading logo; the rest show none.
      if (model.contains("logo_url") && ModelLogo::available(model["logo_url"])) logos[id] = model["logo_url"];
    }
    // A stored model that left the catalogue shows as automatic, and stays stored.
    QString selected = preferenceText(state.api(), QStringLiteral("defaultModel")).value_or(QString());
    // The search skips the automatic option. A stored model id that is missing from the catalogue
    // is cleared here for display only, and the preference itself is left as it is.
    if (std::none_of(options.begin() + 1, options.end(), [&](const ChoiceOption& option) { return option.value == selected; })) {
      selected.clear();
    }
    const QUrl base = state.api() ? state.api()->baseUrl() : QUrl();
    // The lambda holds its own copies of the logo map and the base URL, so it stays usable after
    // this function returns.
    auto leading = [logos, base](const QString& value, QWidget* parent) -> QWidget* {
      const auto found = logos.find(value);
      if (found == logos.end()) return nullptr;
      return new ModelLogo(found->second, base, parent);
    };
    std::function<void(const QString&)> onSelected;
    // While a change is running, no selection callback is passed to the choice.
    if (!state.busy) {
      onSelected = [owner](const QString& value) {
        if (owner) startDetached(owner->save(QStringLiteral("defaultModel"), value.toStdString()), QStringLiteral("save the default model"));
      };
    }
    auto* choice = new SettingsChoice(std::move(options), selected, onSelected, 260, leading);
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(choice);
    layout->addStretch(1);
    content = holder;
  }
  QWidget* page = settingsPageColumn(parent);
  page->layout()->addWidget(settingsSection(QStringLiteral("默认对话模型"), {content}));
  return page;
}

QWidget* buildAboutPage(SettingsDialog& dialog, QWidget* parent) {
  QWidget* page = settingsPageColumn(parent);
  QLabel* version = cell(dialog.state().context().version);
  version->setObjectName(QStringLiteral("settingsVersion"));
  page->layout()->addWidget(settingsSection(QStringLiteral("版本"), {settingsLine(QStringLiteral("当前版本"), version)}));
  auto* text = new QLabel(QStringLiteral(
      "Halvex 是你的 AI 工作助手。你可以用日常语言让它整理文件、编写代码，也可以和它一起创作图片、音乐和视频。"));
  text->setWordWrap(true);
  text->setContentsMargins(16, 14, 16, 14);
  page->layout()->addWidget(settingsSection(QStringLiteral("关于 Halvex"), {text}));
  return page;
}

QWidget* buildHelpPage(SettingsDialog& dialog, QWidget* parent) {
  QPointer<SettingsDialog> owner(&dialog);
  // Both rows stay usable while a change runs: they change nothing here.
  QPushButton* feedback = linkRow(QStringLiteral("意见反馈"), std::nullopt, QStringLiteral("chevron-right"),
                                  QStringLiteral("意见反馈"));
  // The dialog is the connection's context, so clicks stop being handled once the dialog is
  // destroyed.
  QObject::connect(feedback, &QPushButton::clicked, &dialog, [owner] {
    if (!owner) return;
    const SettingsContext& context = owner->state().context();
    // Both hooks are copied out of the context before the coroutine starts, so it never reads the
    // context across a suspension.
    auto signIn = context.ensureAuthenticated;
    auto open = context.openFeedback;
    startDetached([](QPointer<SettingsDialog> dialog, std::function<QCoro::Task<bool>()> signIn,
                     std::function<QCoro::Task<bool>(QWidget*)> open) -> QCoro::Task<> {
      if (!open) {
        qInfo("settings: the feedback form is not implemented in this build");
        co_return;
      }
      // Without a sign-in hook, the user counts as signed in.
      const bool signedIn = signIn ? co_await signIn() : true;
      // After each await, the dialog is checked again through the QPointer and must still be open,
      // since it may have closed during the sign-in or while the form was shown.
      if (!signedIn || !dialog || !dialog->state().isOpen()) co_return;
      const bool sent = co_await open(dialog);
      // The notice appears only when the form reports that the feedback was sent.
      if (sent && dialog && dialog->state().isOpen()) AppNotice::show(dialog, QStringLiteral("反馈已提交"));
    }(owner, signIn, open), QStringLiteral("open the feedback form"));
  });
  QPushButton* help = linkRow(QStringLiteral("帮助文档"), QStringLiteral("在浏览器中打开 Halvex 帮助"),
                              QStringLiteral("external-link"), QStringLiteral("在浏览器中打开帮助"));
  QObject::connect(help, &QPushButton::clicked, &dialog, [owner] {
    if (owner) openHalvexHelp(owner);
  });
  QWidget* page = settingsPageColumn(parent);
  page->layout()->addWidget(settingsSection(QStringLiteral("获取帮助"), {feedback, help}));
  return page;
}

QWidget* buildMcpPage(SettingsDialog& dialog, QWidget* parent) {
  QPointer<SettingsState> state(&dialog.state());
  McpSettingsHooks hooks;
  // Every hook captures the QPointer and checks it on each call. isBusy reports busy once the
  // state is gone.
  hooks.preference = [state](const QString& name) -> std::optional<Json> {
    return state && state->api() ? state->api()->preference(name) : std::nullopt;
  };
  // The save goes through saveIn, so the running task holds its own copies of the name and value
  // rather than relying on the lambda's captures.
  hooks.save = [state](QString name, Json value) -> QCoro::Task<> { return saveIn(state, std::move(name), std::move(value)); };
  hooks.showError = [state](const QString& line) {
    if (state) state->showError(line);
  };
  hooks.isShown = [state] { return state && state->isOpen(); };
  hooks.isBusy = [state] { return !state || state->busy; };
  QWidget* page = settingsPageColumn(parent);
  page->layout()->addWidget(new McpSettingsPage(std::move(hooks)));
  return page;
}

void registerBuiltInSettingsPages() {
  using namespace settings_pages;
  // The built-in page names, each paired with the function that builds its page.
  const std::pair<QString, SettingsPageBuilder> pages[] = {
      {kGeneral, buildGeneralPage},   {kAppearance, buildAppearancePage},
      {kShortcuts, buildShortcutsPage}, {kPersonalization, buildPersonalizationPage},
      {kModels, buildModelsPage},     {kAbout, buildAboutPage},
      {kHelp, buildHelpPage},         {kMcp, buildMcpPage},
      {kBilling, buildBillingPage},
  };
  // A name that is already registered keeps its existing builder. Calling this again, or
  // registering a page under one of these names beforehand, therefore replaces nothing.
  for (const auto& [name, builder] : pages) {
    if (!hasSettingsPage(name)) registerSettingsPage(name, builder);
  }
}

}  // namespace halvex
