#pragma once

// QuendarisApp: the root of the window. It turns the preference map into the themes, the locale
// and the appearance, the chat font size into the interface text scale, and shows the home of
// the window: the workspace, or a bare browser page for a browser window. Every publication of
// the preference map rebuilds it; a change of colours animates over 200 ms.

#include <QByteArray>
#include <QImage>
#include <QLocale>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/api_client.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/system_brightness.h"
#include "app/root/client_theme.h"
#include "app/root/command_line.h"
#include "app/shell/home_request.h"


namespace halvex {

class AppearanceCanvas;
class ClientUpdates;
class ToolkitTexts;


class QuendarisApp : public QWidget {
  Q_OBJECT

 public:
  QuendarisApp(ApiClient* api, WindowLaunch launch, ClientUpdates* updates,
               std::unique_ptr<SystemBrightness> systemBrightness, QWidget* parent = nullptr);
  ~QuendarisApp() override;

  // The builders of the two homes; set by the areas that make them. Until one is set, the
  // window shows its caption on an empty page.
  static void setWorkspaceBuilder(HomeBuilder builder);
  static void setBrowserWindowBuilder(HomeBuilder builder);

  // The inputs, as ApiClient publishes them.
  void setPreferences(std::shared_ptr<const Preferences> preferences);
  void setChatFontSize(int chatFontSize);
  void setWallpaper(const std::optional<QByteArray>& bytes);

  const Preferences& preferences() const { return *preferences_; }
  int chatFontSize() const { return chatFontSize_; }
  const AppTheme& lightTheme() const { return light_; }
  const AppTheme& darkTheme() const { return dark_; }
  // The theme the window shows (the target of a running change).
  const AppTheme& shownTheme() const { return shown_; }
  Brightness shownBrightness() const { return shown_.brightness(); }
  const QLocale& appLocale() const { return locale_; }
  InterfaceTextScaler textScaler() const { return InterfaceTextScaler::forChatFontSize(chatFontSize_); }
  bool isAnimatingTheme() const { return animation_.state() == QAbstractAnimation::Running; }
  const QImage& wallpaperImage() const { return wallpaperImage_; }
  QWidget* home() const { return home_; }
  AppearanceCanvas* canvas() const { return canvas_; }
  bool isBrowserWindow() const { return launch_.browserAddress.has_value(); }

  static constexpr int kThemeChangeMs = 200;

 signals:
  // The root was built anew for the present preferences.
  void rebuilt();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void showTheme(const AppTheme& target);
  void applyLocale(const QLocale& locale);
  AppTheme decorate(AppTheme theme) const;
  QWidget* buildHome();

  QPointer<ApiClient> api_;
  WindowLaunch launch_;
  ClientUpdates* updates_;
  std::unique_ptr<SystemBrightness> systemBrightness_;
  std::shared_ptr<const Preferences> preferences_ = std::make_shared<const Preferences>();
  int chatFontSize_ = 15;
  std::optional<QByteArray> wallpaperBytes_;
  QImage wallpaperImage_;

  AppTheme light_;
  AppTheme dark_;
  AppTheme shown_;
  AppTheme animationStart_;
  bool hasShownTheme_ = false;
  QVariantAnimation animation_;
  QLocale locale_;
  bool localeApplied_ = false;
  std::unique_ptr<ToolkitTexts> toolkitTexts_;

  AppearanceCanvas* canvas_ = nullptr;
  QWidget* home_ = nullptr;
};

}  // namespace halvex
