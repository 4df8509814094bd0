/*
 * Drives the settings dialog and its SettingsState through the SettingsTest fixture, page by page:
 * general, shortcuts, models, about, help, personalization and appearance. Most tests open the
 * dialog, find a widget by its visible text with named<>, act on it, then call idle so the
 * asynchronous work and any rebuild finish before stored() reads the saved preferences or the fake
 * host's calls are checked. Other tests call SettingsState methods directly through runTask, with
 * no widgets involved. Widgets are fetched again after an action, since the page may have been
 * rebuilt in between.
 */
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

#include "app/core/async/detached.h"
#include "app/core/media/media_cache.h"
#include "app/core/widgets/compact_switch.h"
#include "app/features/settings/appearance_gallery.h"
#include "app/features/settings/halvex_help.h"
#include "app/features/settings/settings_rows.h"
#include "tests/features/settings/settings_fixture.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// ---- 通用 ----

TEST_F(SettingsTest, GeneralPageWithoutStoredPreferencesShowsTheDefaults) {
  // With nothing stored, the page shows the default language, sleep prevention and desktop
  // notifications off, and the notification sound on.
  auto dialog = open();
  EXPECT_EQ(named<SettingsChoice>(dialog.get(), QStringLiteral("简体中文")) != nullptr, true);
  EXPECT_FALSE(named<CompactSwitch>(dialog.get(), QStringLiteral("运行时防止系统休眠"))->value());
  EXPECT_FALSE(named<CompactSwitch>(dialog.get(), QStringLiteral("桌面通知"))->value());
  EXPECT_TRUE(named<CompactSwitch>(dialog.get(), QStringLiteral("通知提示音"))->value());
  QStringList paths;
  // The four directory rows are addressed by index in the order findChildren returns them. Entries
  // 0 and 3 are descriptive texts, not real paths.
  for (DirectoryPathLabel* path : dialog->findChildren<DirectoryPathLabel*>()) paths << path->fullPath();
  ASSERT_EQ(paths.size(), 4);
  EXPECT_EQ(paths[0], QStringLiteral("Windows 本地应用数据目录"));
  EXPECT_TRUE(paths[2].endsWith(QStringLiteral("Halvex/Projects")));
  EXPECT_EQ(paths[3], QStringLiteral("Windows 用户缓存和临时目录"));
  // No host entry yet known: the start-at-login switch is off and disabled, with no error.
  EXPECT_FALSE(named<CompactSwitch>(dialog.get(), QStringLiteral("开机自动启动"))->isEnabled());
  EXPECT_TRUE(dialog->state().error.isEmpty());
}

// Each click is followed by idle so its write lands before the next click. Every switch flips from
// its default, so notify becomes true, sound false and awake true.
TEST_F(SettingsTest, SwitchesWriteTheirPreferencesIntoTheKeyring) {
  auto dialog = open();
  named<CompactSwitch>(dialog.get(), QStringLiteral("桌面通知"))->click();
  idle(*dialog);
  named<CompactSwitch>(dialog.get(), QStringLiteral("通知提示音"))->click();
  idle(*dialog);
  named<CompactSwitch>(dialog.get(), QStringLiteral("运行时防止系统休眠"))->click();
  idle(*dialog);
  EXPECT_EQ(stored(QStringLiteral("notify")), Json(true));
  EXPECT_EQ(stored(QStringLiteral("sound")), Json(false));
  EXPECT_EQ(stored(QStringLiteral("awake")), Json(true));
  // Only the sleep switch reaches the host, as a single "awake on" call. The notification switches
  // only touch stored preferences.
  EXPECT_EQ(host.calls, std::vector<QString>{QStringLiteral("awake on")});
  // The rebuilt page shows what was written.
  EXPECT_TRUE(named<CompactSwitch>(dialog.get(), QStringLiteral("桌面通知"))->value());
  EXPECT_FALSE(named<CompactSwitch>(dialog.get(), QStringLiteral("通知提示音"))->value());

  // The language choice is found by its current label. Choosing follow-system stores that same
  // text as the language.
  SettingsChoice* language = named<SettingsChoice>(dialog.get(), QStringLiteral("简体中文"));
  language->choose(QStringLiteral("跟随系统"));
  idle(*dialog);
  EXPECT_EQ(stored(QStringLiteral("language")), Json("跟随系统"));
}

