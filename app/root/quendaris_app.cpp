/*
 * Builds the root widget of a window. Preferences, wallpaper, chat font size and system brightness
 * all feed rebuild(), which reapplies the locale, both themes, the shown theme and the appearance.
 * showTheme fades between colour schemes with one animation that restarts from whatever is on
 * screen. The home widget is made once in the constructor, after the first rebuild, by one of two
 * process-wide builders chosen by the launch, or falls back to a caption-only page.
 */
#include "app/root/quendaris_app.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/appearance_canvas.h"
#include "app/core/widgets/desktop_caption.h"
#include "app/core/widgets/workspace_backdrop.h"
#include "app/root/toolkit_texts.h"
#include "app/core/platform/launch_chat_window.h"

namespace halvex {

namespace {

// Function-local statics, so both builders are shared by every QuendarisApp in the process and
// outlive any one window.
HomeBuilder& workspaceBuilder() {
  static HomeBuilder builder;
  return builder;
}

HomeBuilder& browserWindowBuilder() {
  static HomeBuilder builder;
  return builder;
}

// The home while the area that builds it is not part of the application: the window's caption
// (so that the window can be moved, maximised and closed) over the workspace background.
QWidget* captionOnlyHome() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new DesktopCaption(column));
  layout->addStretch(1);
  // The backdrop takes the column as its content, so the caption sits over the workspace
  // background.
  return new WorkspaceBackdrop(column);
}

}  // namespace

QuendarisApp::QuendarisApp(ApiClient* api, WindowLaunch launch, ClientUpdates* updates,
                           std::unique_ptr<SystemBrightness> systemBrightness, QWidget* parent)
    : QWidget(parent),
      api_(api),
      launch_(std::move(launch)),
      updates_(updates),
      systemBrightness_(std::move(systemBrightness)) {
  setObjectName(QStringLiteral("halvexRoot"));
  // Without a brightness source a fixed one is used, so systemBrightness_ is never null in
  // rebuild().
  if (!systemBrightness_) systemBrightness_ = std::make_unique<FixedSystemBrightness>();
  connect(systemBrightness_.get(), &SystemBrightness::changed, this, [this] { rebuild(); });

  animation_.setDuration(kThemeChangeMs);
  animation_.setEasingCurve(QEasingCurve::Linear);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  // Each step blends from animationStart_ to the current shown_ by the animation's value from 0 to
  // 1; at 100 ms of 200 the theme is halfway.
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    AppTheme::install(this, AppTheme::lerp(animationStart_, shown_, value.toDouble()));
  });
  // Ends on the exact target rather than a blend at 1.0.
  connect(&animation_, &QVariantAnimation::finished, this, [this] { AppTheme::install(this, shown_); });

  // Without an ApiClient the window keeps the default empty preferences and no wallpaper, and
  // never hears of changes.
  if (api_) {
    preferences_ = api_->preferences();
    wallpaperBytes_ = api_->wallpaper();
    if (wallpaperBytes_) wallpaperImage_ = QImage::fromData(*wallpaperBytes_);
    connect(api_, &ApiClient::preferencesChanged, this, [this] { setPreferences(api_->preferences()); });
    connect(api_, &ApiClient::wallpaperChanged, this, [this] { setWallpaper(api_->wallpaper()); });

  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The canvas must exist before rebuild(), which sets its theme mode.
  canvas_ = new AppearanceCanvas(textPreference(*preferences_, QStringLiteral("themeMode")), false, this);
  layout->addWidget(canvas_);

  // Theme, locale and appearance are installed before the home is built.
  rebuild();
  // The window is a browser window or a workspace window for its whole life.
  home_ = buildHome();
  canvas_->setContent(home_);
}

// The toolkit's texts go with their owner (ToolkitTexts removes what it installed).
QuendarisApp::~QuendarisApp() = default;

// Only windows built after this call use the new builder, since buildHome runs only in the
// constructor.
void QuendarisApp::setWorkspaceBuilder(HomeBuilder builder) { workspaceBuilder() = std::move(builder); }

void QuendarisApp::setBrowserWindowBuilder(HomeBuilder builder) { browserWindowBuilder() = std::move(builder); }

QWidget* QuendarisApp::buildHome() {
  HomeRequest request;
  request.api = api_;
  request.conversationId = launch_.conversationId;
  request.browserAddress = launch_.browserAddress;
  request.updates = updates_;
  // The home may outlive this root, so the callback checks the guarded pointer before touching it.
  request.chatFontSizeChanged = [self = QPointer<QuendarisApp>(this)](int size) {
    if (self) self->setChatFontSize(size);
  };
  request.openWindow = [](std::optional<QString> conversationId) -> QCoro::Task<> {
    co_await launchChatWindow(std::move(conversationId));
  };
  // A browser address picks the browser builder; an empty builder, or one that returns null, falls
  // back to the caption-only page.
  const HomeBuilder& builder = isBrowserWindow() ? browserWindowBuilder() : workspaceBuilder();
  QWidget* home = builder ? builder(request) : nullptr;
  return home ? home : captionOnlyHome();
}

