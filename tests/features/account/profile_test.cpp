// The personal profile and the profile editor with its avatar processing.

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "app/core/widgets/app_notice.h"
#include "app/features/account/account_security_editor.h"
#include "app/features/account/account_security_form.h"
#include "app/features/account/avatar_button.h"
#include "app/features/account/logout_dialog.h"
#include "app/features/account/personal_profile_dialog.h"
#include "app/features/account/profile_editor.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"

namespace halvex::testing {
namespace {

using namespace std::chrono_literals;

// Masks only numbers with exactly eleven digits after an optional +86, keeping the first three and
// last four digits; the prefix stays, followed by a space, and the email channel gives an empty
// string.
TEST(PersonalProfile, PhoneValueMasksOnlyElevenDigitNumbers) {
  const struct {
    const char* channel;
    const char* destination;
    const char* shown;
  } cases[] = {
      {"sms", "+8613812345678", "+86 138****5678"},
      {"sms", "13812345678", "138****5678"},
      {"sms", "1234567", ""},          // shorter than 8
      {"sms", "+4915112345678", ""},   // not 11 after an optional +86
      {"sms", "+86138123456", ""},
      {"email", "13812345678", ""},
  };
  // The destination is streamed so that a failing case names its input.
  for (const auto& c : cases) {
    EXPECT_EQ(profile::phoneValue(QString::fromUtf8(c.channel), QString::fromUtf8(c.destination)), QString::fromUtf8(c.shown))
        << c.destination;
  }
}

TEST(PersonalProfile, RowsFollowTheAccountKind) {
  PersonalProfileDialog dialog;
  PersonalProfileFields fields;
  fields.displayName = QStringLiteral("小明");
  fields.destination = QStringLiteral("+8613812345678");
  // With the channel left unset, the rows are those of a phone account: masked number, password
  // change and sign-in method.
  dialog.rebuild(fields);
  EXPECT_EQ(dialog.rowTexts(), (QStringList{"手机号=+86 138****5678", "登录密码=更换密码", "登录方式=手机号登录"}));
  ASSERT_NE(dialog.phoneRow(), nullptr);

  // A number that cannot be masked reads "未绑定" and can still be changed.
  fields.destination = QStringLiteral("+4915112345678");
  dialog.rebuild(fields);
  spinUntil([] { return false; }, 10ms);  // the old rows go with deleteLater
  EXPECT_EQ(dialog.rowTexts().front(), QStringLiteral("手机号=未绑定"));
  EXPECT_NE(dialog.phoneRow(), nullptr);

  // An email account shows its address unmasked and has no phone or password row.
  fields.channel = QStringLiteral("email");
  fields.destination = QStringLiteral("ming@example.com");
  dialog.rebuild(fields);
  spinUntil([] { return false; }, 10ms);
  EXPECT_EQ(dialog.rowTexts(), (QStringList{"邮箱=ming@example.com", "登录方式=邮箱登录"}));
  EXPECT_EQ(dialog.phoneRow(), nullptr);
  EXPECT_EQ(dialog.passwordRow(), nullptr);
}

TEST(PersonalProfile, LogoutOnlyAfterTheConfirmation_WithThePageClosedFirst) {
  PersonalProfileDialog dialog;
  int signOuts = 0;
  bool shownAtSignOut = true;
  PersonalProfileFields fields;
  fields.displayName = QStringLiteral("小明");
  // Records whether the page was still visible when the sign-out ran.
  fields.onLogout = [&] {
    ++signOuts;
    shownAtSignOut = dialog.isVisible();
  };
  dialog.rebuild(fields);
  dialog.show();
  // The zero-delay timer runs once requestLogout has shown the confirmation, and clicks its
  // confirm or cancel button.
  const auto answer = [&](bool confirm) {
    QTimer::singleShot(0, [confirm] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* asked = qobject_cast<LogoutDialog*>(top); asked && asked->isVisible()) {
          confirm ? asked->confirmButton()->click() : asked->cancelButton()->click();
        }
      }
    });
    runTask(dialog.requestLogout());
  };
  // Cancelling neither signs out nor closes the page.
  answer(false);
  EXPECT_EQ(signOuts, 0);
  EXPECT_TRUE(dialog.isVisible());
  answer(true);
  EXPECT_EQ(signOuts, 1);
  // The page was already hidden when onLogout ran.
  EXPECT_FALSE(shownAtSignOut);
}