// Each case sets what the fake host reports before the dialog opens. No state disables the switch
// silently, a failed read disables it and shows the read error, and a known state enables it.
TEST_F(SettingsTest, StartAtLoginFollowsTheHost) {
  struct Case {
    const char* name;
    std::optional<bool> state;
    bool failRead;
    bool enabled;
    const char* error;
  };
  const Case cases[] = {
      {"missing method", std::nullopt, false, false, ""},
      {"read fails", false, true, false, "读取 Windows 启动设置失败"},
      {"known", false, false, true, ""},
  };
  for (const Case& test : cases) {
    host.startupState = test.state;
    host.failStartupRead = test.failRead;
    auto dialog = open();
    // launchAtStartup is an optional, so in this expression it counts as true once any answer is
    // known, even false. The missing-method case never answers and sets no error, so it waits the
    // full 500 ms. settle then lets remaining work finish.
    spinUntil([&] { return dialog->state().launchAtStartup || !dialog->state().error.isEmpty(); }, 500ms);
    settle();
    CompactSwitch* entry = named<CompactSwitch>(dialog.get(), QStringLiteral("开机自动启动"));
    EXPECT_EQ(entry->isEnabled(), test.enabled) << test.name;
    EXPECT_EQ(dialog->state().error, QString::fromUtf8(test.error)) << test.name;
  }
  // The host still holds the last case's false state. Clicking the switch writes true into the
  // fake host and shows the switch on.
  auto dialog = open();
  ASSERT_TRUE(spinUntil([&] { return dialog->state().launchAtStartup.has_value(); }));
  settle();
  named<CompactSwitch>(dialog.get(), QStringLiteral("开机自动启动"))->click();
  idle(*dialog);
  EXPECT_EQ(host.startupState, true);
  EXPECT_TRUE(named<CompactSwitch>(dialog.get(), QStringLiteral("开机自动启动"))->value());
  // With refuse set, turning the switch off fails. The state stays true and the permission message
  // is shown.
  host.refuse = true;
  named<CompactSwitch>(dialog.get(), QStringLiteral("开机自动启动"))->click();
  idle(*dialog);
  EXPECT_EQ(dialog->state().launchAtStartup, true);
  EXPECT_EQ(dialog->state().error, QStringLiteral("设置失败，请检查系统权限后重试"));
}

// Font commits go through the state directly, with no dialog.
TEST_F(SettingsTest, FontSizeIsHandedOverOnceOnReleaseAndAFailureKeepsTheOldSize) {
  SettingsContext made = context();
  made.chatFontSize = 18;  // not one of the six
  SettingsState state(made);
  // 18 is not one of the six sizes, yet it shows as position 1.
  EXPECT_EQ(state.shownFontPosition(), 1);
  state.fontSize = 15;
  // fontSize is set to 15 first, so committing position 1 matches the size in use and stores
  // nothing.
  runTask(state.commitFontPosition(1));  // the size in use: nothing is sent
  EXPECT_TRUE(fontSizesStored.empty());
  // Dragging through positions 2 to 4 only previews. The last preview, 20, is what the release at
  // position 4 stores, exactly once, and the preview is then cleared.
  for (int position : {2, 3, 4}) state.previewFontPosition(position);
  EXPECT_EQ(state.fontPreview, 20);
  runTask(state.commitFontPosition(4));
  EXPECT_EQ(fontSizesStored, std::vector<int>{20});
  EXPECT_EQ(state.fontSize, 20);
  EXPECT_FALSE(state.fontPreview.has_value());

  // When storing fails, the size and the shown position stay at 20 and position 4, and the font
  // error is set.
  failFontSize = true;
  runTask(state.commitFontPosition(5));
  EXPECT_EQ(state.fontSize, 20);
  EXPECT_EQ(state.shownFontPosition(), 4);
  EXPECT_EQ(state.error, QStringLiteral("字号保存失败"));
}

