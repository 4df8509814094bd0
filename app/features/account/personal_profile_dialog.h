#pragma once

// The user's personal page "个人主页": avatar, name and plan with the way into the profile
// editor, the bound sign-in account, the sign-in method and the logout. It holds no state of its
// own: the workspace fills it from its profile fields and rebuilds it after each change.

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace halvex {

class ApiClient;

struct PersonalProfileFields {
  QString displayName;  // the nickname, else the sign-in destination
  QString planName;
  QString destination;
  QString channel = QStringLiteral("sms");
  QString creditBalance;
  std::optional<QString> avatarVersion;  // the profile's avatar picture, none: the letter
  ApiClient* api = nullptr;
  std::function<void()> onUpgradePlan;
  std::function<void()> onOpenCredits;
  std::function<void()> onLogout;
  std::function<void(bool pickAvatarFirst)> onEditProfile;
  std::function<void(const QString& destination)> onPhoneChanged;
};

namespace profile {
// "手机号" for a phone-number account, else "邮箱".
QString accountLabel(const QString& channel);
// The phone number with its middle four digits hidden; empty when it is no 11-digit number
// (after an optional "+86") or the account is no phone-number account.
QString phoneValue(const QString& channel, const QString& destination);
}  // namespace profile

class PersonalProfileDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PersonalProfileDialog(QWidget* parent = nullptr);

  // Builds the content from FIELDS, replacing what was shown.
  void rebuild(PersonalProfileFields fields);

  // Asks for the sign-out's confirmation; on yes closes the page first, then signs out.
  QCoro::Task<> requestLogout();

  QPushButton* editButton() const { return edit_; }
  QPushButton* avatarButton() const { return avatar_; }
  QPushButton* logoutButton() const { return logout_; }
  QPushButton* phoneRow() const { return phoneRow_; }
  QPushButton* passwordRow() const { return passwordRow_; }
  // Label and value of each detail row, in order (for the screen's checks).
  QStringList rowTexts() const;

 private:
  QCoro::Task<> editSecurity(bool changePhone);

  PersonalProfileFields fields_;
  QVBoxLayout* body_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* avatar_ = nullptr;
  QPushButton* logout_ = nullptr;
  QPushButton* phoneRow_ = nullptr;
  QPushButton* passwordRow_ = nullptr;
};

}  // namespace halvex