void QuendarisApp::setPreferences(std::shared_ptr<const Preferences> preferences) {
  // A null map is replaced by empty preferences, so preferences_ is never null.
  preferences_ = preferences ? std::move(preferences) : std::make_shared<const Preferences>();
  rebuild();
}

void QuendarisApp::setChatFontSize(int chatFontSize) {
  if (chatFontSize == chatFontSize_) return;
  chatFontSize_ = chatFontSize;
  rebuild();
}

// "Same" means the same shared buffer and size: equal bytes in another buffer are decoded again
// and rebuild.
void QuendarisApp::setWallpaper(const std::optional<QByteArray>& bytes) {
  // The same bytes again keep the decoded image, so nothing below rebuilds for them.
  const bool same = bytes.has_value() == wallpaperBytes_.has_value() &&
                    (!bytes || (bytes->constData() == wallpaperBytes_->constData() &&
                                bytes->size() == wallpaperBytes_->size()));
  if (same) return;
  wallpaperBytes_ = bytes;
  wallpaperImage_ = bytes ? QImage::fromData(*bytes) : QImage();
  rebuild();
}

AppTheme QuendarisApp::decorate(AppTheme theme) const {
  // Both themes get the platform and the text scale for the current chat font size.
  theme.platform = defaultTargetPlatform();
  theme.textScale = textScaler().textScaleFactor();
  return theme;
}

void QuendarisApp::rebuild() {
  const Preferences& preferences = *preferences_;
  applyLocale(localeOf(preferences, QLocale::system()));

  light_ = decorate(clientTheme(preferences, false));
  dark_ = decorate(clientTheme(preferences, true));
  // Picks dark or light from the preferences and the system's brightness; only the chosen theme is
  // shown, though both are kept.
  const Brightness brightness = halvex::shownBrightness(preferences, systemBrightness_->brightness());
  showTheme(brightness == Brightness::Dark ? dark_ : light_);

  const std::optional<QString> themeMode = textPreference(preferences, QStringLiteral("themeMode"));
  AppAppearance::install(this, themeMode, wallpaperImage_);
  canvas_->setThemeMode(themeMode);
  // Titles the enclosing top-level window only when this root is not itself the window.
  if (QWidget* window = this->window(); window && window != this) window->setWindowTitle(QStringLiteral("Halvex"));
  update();
  emit rebuilt();
}

void QuendarisApp::showTheme(const AppTheme& target) {
  // The first theme shown never animates; later ones animate only when the colour scheme or page
  // background differs.
  const bool coloursChange = hasShownTheme_ && !(shown_.colorScheme == target.colorScheme &&
                                                 shown_.pageBackground == target.pageBackground);
  // A running change starts again from what the window shows at this moment.
  AppTheme current = hasShownTheme_ ? AppTheme::of(this) : target;
  shown_ = target;
  hasShownTheme_ = true;
  if (!coloursChange) {
    // While a fade runs, the next step's blend already heads for the new shown_, so installing now
    // would cut it short.
    if (!isAnimatingTheme()) AppTheme::install(this, shown_);
    return;
  }
  // A running fade is restarted from the blend on screen at this moment, so the colours never
  // jump.
  animation_.stop();
  animationStart_ = current;
  AppTheme::install(this, animationStart_);
  animation_.start();
}

void QuendarisApp::applyLocale(const QLocale& locale) {
  // The first call always applies, even for the default locale; later calls with the same locale
  // do nothing.
  if (localeApplied_ && locale == locale_) return;
  localeApplied_ = true;
  locale_ = locale;
  QLocale::setDefault(locale);
  setLocale(locale);
  // The toolkit's own texts (standard buttons, edit menus, the file pickers) follow the locale.
  if (!toolkitTexts_) toolkitTexts_ = std::make_unique<ToolkitTexts>();
  // Chinese installs the toolkit's Chinese texts; any other language removes them.
  toolkitTexts_->apply(locale.language() == QLocale::Chinese);
}

void QuendarisApp::paintEvent(QPaintEvent*) {
  // Under everything: the surface, which a picture theme's canvas covers.
  QPainter painter(this);
  painter.fillRect(rect(), AppTheme::of(this).colorScheme.surface());
}

}  // namespace halvex