// Prepares four targets: a writable folder, an owner read-only folder, a link to the filesystem
// root and a path that does not exist.
TEST_F(SettingsTest, FolderChoiceIsCheckedBeforeItIsStored) {
  QTemporaryDir folders;
  const QString writable = folders.filePath(QStringLiteral("projects"));
  const QString locked = folders.filePath(QStringLiteral("locked"));
  const QString rootLink = folders.filePath(QStringLiteral("root-link"));
  QDir().mkpath(writable);
  QDir().mkpath(locked);
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  QFile::link(QStringLiteral("/"), rootLink);

  SettingsState state(context());
  // chooseFolder takes a picker callback. This lambda returns the given folder, and nullopt stands
  // for a cancelled picker, which stores nothing and sets no error.
  const auto choose = [&](std::optional<QString> folder) {
    runTask(state.chooseFolder(QStringLiteral("workspace"), [folder] { return folder; }));
  };
  choose(std::nullopt);  // cancelled
  EXPECT_FALSE(stored(QStringLiteral("workspace")).has_value());
  EXPECT_TRUE(state.error.isEmpty());
  choose(writable);
  EXPECT_EQ(stored(QStringLiteral("workspace")), Json(writable.toStdString()));
  // Each refused folder sets the permission message and leaves the earlier writable choice stored.
  QStringList refusals{rootLink, folders.filePath(QStringLiteral("missing"))};
  // Permissions bind everyone but the superuser.
  if (geteuid() != 0) refusals << locked;
  for (const QString& refused : refusals) {
    choose(refused);
    EXPECT_EQ(state.error, QStringLiteral("设置失败，请检查系统权限后重试")) << refused.toStdString();
    EXPECT_EQ(stored(QStringLiteral("workspace")), Json(writable.toStdString())) << refused.toStdString();
  }
  // Gives the owner write permission back on the locked folder before the temporary folder goes
  // away.
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The fake service answers /api/v1/me so the signed-in client gets a media scope. Usage is then
// measured under that scope's folders only.
TEST_F(SettingsTest, MediaCacheUsageIsMeasuredAndClearedForTheSignedInAccount) {
  service.on("GET", "/api/v1/me").data(Json{{"id", "u1"}});
  api.setToken(QStringLiteral("token"));
  (void)runTask(api.request(QStringLiteral("/api/v1/me")));
  ASSERT_FALSE(api.mediaScope().isEmpty());
  QTemporaryDir root;
  runTask(api.setPreference(QStringLiteral("mediaCache"), root.path().toStdString()));
  // fill writes one file of the given size into the folder the media cache uses for a kind. The
  // totals are 1000 + 2000 + 500 = 3500 bytes.
  const auto fill = [&](media::MediaKind kind, int bytes) {
    const QString folder = media::kindFolder(api.mediaRoot(), api.mediaScope(), kind);
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/item"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
  };
  fill(media::MediaKind::Image, 1000);
  fill(media::MediaKind::Video, 2000);
  fill(media::MediaKind::Audio, 500);
  SettingsState state(context());
  runTask(state.measureMediaUsage());
  EXPECT_EQ(state.mediaUsage, 3500);
  // After clearing, the count reads 0, and a fresh measurement confirms the files are gone from
  // disk.
  runTask(state.clearMediaCache());
  EXPECT_EQ(state.mediaUsage, 0);
  runTask(state.measureMediaUsage());
  EXPECT_EQ(state.mediaUsage, 0);
}

// The cache's size reads in the interface language, as the application sets it at start.
TEST_F(SettingsTest, MediaCacheSizeIsWrittenInChinese) {
  // The previous default locale is restored right after the labels are read and before the checks,
  // so later tests never run under the Chinese locale.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  auto dialog = open();
  // Usage is forced to zero and the page rebuilt, so the formatted text is the zero case whatever
  // the real cache holds.
  dialog->state().mediaUsage = 0;
  dialog->rebuildNow();
  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  QLocale::setDefault(before);
  EXPECT_TRUE(texts.contains(QStringLiteral("0 字节"))) << texts.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(texts.contains(QStringLiteral("0 bytes")));
}

// At a width of 10000 the whole path fits. At 40 and 20 pixels, the part between the first and
// last separator becomes an ellipsis. A path with one separator has no such part, so it stays
// whole even when too wide.
TEST(DirectoryPathText, ShortensBetweenTheFirstAndLastSeparatorOnlyWhenTooLong) {
  const QFontMetrics metrics{QFont()};
  const QString path = QStringLiteral("/home/someone/very/long/folder/of/projects");
  EXPECT_EQ(DirectoryPathLabel::shownText(path, metrics, 10000), path);
  EXPECT_EQ(DirectoryPathLabel::shownText(path, metrics, 40), QStringLiteral("/…/projects"));
  EXPECT_EQ(DirectoryPathLabel::shownText(QStringLiteral("C:\\Users\\me\\Halvex"), metrics, 20), QStringLiteral("C:\\…\\Halvex"));
  const QString single = QStringLiteral("averyveryverylongname/withonlyoneseparator");
  EXPECT_EQ(DirectoryPathLabel::shownText(single, metrics, 20), single);
}

// ---- 快捷键, 模型, 关于 ----

TEST_F(SettingsTest, ShortcutButtonsSwitchBindingsOffAndOnAndKeepForeignLabels) {
  // Starts with a command label already disabled that this page does not show. It must be kept,
  // and new labels are appended after it.
  runTask(api.setPreference(QStringLiteral("disabledKeys"), Json::array({"旧命令"})));
  auto dialog = open(QStringLiteral("快捷键"));
  // The row is found by its object name, "shortcut-" plus the command label. Removing the binding
  // appends the label to disabledKeys, and the row then reads as unbound.
  named<QPushButton>(dialog->findChild<QWidget*>(QStringLiteral("shortcut-复制")), QStringLiteral("删除绑定"))->click();
  idle(*dialog);
  EXPECT_EQ(stored(QStringLiteral("disabledKeys")), Json::array({"旧命令", "复制"}));
  QWidget* row = dialog->findChild<QWidget*>(QStringLiteral("shortcut-复制"));
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("settingsBinding"))->text(), QStringLiteral("未绑定"));
  // Restoring removes only that label, and the row shows its Ctrl + C binding again.
  named<QPushButton>(row, QStringLiteral("恢复绑定"))->click();
  idle(*dialog);
  EXPECT_EQ(stored(QStringLiteral("disabledKeys")), Json::array({"旧命令"}));
  row = dialog->findChild<QWidget*>(QStringLiteral("shortcut-复制"));
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("settingsBinding"))->text(), QStringLiteral("Ctrl + C"));
}

