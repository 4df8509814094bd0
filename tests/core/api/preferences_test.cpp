/*
 * Tests how ApiClient restores, writes and publishes its token, its preferences, chat-access flags
 * and per-account device ids through a secure store that lives in memory. PreferencesTest gives
 * each test a client wired to one shared MemorySecureStore, and points LOCALAPPDATA at a temporary
 * folder so wallpaper files land there. Tests fill the store's entries directly and drive the
 * client with runTask. They read the store's log and use its fail flags and delays to check which
 * store calls happened and how failures and overlapping writes come out. countOf counts signals,
 * and failureOf or apiFailureOf turn a task's thrown error into a value.
 */
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "app/core/media/media_cache.h"
#include "tests/core/api/api_test_support.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scoped_environment.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Counts the emissions of one signal.
template <typename Signal>
std::shared_ptr<int> countOf(ApiClient& api, Signal signal) {
  // The counter sits behind a shared pointer so that the connected lambda and the caller hold the
  // same int; a plain local would dangle once countOf returns. The connection lasts as long as api
  // does.
  auto count = std::make_shared<int>(0);
  QObject::connect(&api, signal, [count] { ++*count; });
  return count;
}

// A client on the scripted service whose secure store lives in memory and whose support folder
// (the wallpaper) is a temporary folder.
class PreferencesTest : public ApiTest {
 protected:
  // Members are built before the constructor body runs, so store already exists here, and every
  // read or write the fixture's api makes goes to this in-memory store.
  PreferencesTest() { api.setSecureStore(store); }

  // Runs TASK and answers the message of the failure it ended with, or nothing.
  static std::optional<std::string> failureOf(QCoro::Task<> task) {
    // runTask drives the wrapping coroutine to its end, so a task that throws yields its what()
    // text instead of escaping into the test; a task that completes yields nullopt.
    return runTask(failureMessage(std::move(task)));
  }
  // Awaiting the moved task rethrows whatever the task threw; only std::exception and its
  // subclasses are turned into a message here.
  static QCoro::Task<std::optional<std::string>> failureMessage(QCoro::Task<> task) {
    try {
      co_await std::move(task);
    } catch (const std::exception& error) {
      co_return error.what();
    }
    co_return std::nullopt;
  }

  // Unlike failureMessage, this keeps the ApiFailure object, so a test can check both its message
  // and its code; other exception types pass through unchanged.
  static QCoro::Task<std::optional<ApiFailure>> apiFailureOf(QCoro::Task<> task) {
    try {
      co_await std::move(task);
    } catch (const ApiFailure& failure) {
      co_return failure;
    }
    co_return std::nullopt;
  }

  // The "<absent>" placeholder lets EXPECT_EQ print a missing preference as a plain JSON value; a
  // stored JSON string with that same text would compare equal to it.
  Json restored(const char* name) {
    const std::optional<Json> value = api.preference(QString::fromUtf8(name));
    return value ? *value : Json("<absent>");
  }

  // Declaration order matters: support must exist before localAppData reads its path, and members
  // are destroyed in reverse, so LOCALAPPDATA is restored before the folder is deleted.
  QTemporaryDir support;
  ScopedEnvironment localAppData{"LOCALAPPDATA", support.path()};
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
};

