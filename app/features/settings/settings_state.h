#pragma once

// SettingsState: what the settings screen holds while it is open, and every change it makes.
// Changes run one at a time through `apply`, which holds the busy flag and the error line of the
// whole screen; the pages only read this state and call its operations. No widgets here.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/still_current.h"

class QWidget;

namespace halvex {

class ApiClient;
class WorkspaceHost;

// What the workspace hands the screen when it opens it; fixed while it is open.
struct SettingsContext {
  ApiClient* api = nullptr;
  WorkspaceHost* host = nullptr;  // none: the host's switches stay off and disabled
  std::optional<QString> purchaseKind;  // "plan" or "credits": the shop alone
  QString creditBalance;
  std::vector<Json> models;  // catalogue order, each with id, display_name, logo_url
  QString planName = QStringLiteral("未登录");
  QString initialPage = QStringLiteral("通用");
  int chatFontSize = 15;
  // Stores a new chat font size in the workspace; fails with the reason it could not.
  std::function<QCoro::Task<>(int size)> onChatFontSize;
  // True when signed in, after showing the sign-in when needed.
  std::function<QCoro::Task<bool>()> ensureAuthenticated;
  std::function<void(const QString& planName, const QString& creditBalance)> onPlanChanged;
  QString version;  // the running build's version, shown on 关于
  Json personalization = Json::object();
  std::function<void(const Json& personalization)> onPersonalizationChanged;
  // The feedback form; true once feedback was sent. None: the form is not part of this build.
  std::function<QCoro::Task<bool>(QWidget* context)> openFeedback;
};

class SettingsState : public QObject {
  Q_OBJECT

 public:
  static const std::vector<int>& chatFontSizes();  // 14, 15, 16, 17, 20, 24
  static constexpr int kNameLimit = 60;
  static constexpr int kNoteLimit = 4000;
  static const QString& failureText();  // "设置失败，请检查系统权限后重试"

  explicit SettingsState(SettingsContext context, QObject* parent = nullptr);

  const SettingsContext& context() const { return context_; }
  ApiClient* api() const { return context_.api; }

  QString page;
  bool showingCategories = false;
  int fontSize = 15;
  std::optional<int> fontPreview;
  QString query;
  QString error;
  bool busy = false;
  std::optional<bool> launchAtStartup;
  std::optional<qint64> mediaUsage;  // bytes of cached generated media, once measured
  Json personal = Json::object();
  std::optional<QString> editingKey;
  QString nameDraft;

  // The screen closed: results that arrive later change nothing.
  void close();
  bool isOpen() const { return open_; }

  // Runs ACTION as the one change: refused while another runs; its failure shows on the error
  // line (a service's or a local failure's own sentence, else failureText()).
  QCoro::Task<> apply(std::function<QCoro::Task<>()> action);
  QCoro::Task<> save(QString key, Json value);
  void select(const QString& page);
  // A page's own refusal on the error line (the MCP editor's, for one).
  void showError(const QString& line);
  void setQuery(const QString& query);

  // The start-up reads: the start-at-login entry and the media cache's size.
  QCoro::Task<> readStartup();
  QCoro::Task<> measureMediaUsage();

  // ---- 通用 ----
  // A switch of a boolean preference; "awake" asks the host first.
  QCoro::Task<> setToggle(QString key, bool value);
  QCoro::Task<> setLaunchAtStartup(bool enabled);
  int shownFontPosition() const;
  void previewFontPosition(int position);
  QCoro::Task<> commitFontPosition(int position);
  // PICK runs inside the change and answers the folder chosen, or none when cancelled.
  QCoro::Task<> chooseFolder(QString key, std::function<std::optional<QString>()> pick);
  QCoro::Task<> clearMediaCache();

  // ---- 快捷键, 模型 ----
  QCoro::Task<> toggleShortcut(QString label);

  // ---- 个性化 ----
  QString personalValue(const QString& key) const;
  void editName(const QString& key);
  void cancelNameEdit();
  QCoro::Task<> savePersonal(QString key, QString text);

  // ---- 外观 ----
  // PICK runs inside the change and answers the picture file chosen, or none.
  QCoro::Task<> chooseWallpaper(std::function<std::optional<QString>()> pick);

 signals:
  // The screen should be built again from the state and the preferences.
  void changed();

 private:
  StillCurrent stillOpen() const { return StillCurrent(this, {&openGeneration_}); }
  void rebuild();

  SettingsContext context_;
  bool open_ = true;
  Generation openGeneration_;
};

// The boolean preference KEY, or FALLBACK when it is absent or not a boolean.
bool preferenceFlag(const ApiClient* api, const QString& key, bool fallback);
// The text preference KEY, or none.
std::optional<QString> preferenceText(const ApiClient* api, const QString& key);

}  // namespace halvex