// The stored default "gone" is in neither catalogue entry. The choice shows the automatic label,
// and the stored value is left untouched until the user picks.
TEST_F(SettingsTest, ModelsPageOffersTheCatalogueAndKeepsAModelThatLeftIt) {
  runTask(api.setPreference(QStringLiteral("defaultModel"), "gone"));
  SettingsContext made = context(QStringLiteral("模型"));
  made.models = {Json{{"id", "m1"}, {"display_name", "模型一"}, {"logo_url", "/api/v1/model-logos/m1.png"}},
                 Json{{"id", "m2"}, {"display_name", "模型二"}, {"logo_url", nullptr}}};
  // Built by hand instead of with open() because the context needs a models list. rebuildNow
  // builds the page at once.
  SettingsDialog dialog(made, &window);
  dialog.resize(900, 640);
  dialog.rebuildNow();
  SettingsChoice* choice = named<SettingsChoice>(&dialog, QStringLiteral("自动选择"));
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(stored(QStringLiteral("defaultModel")), Json("gone"));
  choice->choose(QStringLiteral("m2"));
  idle(dialog);
  EXPECT_EQ(stored(QStringLiteral("defaultModel")), Json("m2"));
  // After m2 is chosen, the choice is labelled with m2's display name.
  EXPECT_NE(named<SettingsChoice>(&dialog, QStringLiteral("模型二")), nullptr);

  // The fixture's own context carries no models, so the page shows its empty-state label.
  SettingsDialog empty(context(QStringLiteral("模型")), &window);
  empty.rebuildNow();
  EXPECT_FALSE(empty.findChildren<QLabel*>(QStringLiteral("settingsEmpty")).isEmpty());
}