// Restore reads the store once. access_token becomes the token, each key with the halvex_pref_
// prefix is parsed as JSON under the name after the prefix, and other keys are ignored. Of these 7
// entries that gives one token and 3 preferences (fontSize, the draft, mediaCache); the two
// unparsable values and the device id are not preferences.
TEST_F(PreferencesTest, RestoreReadsTokenAndDecodesEveryPreferenceAsJson) {
  store->entries = {
      {QStringLiteral("access_token"), QStringLiteral("tok-1")},
      {QStringLiteral("halvex_pref_fontSize"), QStringLiteral("16")},
      {QStringLiteral("halvex_pref_composer-draft-a:c"), QStringLiteral(R"({"text":"你好","skill":null})")},
      {QStringLiteral("halvex_pref_mediaCache"), QStringLiteral(R"("/data/media")")},
      {QStringLiteral("halvex_pref_broken"), QStringLiteral("{not json")},
      {QStringLiteral("halvex_pref_bare"), QStringLiteral("text without quotes")},
      {QStringLiteral("desktop_device_id_a"), QStringLiteral("not a preference")},
  };
  const auto published = countOf(api, &ApiClient::preferencesChanged);
  runTask(api.restore());

  EXPECT_EQ(api.token(), QStringLiteral("tok-1"));
  EXPECT_EQ(restored("fontSize"), Json(16));
  // The stored text "16" must come back as a JSON integer, not as a double or as the string "16".
  EXPECT_TRUE(restored("fontSize").is_number_integer());
  EXPECT_EQ(restored("composer-draft-a:c"), Json::parse(R"({"text":"你好","skill":null})"));
  // The mediaCache preference also sets mediaRoot, from its JSON string value without the quotes.
  EXPECT_EQ(api.mediaRoot(), QStringLiteral("/data/media"));
  EXPECT_EQ(api.preferences()->size(), 3u);  // the two entries that are not JSON are left out
  // However many entries are restored, preferencesChanged fires once.
  EXPECT_EQ(*published, 1);
  // ... and left in the store: restoring never writes or deletes.
  EXPECT_EQ(store->entries.at(QStringLiteral("halvex_pref_broken")), QStringLiteral("{not json"));
  // The log holds one "read" and no write or remove, so restore never rewrites what it drops.
  EXPECT_EQ(store->log, std::vector<QString>{QStringLiteral("read")});
}

