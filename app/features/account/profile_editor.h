#pragma once

// The profile editor: the account's nickname and avatar. A chosen picture becomes a 256 x 256 PNG
// of its centred square; nickname and picture go to the service in one request, and the editor
// closes with the service's answer.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/still_current.h"

namespace halvex {

class ApiClient;

// A round avatar: the picture when there is one, else the first character of the name ("用"
// without a name).
class ProfileAvatar : public QWidget {
  Q_OBJECT

 public:
  ProfileAvatar(QString name, double radius, QWidget* parent = nullptr);
  void setName(QString name);
  void setPicture(QImage picture);
  // Shows the signed-in user's avatar picture VERSION once it has loaded through API; the letter
  // stays until then, and for good when there is no version or the picture does not load.
  void loadPicture(ApiClient* api, std::optional<QString> version);
  const QImage& picture() const { return picture_; }
  QString letter() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  double radius_;
  QImage picture_;
  Generation pictureGeneration_;
};

namespace avatar {
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
// The 256 x 256 PNG of FILE's centred square, decoded at no more than 1024 pixels a side.
// Throws LocalFailure for a file over the size limit, std::runtime_error for one it cannot read.
QByteArray squarePng(const QString& file);
// The image dialog for one picture; none when the user cancels.
std::optional<QString> pickAvatarFile(QWidget* parent);
}  // namespace avatar

class ProfileEditor : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxNickname = 80;  // user-perceived characters

  // AVATAR_VERSION: the profile's avatar, shown until another picture is chosen.
  ProfileEditor(ApiClient* api, QString nickname, std::optional<QString> file, QWidget* parent = nullptr,
                std::optional<QString> avatarVersion = std::nullopt);

  // While the change is on its way the dialog stays: Escape and the window's close wait too.
  void reject() override;

  // Shows the editor; the service's answer after a save, none when it was left without one.
  static QCoro::Task<std::optional<Json>> open(QWidget* context, ApiClient* api, QString nickname,
                                               std::optional<QString> file,
                                               std::optional<QString> avatarVersion = std::nullopt);

  // Processes FILE, or asks for one first.
  void pick(std::optional<QString> file);
  QCoro::Task<> save();

  QLineEdit* nameField() const { return name_; }
  QPushButton* avatarButton() const { return avatarButton_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* errorLabel() const { return error_; }
  ProfileAvatar* avatar() const { return avatar_; }
  const std::optional<QByteArray>& pickedPng() const { return picked_; }
  bool busy() const { return busy_; }
  const std::optional<Json>& answer() const { return answer_; }

  // For tests: what the avatar button asks for instead of the system dialog.
  void setPicker(std::function<std::optional<QString>()> picker) { picker_ = std::move(picker); }

 private:
  void refresh();

  ApiClient* api_;
  QString nickname_;
  std::optional<QByteArray> picked_;
  std::optional<Json> answer_;
  QString errorText_;
  bool busy_ = false;
  std::function<std::optional<QString>()> picker_;
  ProfileAvatar* avatar_ = nullptr;
  QPushButton* avatarButton_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLabel* counter_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace halvex