TEST_F(SettingsTest, AboutPageShowsTheVersion) {
  auto dialog = open(QStringLiteral("关于"));
  // The version label shows context.version exactly as given.
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("settingsVersion"))->text(), QStringLiteral("0.1.66"));
}

// "帮助文档" opens the help page at its default address, set by nobody.
TEST_F(SettingsTest, HelpDocumentOpensTheDefaultHelpPage) {
  QList<QUrl> opened;
  // setExternalOpener returns the opener it replaces. That opener is put back right after the
  // click, so the capturing lambda, which refers to this test's local list, is not called later.
  ExternalOpener previous = setExternalOpener([&](const QUrl& address) {
    opened << address;
    return true;
  });
  auto dialog = open(QStringLiteral("获取帮助"));
  QPushButton* help = nullptr;
  // If several buttons carry this accessible name, the last one found wins.
  for (QPushButton* row : dialog->findChildren<QPushButton*>()) {
    if (row->accessibleName() == QStringLiteral("在浏览器中打开帮助")) help = row;
  }
  ASSERT_NE(help, nullptr);
  help->click();
  setExternalOpener(std::move(previous));
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://api.halvex.com/help"))});
}

// ---- 个性化 ----

TEST_F(SettingsTest, PersonalizationSavesOneValueAndTakesTheServicesRecord) {
  // The fake PUT answers with a whole record, including a style the test never sent. The state
  // takes that record as its own, as the style check shows.
  api.setToken(QStringLiteral("token"));
  service.on("PUT", "/api/v1/me/personalization/userName").data(Json{{"userName", ""}, {"style", "简洁"}});
  auto dialog = open(QStringLiteral("个性化"));
  EXPECT_NE(named<QPushButton>(dialog.get(), QStringLiteral("Halvex 对你的称呼")), nullptr);
  dialog->state().editName(QStringLiteral("userName"));
  // A draft of spaces is trimmed by the caller, so an empty value is sent. A successful save ends
  // editing and publishes the record once.
  dialog->state().nameDraft = QStringLiteral("   ");
  runTask(dialog->state().savePersonal(QStringLiteral("userName"), dialog->state().nameDraft.trimmed()));
  const auto sent = service.requests("PUT", "/api/v1/me/personalization/userName");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), Json({{"value", ""}}));
  EXPECT_FALSE(dialog->state().editingKey.has_value());
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(dialog->state().personalValue(QStringLiteral("style")), QStringLiteral("简洁"));

  // A text longer than the field allows is cut to it.
  service.on("PUT", "/api/v1/me/personalization/persona").data(Json::object());
  // A 5000-character text is cut to 4000 before it is sent.
  runTask(dialog->state().savePersonal(QStringLiteral("persona"), QString(5000, QLatin1Char('a'))));
  const auto persona = service.requests("PUT", "/api/v1/me/personalization/persona");
  ASSERT_EQ(persona.size(), 1u);
  EXPECT_EQ(persona[0].json()["value"].get<std::string>().size(), 4000u);
}