// The first two stored modes, and the upload mode without a wallpaper file, restore as the mode of
// the fifth case. The upload mode with a wallpaper, and the last two cases' modes, come back as
// stored. In every case the stored entry itself is left untouched.
TEST_F(PreferencesTest, RestoreRepairsRetiredThemeModesWithoutRewritingTheEntry) {
  struct Case {
    const char* stored;
    bool hasWallpaper;
    const char* restored;
  };
  const Case cases[] = {
      {R"("晚霞")", false, "跟随系统"},     {R"("海雾")", true, "跟随系统"},
      {R"("自定义上传")", false, "跟随系统"}, {R"("自定义上传")", true, "自定义上传"},
      {R"("跟随系统")", false, "跟随系统"},  {R"("深色")", false, "深色"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Clears the support folder so that a wallpaper saved for an earlier case cannot make this
    // case look as if it has one.
    QDir(support.path()).removeRecursively();
    // Twelve bytes: the 8-byte PNG signature followed by "rest", saved where the client will look
    // for the wallpaper.
    if (c.hasWallpaper) runTask(media::saveWallpaper(QByteArray("\x89PNG\r\n\x1a\nrest", 12)));
    store->entries = {{QStringLiteral("halvex_pref_themeMode"), QString::fromUtf8(c.stored)}};
    // A new client for each case, sharing the fixture's base URL and store, so that no state from
    // an earlier restore carries over.
    ApiClient fresh(api.baseUrl());
    fresh.setSecureStore(store);
    runTask(fresh.restore());
    EXPECT_EQ(fresh.preference(QStringLiteral("themeMode")), Json(c.restored));
    EXPECT_EQ(fresh.wallpaper().has_value(), c.hasWallpaper);
    // The stored text is unchanged, so the repair lives only in the restored map.
    EXPECT_EQ(store->entries.at(QStringLiteral("halvex_pref_themeMode")), QString::fromUtf8(c.stored));
  }
}

// With a folder in place of the wallpaper file, reading the wallpaper fails. Restore still
// completes, reports no wallpaper, and falls back on the theme mode exactly as it does when no
// file exists.
TEST_F(PreferencesTest, RestoreSurvivesAnUnreadableWallpaper) {
  // A folder where the wallpaper file should be cannot be read as one.
  ASSERT_TRUE(QDir().mkpath(media::wallpaperPath()));
  store->entries = {{QStringLiteral("halvex_pref_themeMode"), QStringLiteral(R"("自定义上传")")}};
  runTask(api.restore());
  EXPECT_FALSE(api.wallpaper().has_value());
  EXPECT_EQ(restored("themeMode"), Json("跟随系统"));
}

// With failReads set, restore throws before publishing anything: preferencesChanged never fires
// and the token stays empty.
TEST_F(PreferencesTest, RestoreFailsWhenTheStoreFailsAndPublishesNothing) {
  store->failReads = true;
  const auto published = countOf(api, &ApiClient::preferencesChanged);
  EXPECT_TRUE(failureOf(api.restore()).has_value());
  EXPECT_EQ(*published, 0);
  EXPECT_TRUE(api.token().isEmpty());
}

// Setting the same token again changes nothing: the account id learned from /api/v1/me stays, and
// tokenChanged does not fire. mediaScope is the base address plus "/" plus the account id, so here
// it ends in "/acc".
TEST_F(PreferencesTest, SettingTheSameTokenKeepsTheAccount) {
  service.on("GET", "/api/v1/me").data({{"id", "acc"}});
  api.setToken(QStringLiteral("tok"));
  run(api.request(QStringLiteral("/api/v1/me")));
  ASSERT_EQ(api.accountId(), QStringLiteral("acc"));
  EXPECT_EQ(api.mediaScope(), api.baseAddress() + QStringLiteral("/acc"));

  const auto changed = countOf(api, &ApiClient::tokenChanged);
  api.setToken(QStringLiteral("tok"));
  EXPECT_EQ(api.accountId(), QStringLiteral("acc"));
  EXPECT_EQ(*changed, 0);

  // A new token: the account goes first, so a listener of either never sees the old pair.
  QString tokenWhenAccountWent;
  // Records the token as it stands when accountIdChanged fires, to show the order in which
  // setToken emits.
  QObject::connect(&api, &ApiClient::accountIdChanged, [&] { tokenWhenAccountWent = api.token(); });
  api.setToken(QStringLiteral("tok-2"));
  // The listener still saw "tok", so the account was cleared before the new token was stored.
  EXPECT_EQ(tokenWhenAccountWent, QStringLiteral("tok"));
  // mediaScope is derived from the account, so it empties with it.
  EXPECT_TRUE(api.mediaScope().isEmpty());
}

// saveToken writes to the store first and adopts the token only once the write succeeds. A
// rejected write throws and leaves the previous token in place.
TEST_F(PreferencesTest, SaveTokenHoldsTheTokenOnlyAfterTheStoreAcceptedIt) {
  QString tokenWhenWritten = QStringLiteral("<unset>");
  auto saving = api.saveToken(QStringLiteral("tok-new"));
  // Holding the task without driving it leaves the token empty.
  EXPECT_TRUE(api.token().isEmpty());  // the store has not finished yet
  runTask(std::move(saving));
  EXPECT_EQ(api.token(), QStringLiteral("tok-new"));
  EXPECT_EQ(store->entries.at(QStringLiteral("access_token")), QStringLiteral("tok-new"));

  store->failWrites = true;
  EXPECT_TRUE(failureOf(api.saveToken(QStringLiteral("tok-rejected"))).has_value());
  EXPECT_EQ(api.token(), QStringLiteral("tok-new"));
}

// clearToken empties the token in memory before awaiting the store's remove. A remove that fails
// surfaces as an error, but the token is not put back.
TEST_F(PreferencesTest, ClearTokenSignsOutAtOnceEvenWhenTheDeleteFails) {
  runTask(api.saveToken(QStringLiteral("tok")));
  store->failRemoves = true;
  auto clearing = api.clearToken();
  EXPECT_TRUE(api.token().isEmpty());  // before the store has answered
  EXPECT_TRUE(failureOf(std::move(clearing)).has_value());
  EXPECT_TRUE(api.token().isEmpty());

  store->failRemoves = false;
  runTask(api.clearToken());
  // Once removes work again, a second clearToken deletes the access_token entry from the store.
  EXPECT_EQ(store->entries.count(QStringLiteral("access_token")), 0u);
}

// The delays are taken by the three writes in order, so a=1 (6) finishes after b (1) and a=3 (3).
// Each finished write applies its one change to the current map, which is why b survives. For "a"
// the last write to finish wins, so both the map and the store hold 1, and each of the three
// completions publishes once.
TEST_F(PreferencesTest, OverlappingWritesOfDifferentNamesAllRemain) {
  // The write started first finishes last: a copy taken before the store would lose "b".
  store->delays = {6, 1, 3};
  const auto published = countOf(api, &ApiClient::preferencesChanged);
  auto first = api.setPreference(QStringLiteral("a"), Json(1));
  auto second = api.setPreference(QStringLiteral("b"), Json("two"));
  auto third = api.setPreference(QStringLiteral("a"), Json(3));
  runTask(std::move(first));
  runTask(std::move(second));
  runTask(std::move(third));

  EXPECT_EQ(restored("b"), Json("two"));
  // Writes of one name end with the one that finished last.
  EXPECT_EQ(restored("a"), Json(1));
  EXPECT_EQ(store->entries.at(QStringLiteral("halvex_pref_a")), QStringLiteral("1"));
  EXPECT_EQ(*published, 3);
}

// Each change publishes a new shared map. A pointer taken earlier keeps its snapshot with only
// a=1, even after b is added and a is removed. Arrays are stored as compact JSON text, here
// "[1,2]".
TEST_F(PreferencesTest, PublishedMapsAreNeverChangedInPlace) {
  runTask(api.setPreference(QStringLiteral("a"), Json(1)));
  const std::shared_ptr<const Preferences> before = api.preferences();
  runTask(api.setPreference(QStringLiteral("b"), Json::array({1, 2})));
  runTask(api.removePreference(QStringLiteral("a")));
  EXPECT_EQ(before->size(), 1u);
  EXPECT_EQ(before->at(QStringLiteral("a")), Json(1));
  EXPECT_EQ(api.preferences()->count(QStringLiteral("a")), 0u);
  EXPECT_EQ(store->entries.count(QStringLiteral("halvex_pref_a")), 0u);
  EXPECT_EQ(store->entries.at(QStringLiteral("halvex_pref_b")), QStringLiteral("[1,2]"));
}

// Failed writes and removes publish nothing. The check compares pointer identity, so even an equal
// copy of the map would fail it.
TEST_F(PreferencesTest, FailedStoreCallsLeaveTheMapAsItWas) {
  runTask(api.setPreference(QStringLiteral("kept"), Json(true)));
  const std::shared_ptr<const Preferences> before = api.preferences();
  store->failWrites = true;
  store->failRemoves = true;
  EXPECT_TRUE(failureOf(api.setPreference(QStringLiteral("new"), Json(1))).has_value());
  EXPECT_TRUE(failureOf(api.removePreference(QStringLiteral("kept"))).has_value());
  EXPECT_EQ(api.preferences(), before);
}

// Access is read from the preference named desktopAccess-<account>-<conversation>, and only the
// JSON boolean true grants it; the string "true" and the number 1 do not. An empty account or
// conversation always answers false.
TEST_F(PreferencesTest, ChatAccessIsTheJsonValueTrueOnly) {
  const QString name = QStringLiteral("desktopAccess-acc-conv");
  EXPECT_FALSE(api.hasChatAccess(QStringLiteral("acc"), QStringLiteral("conv")));
  runTask(api.setPreference(name, Json("true")));
  EXPECT_FALSE(api.hasChatAccess(QStringLiteral("acc"), QStringLiteral("conv")));
  runTask(api.setPreference(name, Json(1)));
  EXPECT_FALSE(api.hasChatAccess(QStringLiteral("acc"), QStringLiteral("conv")));
  runTask(api.setPreference(name, Json(true)));
  EXPECT_TRUE(api.hasChatAccess(QStringLiteral("acc"), QStringLiteral("conv")));
  EXPECT_FALSE(api.hasChatAccess(QString(), QStringLiteral("conv")));
  EXPECT_FALSE(api.hasChatAccess(QStringLiteral("acc"), QString()));
}

// setChatAccess writes only when the value changes. Revoking an absent flag writes nothing.
// Granting twice writes once, and revoking afterwards writes once more, so 2 log entries; the
// revocation is stored as "false" rather than removed. An empty account or conversation throws an
// ApiFailure with a fixed message and no code.
TEST_F(PreferencesTest, SetChatAccessWritesOnlyChangesAndStoresARevocationAsFalse) {
  runTask(api.setChatAccess(QStringLiteral("acc"), QStringLiteral("conv"), false));
  EXPECT_TRUE(store->log.empty());

  runTask(api.setChatAccess(QStringLiteral("acc"), QStringLiteral("conv"), true));
  runTask(api.setChatAccess(QStringLiteral("acc"), QStringLiteral("conv"), true));
  runTask(api.setChatAccess(QStringLiteral("acc"), QStringLiteral("conv"), false));
  EXPECT_EQ(store->log.size(), 2u);
  EXPECT_EQ(store->entries.at(QStringLiteral("halvex_pref_desktopAccess-acc-conv")), QStringLiteral("false"));

  for (const auto& [account, conversation] : {std::pair{QString(), QStringLiteral("c")},
                                              std::pair{QStringLiteral("a"), QString()}}) {
    const std::optional<ApiFailure> failure = runTask(apiFailureOf(api.setChatAccess(account, conversation, true)));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message(), QStringLiteral("无法识别授权所属的账号或对话"));
    EXPECT_FALSE(failure->code().has_value());
  }
}