// A picture in three upright bands: red left, green middle, blue right.
QString bands(const QTemporaryDir& folder, int width, int height, int left, int right) {
  // Red fills x from 0 to left, green from left to right, and blue from right to width; the file
  // is named after its size, so two sizes in one folder do not collide.
  QImage picture(width, height, QImage::Format_RGB32);
  QPainter painter(&picture);
  painter.fillRect(0, 0, left, height, Qt::red);
  painter.fillRect(left, 0, right - left, height, Qt::green);
  painter.fillRect(right, 0, width - right, height, Qt::blue);
  painter.end();
  const QString path = folder.filePath(QStringLiteral("%1x%2.png").arg(width).arg(height));
  picture.save(path);
  return path;
}

TEST(AvatarPicture, TheCentredSquareBecomes256Pixels) {
  QTemporaryDir folder;
  // 3000 x 2000 decodes at 1024 x 683, whose centred square is the original's 500 to 2500; 100 x 50
  // keeps its size and gives the square from 25 to 75.
  for (const QString& path : {bands(folder, 3000, 2000, 500, 2500), bands(folder, 100, 50, 25, 75)}) {
    // squarePng returns PNG bytes, decoded here to check the size and colours.
    const QImage square = QImage::fromData(avatar::squarePng(path), "PNG");
    ASSERT_EQ(square.size(), QSize(256, 256)) << path.toStdString();
    // Samples near the left edge, at the centre and near the right edge; all three green means the
    // crop took only the middle band, and the thresholds leave room for blur at the band borders.
    for (const QPoint at : {QPoint(3, 128), QPoint(128, 128), QPoint(252, 128)}) {
      const QColor colour = square.pixelColor(at);
      EXPECT_GT(colour.green(), 200) << path.toStdString() << " " << at.x();
      EXPECT_LT(colour.red() + colour.blue(), 60) << path.toStdString() << " " << at.x();
    }
  }
}

TEST(AvatarPicture, SizeLimitIsTestedBeforeReading) {
  QTemporaryDir folder;
  // Makes a file of exactly size bytes, all zeros, named after its size.
  const auto sized = [&](qint64 size) {
    const QString path = folder.filePath(QString::number(size));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return path;
  };
  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  ProfileEditor editor(&api, QStringLiteral("小明"), std::nullopt);
  // One byte over the limit gives the size message.
  editor.pick(sized(avatar::kMaxFileBytes + 1));
  EXPECT_EQ(editor.errorLabel()->text(), QStringLiteral("请选择 16 MB 以内的图片"));
  // Exactly the limit passes the size check and is read: zeros are no picture.
  editor.pick(sized(avatar::kMaxFileBytes));
  // At the limit the file is read, but zeros decode to nothing, so no picture is kept and busy
  // ends.
  EXPECT_EQ(editor.errorLabel()->text(), QStringLiteral("无法读取图片，请选择 JPG、PNG 或 WebP 图片"));
  EXPECT_FALSE(editor.pickedPng().has_value());
  EXPECT_FALSE(editor.busy());
}

// Each test gets a scripted service, a client on it with an in-memory store, and a temporary
// folder for pictures.
class ProfileEditorTest : public ::testing::Test {
 protected:
  ProfileEditorTest() { api.setSecureStore(store); }
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
  QTemporaryDir folder;
};

TEST_F(ProfileEditorTest, SaveIsEnabledByTheNicknameRules) {
  ProfileEditor editor(&api, QStringLiteral("小明"), std::nullopt);
  QLineEdit* field = editor.nameField();
  EXPECT_FALSE(editor.saveButton()->isEnabled());  // nothing changed
  field->setText(QStringLiteral("  小明 "));
  EXPECT_FALSE(editor.saveButton()->isEnabled());  // the same name with spaces around it
  field->setText(QString(80, QLatin1Char('a')));
  EXPECT_TRUE(editor.saveButton()->isEnabled());
  field->setText(QString(81, QLatin1Char('a')));
  EXPECT_EQ(field->text(), QString(80, QLatin1Char('a')));  // the 81st cannot be typed
  field->setText(QString(79, QLatin1Char('a')) + QStringLiteral("😀"));
  EXPECT_FALSE(editor.saveButton()->isEnabled());  // 81 code units

  // A picture alone needs a nickname too.
  ProfileEditor nameless(&api, QString(), std::nullopt);
  // A picture with an empty name still leaves save disabled until a name is typed, and the avatar
  // letter follows that name.
  nameless.pick(bands(folder, 100, 50, 25, 75));
  ASSERT_TRUE(nameless.pickedPng().has_value());
  EXPECT_FALSE(nameless.saveButton()->isEnabled());
  nameless.nameField()->setText(QStringLiteral("新名字"));
  EXPECT_TRUE(nameless.saveButton()->isEnabled());
  EXPECT_EQ(nameless.avatar()->letter(), QStringLiteral("新"));
}