TEST_F(SettingsTest, PersonalizationFailureKeepsTheRecordAndTheRowEditing) {
  api.setToken(QStringLiteral("token"));
  // The service fails with 500. The state keeps the old name, the draft and the editing row, sets
  // an error and publishes nothing.
  service.on("PUT", "/api/v1/me/personalization/assistantName").status(500).json(Json{{"error", {{"code", "INTERNAL"}}}});
  SettingsContext made = context(QStringLiteral("个性化"));
  made.personalization = Json{{"assistantName", "小H"}};
  SettingsState state(made);
  state.editName(QStringLiteral("assistantName"));
  state.nameDraft = QStringLiteral("新名字");
  runTask(state.savePersonal(QStringLiteral("assistantName"), state.nameDraft));
  EXPECT_FALSE(state.error.isEmpty());
  EXPECT_EQ(state.personalValue(QStringLiteral("assistantName")), QStringLiteral("小H"));
  EXPECT_EQ(state.editingKey, QStringLiteral("assistantName"));
  EXPECT_EQ(state.nameDraft, QStringLiteral("新名字"));
  EXPECT_TRUE(published.empty());
}

TEST_F(SettingsTest, PersonalizationAnswerForAnotherSignInIsDropped) {
  api.setToken(QStringLiteral("first"));
  // The answer is delayed 150 ms so the sign-in can change while the request is out.
  service.on("PUT", "/api/v1/me/personalization/style").delay(150ms).data(Json{{"style", "专业"}});
  SettingsState state(context(QStringLiteral("个性化")));
  bool done = false;
  // savePersonal runs detached so the test can change the token while it waits. state and done are
  // passed by reference and outlive the coroutine, because the test waits for done.
  startDetached([](SettingsState& state, bool& done) -> QCoro::Task<> {
    co_await state.savePersonal(QStringLiteral("style"), QStringLiteral("专业"));
    done = true;
  }(state, done));
  ASSERT_TRUE(spinUntil([&] { return !service.requests("PUT", "/api/v1/me/personalization/style").empty(); }));
  // A token for another sign-in makes the late answer stale. It is dropped: the style stays empty
  // and nothing is published.
  api.setToken(QStringLiteral("second"));
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_EQ(state.personalValue(QStringLiteral("style")), QString());
  EXPECT_TRUE(published.empty());
}

// Signed out, a save prompts for sign-in first. If the prompt fails, no request goes out. If it
// succeeds, the same save is sent once and the value is kept.
TEST_F(SettingsTest, SignedOutSaveAsksForTheSignInFirst) {
  service.on("PUT", "/api/v1/me/personalization/memory").data(Json{{"memory", "记住"}});
  SettingsState state(context(QStringLiteral("个性化")));
  signInSucceeds = false;
  runTask(state.savePersonal(QStringLiteral("memory"), QStringLiteral("记住")));
  EXPECT_EQ(signInPrompts, 1);
  EXPECT_TRUE(service.requests("PUT", "/api/v1/me/personalization/memory").empty());
  signInSucceeds = true;
  runTask(state.savePersonal(QStringLiteral("memory"), QStringLiteral("记住")));
  EXPECT_EQ(signInPrompts, 2);
  EXPECT_EQ(service.requests("PUT", "/api/v1/me/personalization/memory").size(), 1u);
  EXPECT_EQ(state.personalValue(QStringLiteral("memory")), QStringLiteral("记住"));
}

// Opening the second name row while the first is being edited moves editing to it and leaves a
// single name field. Cancel clears editing, and no request is made.
TEST_F(SettingsTest, SecondNameRowEndsEditingOfTheFirst) {
  auto dialog = open(QStringLiteral("个性化"));
  named<QPushButton>(dialog.get(), QStringLiteral("Halvex 对你的称呼"))->click();
  settle();
  EXPECT_EQ(dialog->state().editingKey, QStringLiteral("userName"));
  named<QPushButton>(dialog.get(), QStringLiteral("Halvex 的名字"))->click();
  settle();
  EXPECT_EQ(dialog->state().editingKey, QStringLiteral("assistantName"));
  EXPECT_EQ(dialog->findChildren<QLineEdit*>(QStringLiteral("settingsNameField")).size(), 1);
  named<QPushButton>(dialog.get(), QStringLiteral("取消"))->click();
  settle();
  EXPECT_FALSE(dialog->state().editingKey.has_value());
  EXPECT_TRUE(service.requests().empty());
}