// The anchored pattern must match the whole string: lower-case hex only, a 4 at the start of the
// third group, and the fourth group starting with 8, 9, a or b.
const QRegularExpression kUuidV4(QRegularExpression::anchoredPattern(
    QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

// Two calls for "acc" started before either finishes share one store load and one new id, so a
// equals b and the id is written once. The "other" account gets its own id.
TEST_F(PreferencesTest, ConcurrentDeviceIdCallsShareOneLoadAndOneNewId) {
  auto first = api.desktopDeviceId(QStringLiteral("acc"));
  auto second = api.desktopDeviceId(QStringLiteral("acc"));
  auto other = api.desktopDeviceId(QStringLiteral("other"));
  const QString a = runTask(std::move(first));
  const QString b = runTask(std::move(second));
  const QString c = runTask(std::move(other));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_TRUE(kUuidV4.match(a).hasMatch()) << a.toStdString();
  EXPECT_EQ(store->entries.at(QStringLiteral("desktop_device_id_acc")), a);
  EXPECT_EQ(std::count(store->log.begin(), store->log.end(), QStringLiteral("write desktop_device_id_acc")), 1);

  // Once loaded, the id is kept: a new call does not read the store again.
  store->log.clear();
  EXPECT_EQ(runTask(api.desktopDeviceId(QStringLiteral("acc"))), a);
  EXPECT_TRUE(store->log.empty());
  // Another client of the same store loads it and finds the stored id.
  ApiClient later(QUrl(QStringLiteral("http://127.0.0.1:1")));
  later.setSecureStore(store);
  EXPECT_EQ(runTask(later.desktopDeviceId(QStringLiteral("acc"))), a);
  EXPECT_EQ(store->log, std::vector<QString>{QStringLiteral("read")});
}

// A stored id is kept only if its characters and length fit. Upper-case hex, 35 characters and a
// trailing newline are all replaced. Thirty-six dashes pass, because the check looks at characters
// rather than at the layout of the groups. A replacement is a new version-4 id that is written
// back to the store.
TEST_F(PreferencesTest, StoredDeviceIdsOfTheWrongFormAreReplaced) {
  const QString valid = QStringLiteral("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
  struct Case {
    QString stored;
    bool kept;
  };
  const Case cases[] = {
      {valid, true},
      {valid.toUpper(), false},
      {valid.left(35), false},
      {valid + QLatin1Char('\n'), false},
      {QString(36, QLatin1Char('-')), true},  // the stored form is only checked by its characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    store->entries = {{QStringLiteral("desktop_device_id_acc"), c.stored}};
    // A client of its own for each case: a client keeps the id it loaded.
    ApiClient client(QUrl(QStringLiteral("http://127.0.0.1:1")));
    client.setSecureStore(store);
    const QString id = runTask(client.desktopDeviceId(QStringLiteral("acc")));
    if (c.kept) {
      EXPECT_EQ(id, c.stored);
    } else {
      EXPECT_TRUE(kUuidV4.match(id).hasMatch()) << id.toStdString();
      EXPECT_EQ(store->entries.at(QStringLiteral("desktop_device_id_acc")), id);
    }
  }
}

// Each iteration uses a new store and client, so each call creates a new id. Index 19 is the first
// digit of the fourth group (8+1+4+1+4+1), the variant digit. If the four digits are equally
// likely, the chance that one of them never appears in 400 draws is about 4·(3/4)^400, which is
// negligible.
TEST(DeviceIdFormTest, NewIdsAreVersionFourUuidsWithEveryVariantDigit) {
  std::set<QChar> variants;
  for (int i = 0; i < 400; ++i) {
    auto store = std::make_shared<MemorySecureStore>();
    ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:1")));
    api.setSecureStore(store);
    const QString id = runTask(api.desktopDeviceId(QStringLiteral("acc")));
    ASSERT_TRUE(kUuidV4.match(id).hasMatch()) << id.toStdString();
    variants.insert(id[19]);
  }
  EXPECT_EQ(variants.size(), 4u);
}

}  // namespace
}  // namespace halvex::testing