TEST_F(ProfileEditorTest, SavesOnlyWhatChanged_AndClosesWithTheAnswer) {
  // The first PATCH fails once with 400; the next rule answers the second save.
  service.on("PATCH", "/api/v1/me/profile").error(400, "BAD_NICKNAME").times(1);
  service.on("PATCH", "/api/v1/me/profile").data(Json{{"nickname", "小明"}, {"avatar_version", "v2"}});
  ProfileEditor editor(&api, QStringLiteral("小明"), bands(folder, 100, 50, 25, 75));
  // A path given to the constructor becomes a picture only later, so the test waits for pickedPng
  // before saving.
  ASSERT_TRUE(spinUntil([&] { return editor.pickedPng().has_value(); }));
  ASSERT_TRUE(editor.saveButton()->isEnabled());
  runTask(editor.save());
  // A failed save keeps the editor open with the generic message and no answer.
  EXPECT_EQ(editor.errorLabel()->text(), QStringLiteral("请求失败，请稍后重试"));
  EXPECT_FALSE(editor.answer().has_value());
  runTask(editor.save());
  EXPECT_EQ(editor.result(), QDialog::Accepted);
  // The answer is the service's reply as received.
  EXPECT_EQ(*editor.answer(), (Json{{"nickname", "小明"}, {"avatar_version", "v2"}}));
  const auto sent = service.requests("PATCH", "/api/v1/me/profile");
  ASSERT_EQ(sent.size(), 2u);
  const Json body = sent.back().json();
  EXPECT_FALSE(body.contains("nickname"));  // unchanged
  // avatar_png carries the 256-pixel square as base64 PNG.
  const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(body["avatar_png"].get<std::string>()));
  EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(256, 256));

  service.on("PATCH", "/api/v1/me/profile").data(Json{{"nickname", "小红"}});
  ProfileEditor renamed(&api, QStringLiteral("小明"), std::nullopt);
  renamed.nameField()->setText(QStringLiteral(" 小红 "));
  runTask(renamed.save());
  // The trimmed new nickname is sent alone, with no avatar_png.
  EXPECT_EQ(service.requests("PATCH", "/api/v1/me/profile").back().json(), (Json{{"nickname", "小红"}}));
}

TEST(ProfileAvatarLetter, FirstPerceivedCharacterOrTheDefault) {
  // An empty name falls back to a default letter; a base letter followed by a combining accent
  // counts as one character.
  EXPECT_EQ(ProfileAvatar(QString(), 28).letter(), QStringLiteral("用"));
  EXPECT_EQ(ProfileAvatar(QStringLiteral("e\u0301mile"), 28).letter(), QStringLiteral("e\u0301"));
}