// ---- 外观 ----

TEST(AppearanceGalleryGrid, ColumnsStayBetweenTwoAndFive) {
  // Widths map to a column count clamped to between two and five. The step from two to three falls
  // between 313 and 314.
  EXPECT_EQ(AppearanceGallery::columnsFor(100), 2);
  EXPECT_EQ(AppearanceGallery::columnsFor(313), 2);
  EXPECT_EQ(AppearanceGallery::columnsFor(314), 3);
  EXPECT_EQ(AppearanceGallery::columnsFor(430), 4);
  EXPECT_EQ(AppearanceGallery::columnsFor(2000), 5);
}

// The preview's sample fills its area at any screen scale, and the pictures arrive in the tiles.
TEST(AppearanceGalleryPaint, ThePreviewFillsItsAreaAndThePicturesArrive) {
  // The gallery is built alone, with only a theme mode. The wait repaints until the tiles report
  // their pictures shown, for up to 10 seconds.
  AppearanceGallery gallery(QStringLiteral("深色"), {}, {});
  gallery.resize(560, gallery.heightForWidth(560));
  gallery.show();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    gallery.repaint();
    return gallery.arePicturesShown();
  }, 10000));
  const QImage shot = gallery.grab().toImage();
  const double ratio = shot.devicePixelRatio();
  // The sample's own surface near the far right and the bottom of its area, not the box around
  // it (the area is 84 % of the preview's width and 85 % of its height, centred).
  const QRectF preview(0, 0, 560, 560 / 2.15);
  const QPointF nearCorner(preview.center().x() + preview.width() * 0.42 - 6, preview.bottom() - 6);
  const QColor sample = shot.pixelColor((nearCorner * ratio).toPoint());
  // The reference colour is taken 4 logical pixels in from the top-left corner.
  const QColor box = shot.pixelColor(QPoint(4, 4) * ratio);
  EXPECT_NE(sample, box);
  // A picture tile shows its picture, not the grey pane it has while the picture is decoded.
  QWidget* whale = gallery.tile(QStringLiteral("深海鲸影"));
  const QImage tile = whale->grab().toImage();
  // Samples the tile's horizontal centre, a quarter of the way down.
  const QColor middle = tile.pixelColor(tile.width() / 2, tile.height() / 4);
  EXPECT_NE(middle, QColor(0x2B, 0x2D, 0x31));
  EXPECT_NE(middle, QColor(0xE9, 0xEA, 0xEC));
}

TEST_F(SettingsTest, AppearanceTilesWriteTheModeAndDoNothingWhileBusy) {
  auto dialog = open(QStringLiteral("外观"));
  auto* gallery = dialog->findChild<AppearanceGallery*>();
  ASSERT_NE(gallery, nullptr);
  // Nothing is stored yet, so the gallery starts on follow-system with that tile selected.
  // Clicking the dark tile stores dark, and the rebuilt gallery marks that tile selected.
  EXPECT_EQ(gallery->themeMode(), QStringLiteral("跟随系统"));
  EXPECT_TRUE(gallery->tile(QStringLiteral("跟随系统"))->property("selected").toBool());
  QWidget* dark = gallery->tile(QStringLiteral("深色"));
  QTest::mouseClick(dark, Qt::LeftButton);
  idle(*dialog);
  EXPECT_EQ(stored(QStringLiteral("themeMode")), Json("深色"));
  gallery = dialog->findChild<AppearanceGallery*>();
  EXPECT_TRUE(gallery->tile(QStringLiteral("深色"))->property("selected").toBool());

  // With busy set, a click on another tile stores nothing, and the mode stays dark.
  dialog->state().busy = true;
  dialog->rebuildNow();
  gallery = dialog->findChild<AppearanceGallery*>();
  QTest::mouseClick(gallery->tile(QStringLiteral("雨城暮色")), Qt::LeftButton);
  idle(*dialog);
  EXPECT_EQ(stored(QStringLiteral("themeMode")), Json("深色"));
}

}  // namespace
}  // namespace halvex::testing
