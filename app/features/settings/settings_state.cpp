#include "app/features/settings/settings_state.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/local_failure.h"
#include "app/core/media/media_cache.h"
#include "app/core/theme/app_appearance.h"
#include "app/features/settings/settings_pages.h"
#include "app/features/settings/wallpaper_file.h"
#include "app/session/workspace_host.h"

namespace halvex {

namespace {

const QString kStartupReadFailure = QStringLiteral("读取 Windows 启动设置失败");

const std::vector<QString>& personalKeys() {
  static const std::vector<QString> keys{QStringLiteral("userName"), QStringLiteral("assistantName"),
                                         QStringLiteral("style"), QStringLiteral("persona"),
                                         QStringLiteral("memory")};
  return keys;
}

bool isNameKey(const QString& key) { return key == QStringLiteral("userName") || key == QStringLiteral("assistantName"); }

WorkspaceHost& requireHost(WorkspaceHost* host, const char* method) {
  if (!host) throw HostCallFailure(QStringLiteral("not_implemented"), QString::fromLatin1(method));
  return *host;
}

}  // namespace

bool preferenceFlag(const ApiClient* api, const QString& key, bool fallback) {
  const std::optional<Json> value = api ? api->preference(key) : std::nullopt;
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<QString> preferenceText(const ApiClient* api, const QString& key) {
  const std::optional<Json> value = api ? api->preference(key) : std::nullopt;
  if (!value || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

const std::vector<int>& SettingsState::chatFontSizes() {
  static const std::vector<int> sizes{14, 15, 16, 17, 20, 24};
  return sizes;
}

const QString& SettingsState::failureText() {
  static const QString text = QStringLiteral("设置失败，请检查系统权限后重试");
  return text;
}

SettingsState::SettingsState(SettingsContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {
  page = context_.initialPage.isEmpty() ? settings_pages::kGeneral : context_.initialPage;
  showingCategories = page == settings_pages::kGeneral;
  fontSize = context_.chatFontSize;
  personal = context_.personalization.is_object() ? context_.personalization : Json::object();
}

void SettingsState::close() {
  open_ = false;
  openGeneration_.advance();
}

void SettingsState::rebuild() {
  if (open_) emit changed();
}

QCoro::Task<> SettingsState::apply(std::function<QCoro::Task<>()> action) {
  if (busy || !open_) co_return;
  const StillCurrent current = stillOpen();
  busy = true;
  error.clear();
  rebuild();
  std::optional<QString> failure;
  try {
    co_await action();
  } catch (const ApiFailure& apiFailure) {
    failure = apiFailure.message();
  } catch (const LocalFailure& localFailure) {
    failure = localFailure.message();
  } catch (...) {
    // Host refusals, store failures and the like: the user can only check the permissions.
    failure = failureText();
  }
  if (!current) co_return;
  if (failure) error = *failure;
  busy = false;
  rebuild();
}

QCoro::Task<> SettingsState::save(QString key, Json value) {
  ApiClient* api = context_.api;
  // Named before it is awaited: GCC 12 destroys a lambda built inside the awaited expression twice.
  std::function<QCoro::Task<>()> action = [api, key, value]() -> QCoro::Task<> {
    if (!api) throw LocalFailure(failureText());
    co_await api->setPreference(key, value);
  };
  co_await apply(std::move(action));
}

void SettingsState::select(const QString& target) {
  page = target;
  editingKey.reset();
  showingCategories = false;
  error.clear();
  rebuild();
}

void SettingsState::showError(const QString& line) {
  error = line;
  rebuild();
}

void SettingsState::setQuery(const QString& text) {
  query = text;
  rebuild();
}

QCoro::Task<> SettingsState::readStartup() {
  if (!context_.host) co_return;
  const StillCurrent current = stillOpen();
  try {
    const bool enabled = co_await context_.host->startupEnabled();
    if (!current) co_return;
    launchAtStartup = enabled;
  } catch (const HostCallFailure& failure) {
    if (!current) co_return;
    // A host without the entry leaves the switch off and disabled, and says nothing.
    if (failure.code() == QStringLiteral("not_implemented")) co_return;
    error = kStartupReadFailure;
  }
  rebuild();
}

QCoro::Task<> SettingsState::measureMediaUsage() {
  ApiClient* api = context_.api;
  if (!api || api->mediaScope().isEmpty()) co_return;
  const StillCurrent current = stillOpen();
  qint64 total = 0;
  try {
    for (const media::MediaKind kind : {media::MediaKind::Image, media::MediaKind::Video, media::MediaKind::Audio}) {
      total += co_await media::cacheUsage(api->mediaRoot(), api->mediaScope(), kind, false);
      if (!current) co_return;
    }
  } catch (const std::exception&) {
    // An unreadable cache folder has no figure; clearing it still reports its own failure.
    co_return;
  }
  if (!current) co_return;
  mediaUsage = total;
  rebuild();
}

QCoro::Task<> SettingsState::setToggle(QString key, bool value) {
  ApiClient* api = context_.api;
  WorkspaceHost* host = context_.host;
  // Named before it is awaited: GCC 12 destroys a lambda built inside the awaited expression twice.
  std::function<QCoro::Task<>()> action = [api, host, key, value]() -> QCoro::Task<> {
    if (!api) throw LocalFailure(failureText());
    // The preference follows the host: it is written only once the system took the request.
    if (key == QStringLiteral("awake")) co_await requireHost(host, "awake").awake(value);
    co_await api->setPreference(key, value);
  };
  co_await apply(std::move(action));
}

QCoro::Task<> SettingsState::setLaunchAtStartup(bool enabled) {
  if (busy || !launchAtStartup) co_return;
  WorkspaceHost* host = context_.host;
  QPointer<SettingsState> self(this);
  const StillCurrent current = stillOpen();
  // Named before it is awaited: GCC 12 destroys a lambda built inside the awaited expression twice.
  std::function<QCoro::Task<>()> action = [host, enabled, self, current]() -> QCoro::Task<> {
    co_await requireHost(host, "startup").startup(enabled);
    if (current && self) self->launchAtStartup = enabled;
  };
  co_await apply(std::move(action));
}

int SettingsState::shownFontPosition() const {
  const int shown = fontPreview.value_or(fontSize);
  const auto& sizes = chatFontSizes();
  const auto found = std::find(sizes.begin(), sizes.end(), shown);
  return found == sizes.end() ? 1 : static_cast<int>(found - sizes.begin());
}

void SettingsState::previewFontPosition(int position) {
  if (busy) return;
  const auto& sizes = chatFontSizes();
  fontPreview = sizes[std::clamp(position, 0, static_cast<int>(sizes.size()) - 1)];
}

QCoro::Task<> SettingsState::commitFontPosition(int position) {
  const auto& sizes = chatFontSizes();
  const int size = sizes[std::clamp(position, 0, static_cast<int>(sizes.size()) - 1)];
  if (size != fontSize && !busy) {
    auto store = context_.onChatFontSize;
    QPointer<SettingsState> self(this);
    const StillCurrent current = stillOpen();
    // Named before it is awaited: GCC 12 destroys a lambda built inside the awaited expression twice.
    std::function<QCoro::Task<>()> action = [store, size, self, current]() -> QCoro::Task<> {
      if (!store) throw LocalFailure(failureText());
      co_await store(size);
      if (current && self) self->fontSize = size;
    };
    co_await apply(std::move(action));
  }
  if (!open_) co_return;
  fontPreview.reset();
  rebuild();
}

QCoro::Task<> SettingsState::chooseFolder(QString key, std::function<std::optional<QString>()> pick) {
  ApiClient* api = context_.api;
  // Named before it is awaited: GCC 12 destroys a lambda built inside the awaited expression twice.
  std::function<QCoro::Task<>()> action = [api, key, pick = std::move(pick)]() -> QCoro::Task<> {
    const std::optional<QString> chosen = pick ? pick() : std::nullopt;
    if (!chosen || chosen->isEmpty()) co_return;
    // The folder must take our files: a folder we cannot write, or one that is the file
    // system's root through a link, would only fail later and far from this choice.
    const QFileInfo folder(*chosen);
    const QString target = folder.canonicalFilePath();
    if (!api || target.isEmpty() || !QFileInfo(target).isDir() || !QFileInfo(target).isWritable() ||
        QDir(target).isRoot()) {
      throw LocalFailure(failureText());
    }
    co_await api->setPreference(key, QDir::cleanPath(folder.absoluteFilePath()).toStdString());
  };
  co_await apply(std::move(action));
}

QCoro::Task<> SettingsState::clearMediaCache() {
  ApiClient* api = context_.api;
  QPointer<SettingsState> self(this);
  const StillCurrent current = stillOpen();
  // Named before it is awaited: GCC 12 destroys a lambda built inside the awaited expression twice.
  std::function<QCoro::Task<>()> action = [api, self, current]() -> QCoro::Task<> {
    if (!api || api->mediaScope().isEmpty()) co_return;  // signed out: nobody's media to clear
    for (const media::MediaKind kind : {media::MediaKind::Image, media::MediaKind::Video, media::MediaKind::Audio}) {
      co_await media::cacheUsage(api->mediaRoot(), api->mediaScope(), kind, true);
    }
    if (current && self) self->mediaUsage = 0;
  };
  co_await apply(std::move(action));
}

QCoro::Task<> SettingsState::toggleShortcut(QString label) {
  const std::optional<Json> stored = context_.api ? context_.api->preference(QStringLiteral("disabledKeys")) : std::nullopt;
  Json list = stored && stored->is_array() ? *stored : Json::array();
  const Json entry = label.toStdString();
  const auto found = std::find(list.begin(), list.end(), entry);
  if (found != list.end()) {
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
  } else {
    list.push_back(entry);
  }
  co_await save(QStringLiteral("disabledKeys"), list);
}

QString SettingsState::personalValue(const QString& key) const {
  const auto found = personal.find(key.toStdString());
  if (found == personal.end() || !found->is_string()) return {};
  return QString::fromStdString(found->get<std::string>());
}

void SettingsState::editName(const QString& key) {
  if (busy || !isNameKey(key)) return;
  editingKey = key;
  nameDraft = personalValue(key);
  rebuild();
}

void SettingsState::cancelNameEdit() {
  editingKey.reset();
  rebuild();
}

QCoro::Task<> SettingsState::savePersonal(QString key, QString text) {
  // The key is one of ours: it becomes part of the request's path.
  if (std::find(personalKeys().begin(), personalKeys().end(), key) == personalKeys().end()) co_return;
  text.truncate(isNameKey(key) ? kNameLimit : kNoteLimit);
  ApiClient* api = context_.api;
  auto ensureAuthenticated = context_.ensureAuthenticated;
  auto publish = context_.onPersonalizationChanged;
  QPointer<SettingsState> self(this);
  const StillCurrent current = stillOpen();
  // Named before it is awaited: GCC 12 destroys a lambda built inside the awaited expression twice.
  std::function<QCoro::Task<>()> action = [=]() -> QCoro::Task<> {
    if (!api) throw LocalFailure(failureText());
    if (api->token().isEmpty()) {
      if (!ensureAuthenticated) co_return;
      const bool signedIn = co_await ensureAuthenticated();
      if (!signedIn || !current || !self) co_return;
    }
    const QString token = api->token();
    RequestOptions options;
    options.method = QStringLiteral("PUT");
    options.data = Json{{"value", text.toStdString()}};
    const Json answer = co_await api->request(QStringLiteral("/api/v1/me/personalization/") + key, options);
    // A sign-out or another account meanwhile: the answer is not this user's any more.
    if (!current || !self || api->token() != token) co_return;
    if (!answer.is_object()) throw LocalFailure(failureText());
    self->personal = answer;
    if (self->editingKey == key) self->editingKey.reset();
    if (publish) publish(answer);
  };
  co_await apply(std::move(action));
}

QCoro::Task<> SettingsState::chooseWallpaper(std::function<std::optional<QString>()> pick) {
  ApiClient* api = context_.api;
  // Named before it is awaited: GCC 12 destroys a lambda built inside the awaited expression twice.
  std::function<QCoro::Task<>()> action = [api, pick = std::move(pick)]() -> QCoro::Task<> {
    const std::optional<QString> chosen = pick ? pick() : std::nullopt;
    if (!chosen || chosen->isEmpty()) co_return;
    QByteArray bytes = co_await readCheckedWallpaper(*chosen);
    if (!api) throw LocalFailure(failureText());
    // The file first: until it is in place the old wallpaper and mode stay.
    co_await media::saveWallpaper(bytes);
    api->setWallpaper(bytes);
    co_await api->setPreference(QStringLiteral("themeMode"), theme_modes::kCustomWallpaper.toStdString());
  };
  co_await apply(std::move(action));
}

}  // namespace halvex