TEST(ProfileAvatarPicture, ThePictureOfTheProfileReplacesTheLetter_AMissingOneKeepsIt) {
  TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  api.setToken(QStringLiteral("token"));
  QImage square(64, 64, QImage::Format_ARGB32);
  square.fill(Qt::blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  square.save(&buffer, "PNG");
  // The version given in the profile becomes part of the avatar path; "gone" answers 404.
  service.on("GET", "/api/v1/me/avatar/v7").body(png.toStdString(), "image/png");
  service.on("GET", "/api/v1/me/avatar/gone").error(404, "NOT_FOUND");

  PersonalProfileDialog dialog;
  PersonalProfileFields fields;
  fields.displayName = QStringLiteral("小明");
  fields.api = &api;
  fields.avatarVersion = QStringLiteral("v7");
  dialog.rebuild(fields);
  auto* avatar = dialog.findChild<ProfileAvatar*>(QStringLiteral("profileAvatar"));
  ASSERT_TRUE(avatar);
  ASSERT_TRUE(spinUntil([&] { return !avatar->picture().isNull(); }));
  EXPECT_EQ(avatar->picture().pixelColor(10, 10), QColor(Qt::blue));
  // The picture request carries the client's token as a bearer header.
  EXPECT_EQ(service.requests("GET", "/api/v1/me/avatar/v7").front().header("authorization"), "Bearer token");

  // A picture the user chose while the profile's was on its way stays.
  ProfileAvatar chosen(QStringLiteral("小明"), 32);
  // A 404 for the picture leaves the letter in place.
  chosen.loadPicture(&api, QStringLiteral("gone"));
  ProfileAvatar later(QStringLiteral("小明"), 32);
  later.loadPicture(&api, QStringLiteral("v7"));
  QImage red(8, 8, QImage::Format_ARGB32);
  red.fill(Qt::red);
  // Set while the v7 picture is still loading; its later arrival must not replace it.
  later.setPicture(red);
  // Waits until the 404 path has been requested, then 200 ms more for both replies to land.
  ASSERT_TRUE(spinUntil([&] { return service.requests("GET", "/api/v1/me/avatar/gone").size() == 1; }));
  spinUntil([] { return false; }, 200ms);
  EXPECT_TRUE(chosen.picture().isNull());
  EXPECT_EQ(chosen.letter(), QStringLiteral("小"));
  EXPECT_EQ(later.picture().pixelColor(1, 1), QColor(Qt::red));
}


TEST_F(ProfileEditorTest, PhoneAndPasswordRowsOpenTheSecurityEditor_OnlyASuccessTellsTheWorkspace) {
  api.setToken(QStringLiteral("token"));
  service.playAccountSecurity();
  QWidget window;
  window.resize(900, 700);
  window.show();
  // Owned by window, but deleted by hand at the end, before window.
  auto* dialog = new PersonalProfileDialog(&window);
  QStringList phones;
  PersonalProfileFields fields;
  fields.displayName = QStringLiteral("小明");
  fields.destination = QStringLiteral("+8613800000000");
  fields.api = &api;
  fields.onPhoneChanged = [&](const QString& destination) { phones << destination; };
  dialog->rebuild(fields);
  dialog->show();
  // Waits for a visible AccountSecurityEditor under the dialog and returns it, or null on timeout.
  const auto editorShown = [&] {
    AccountSecurityEditor* editor = nullptr;
    spinUntil([&] {
      for (auto* found : dialog->findChildren<AccountSecurityEditor*>()) {
        if (found->isVisible()) editor = found;
      }
      return editor != nullptr;
    });
    return editor;
  };

  // Leaving the editor changes nothing and says nothing.
  dialog->passwordRow()->click();
  // The password row opens the editor titled for changing the password; closing it shows no
  // notice.
  AccountSecurityEditor* editor = editorShown();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->windowTitle(), QStringLiteral("更换密码"));
  editor->closeButton()->click();
  spinUntil([] { return false; }, 50ms);
  EXPECT_EQ(AppNotice::current(dialog), nullptr);

  dialog->phoneRow()->click();
  editor = editorShown();
  ASSERT_NE(editor, nullptr);
  // A full phone change: a code to the old number, the new number, a code to it, then submit.
  runTask(editor->form().send(security::kOldPhone));
  editor->form().setNewPhone(QStringLiteral("13911112222"));
  runTask(editor->form().send(security::kNewPhone));
  runTask(editor->form().submit());
  ASSERT_TRUE(spinUntil([&] { return !phones.isEmpty(); }));
  // onPhoneChanged receives the new number with +86 added, and a notice confirms the change.
  EXPECT_EQ(phones, QStringList{QStringLiteral("+8613911112222")});
  ASSERT_TRUE(spinUntil([&] { return AppNotice::current(dialog) != nullptr; }));
  EXPECT_EQ(AppNotice::current(dialog)->message(), QStringLiteral("手机号已更改"));
  delete dialog;  // before its window, which the notice moves back into
}

TEST(AvatarButtonMark, TheCameraShowsOnHoverOrFocusOnTheDesktop_AlwaysOnTouch) {
  QWidget window;
  // With false the camera mark waits for hover or focus; with true it shows from the start.
  auto* desktop = new AvatarButton(new ProfileAvatar(QStringLiteral("小明"), 28), false, &window);
  auto* touch = new AvatarButton(new ProfileAvatar(QStringLiteral("小明"), 25), true, &window);
  window.show();
  EXPECT_EQ(desktop->size(), QSize(56, 56));
  EXPECT_EQ(desktop->toolTip(), QStringLiteral("更换头像"));
  EXPECT_FALSE(desktop->isMarkShown());
  EXPECT_TRUE(touch->isMarkShown());
  // Enter shows the mark, and Leave hides it again.
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(desktop, &enter);
  EXPECT_TRUE(desktop->isMarkShown());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(desktop, &leave);
  EXPECT_FALSE(desktop->isMarkShown());
  // The window is activated so tab focus can reach the button; the focus arrives later, hence the
  // wait.
  window.activateWindow();
  desktop->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(spinUntil([&] { return desktop->hasFocus(); }, 2s));
  EXPECT_TRUE(desktop->isMarkShown());
}

}  // namespace
}  // namespace halvex::testing
