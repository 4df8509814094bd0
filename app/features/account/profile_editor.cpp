/*
 * Implements the profile editor and the round avatar it uses. ProfileAvatar paints a picture
 * clipped to a circle, or else the first user-perceived character of the name, and can fetch the
 * profile's picture in the background. The avatar namespace picks a file and turns it into a
 * centre-cropped 256 × 256 PNG. ProfileEditor holds the nickname field and a picked PNG, keeps its
 * widgets in step through refresh(), and on save sends only the changed parts in one PATCH to
 * /api/v1/me/profile; open() shows it and resumes with the service's answer or none. The busy_
 * flag blocks picking, saving and cancelling while a file is read or the request runs.
 */
#include "app/features/account/profile_editor.h"

#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/media_loads.h"
#include "app/core/async/detached.h"
#include "app/session/draft_editing.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/account/avatar_button.h"
#include "app/features/attachments/picture_decoding.h"

namespace halvex {

namespace {

QString firstPerceived(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  // A grapheme boundary keeps a character made of several code units whole, such as an emoji or a
  // letter with a combining mark; a non-positive boundary, as for empty text, gives an empty
  // string.
  return end > 0 ? text.left(end) : QString();
}

}  // namespace

ProfileAvatar::ProfileAvatar(QString name, double radius, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), radius_(radius) {
  // The widget is the circle's bounding square: radius 28 gives 56 × 56, radius 32 gives 64 × 64.
  const int side = int(std::ceil(radius_ * 2));
  setFixedSize(side, side);
  // Mouse events pass through to the AvatarButton that wraps this widget.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProfileAvatar::setName(QString name) {
  name_ = std::move(name);
  update();
}

void ProfileAvatar::setPicture(QImage picture) {
  // A picture given here wins over the profile's picture still on its way.
  pictureGeneration_.advance();
  picture_ = std::move(picture);
  update();
}

void ProfileAvatar::loadPicture(ApiClient* api, std::optional<QString> version) {
  // Without a client or a non-empty version nothing is fetched and the letter stays.
  if (!api || !version || version->isEmpty()) return;
  // The lambda captures nothing and takes its inputs as parameters, so they live in the coroutine
  // frame; widget and client are held as QPointers because either may go away while the download
  // runs.
  auto load = [](QPointer<ProfileAvatar> self, QPointer<ApiClient> api, QString version) -> QCoro::Task<> {
    // current is checked after each await; setPicture advances this generation, so a picture set
    // directly makes a late download discard its result.
    const StillCurrent current(self, {&self->pictureGeneration_});
    QByteArray bytes;
    try {
      if (!api) co_return;
      auto loading = MediaLoads::of(*api).profileAvatar(version);
      bytes = co_await std::move(loading);
    } catch (const std::exception&) {
      // The letter is the avatar of an account whose picture does not load.
      co_return;
    }
    if (!current) co_return;
    // The decode size follows the physical pixels but is never below 256: radius 28 at a ratio of
    // 2 gives 112, raised to 256 × 256.
    const int side = int(std::ceil(self->radius_ * 2 * self->devicePixelRatioF()));
    QImage picture = co_await media::decodePictureWithin(bytes, QSize(side, side).expandedTo(QSize(256, 256)));
    // A failed decode or a stale load leaves the current picture or letter as it is.
    if (!current || picture.isNull()) co_return;
    self->picture_ = std::move(picture);
    self->update();
  };
  startDetached(load(this, api, *version), QStringLiteral("load the avatar"));
}

QString ProfileAvatar::letter() const {
  const QString first = firstPerceived(name_);
  // An empty name, or one with no grapheme, shows "用".
  return first.isEmpty() ? QStringLiteral("用") : first;
}

void ProfileAvatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF circle(0, 0, radius_ * 2, radius_ * 2);
  QPainterPath clip;
  clip.addEllipse(circle);
  // Everything drawn after this is clipped to the circle, the picture included, which is stretched
  // into the full square.
  painter.setClipPath(clip);
  painter.fillRect(circle, QColor(0xDE, 0xEB, 0xE5));
  if (!picture_.isNull()) {
    painter.drawImage(circle, picture_);
    return;
  }
  QFont font = painter.font();
  // The letter is 0.85 of the radius in pixels: radius 28 gives 23.8, rounded to 24; never below
  // 1.
  font.setPixelSize(std::max(1, int(std::lround(radius_ * 0.85))));
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(QColor(0x30, 0x5B, 0x46));
  painter.drawText(circle, Qt::AlignCenter, letter());
}

namespace avatar {

QByteArray squarePng(const QString& file) {
  // The size first: a huge file is refused before a byte of it is read.
  if (QFileInfo(file).size() > kMaxFileBytes) throw LocalFailure(QStringLiteral("请选择 16 MB 以内的图片"));
  QImageReader reader(file);
  // With auto-transform off the stored orientation is ignored, so size() matches the frame that
  // read() returns.
  reader.setAutoTransform(false);
  const QSize own = reader.size();
  if (!own.isValid() || own.isEmpty()) throw std::runtime_error("the picture cannot be read");
  // The longer side is brought down to at most 1024 and never enlarged: 4000 × 3000 gives scale
  // 0.256 and 1024 × 768; 800 × 600 keeps scale 1 and is read at its own size.
  const double scale = std::min(1.0, 1024.0 / std::max(own.width(), own.height()));
  // Decoded straight at the reduced size: a large photograph never needs its full bitmap.
  const QSize target(std::max(1, int(std::lround(own.width() * scale))), std::max(1, int(std::lround(own.height() * scale))));
  if (target != own) reader.setScaledSize(target);
  const QImage frame = reader.read();
  if (frame.isNull()) throw std::runtime_error("the picture cannot be decoded");
  const double side = std::min(frame.width(), frame.height());
  // The largest centred square is cut out: for 1024 × 768 that is 768 × 768 starting at x 128,
  // then drawn into 256 × 256, so a smaller picture is scaled up.
  const QRectF source((frame.width() - side) / 2, (frame.height() - side) / 2, side, side);
  QImage square(256, 256, QImage::Format_ARGB32_Premultiplied);
  // The square starts transparent and the cut-out covers it fully, so transparency only remains
  // where the source itself has it.
  square.fill(Qt::transparent);
  {
    QPainter painter(&square);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, 256, 256), frame, source);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // The size refusal throws LocalFailure and every other failure std::runtime_error; pick turns
  // the two into different messages.
  if (!square.save(&buffer, "PNG")) throw std::runtime_error("the picture cannot be encoded");
  return png;
}

std::optional<QString> pickAvatarFile(QWidget* parent) {
  const QString chosen = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                      QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp)"));
  // A cancelled file dialog returns an empty path, which becomes none.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

}  // namespace avatar

ProfileEditor::ProfileEditor(ApiClient* api, QString nickname, std::optional<QString> file, QWidget* parent,
                             std::optional<QString> avatarVersion)
    : QDialog(parent), api_(api), nickname_(std::move(nickname)) {
  QVBoxLayout* layout = makeDialogFrame(this, QStringLiteral("编辑资料")).column;
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  auto* column = new QWidget;
  column->setFixedWidth(320);
  auto* inner = new QVBoxLayout(column);
  inner->setContentsMargins(0, 8, 0, 0);
  avatar_ = new ProfileAvatar(nickname_, 32);
  avatarButton_ = new AvatarButton(avatar_, false);
  avatar_->loadPicture(api_, std::move(avatarVersion));
  inner->addWidget(avatarButton_, 0, Qt::AlignHCenter);
  auto* label = new QLabel(QStringLiteral("昵称"));
  inner->addWidget(label);
  name_ = new QLineEdit(nickname_);
  name_->setAccessibleName(QStringLiteral("昵称"));
  inner->addWidget(name_);
  counter_ = new QLabel;
  counter_->setAlignment(Qt::AlignRight);
  counter_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(scheme.onSurfaceVariant().name()));
  inner->addWidget(counter_);
  error_ = new QLabel;
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(scheme.error().name()));
  inner->addWidget(error_);
  layout->addWidget(column, 0, Qt::AlignHCenter);
  QHBoxLayout* buttons = dialogButtonRow();
  cancel_ = outlinedDialogButton(QStringLiteral("取消"), this);
  save_ = primaryDialogButton(QStringLiteral("保存"), this);
  save_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  layout->addLayout(buttons);

  QString previous = nickname_;
  // previous holds the last accepted text inside the mutable lambda; the blocker keeps the
  // restoring setText from calling this handler again.
  connect(name_, &QLineEdit::textChanged, this, [this, previous](const QString& text) mutable {
    // Typing past the limit is refused: the field keeps its earlier text.
    if (userPerceivedLength(text) > kMaxNickname) {
      const QSignalBlocker blocker(name_);
      name_->setText(previous);
    } else {
      previous = text;
    }
    refresh();
  });
  connect(avatarButton_, &QPushButton::clicked, this, [this] { pick(std::nullopt); });
  connect(cancel_, &QPushButton::clicked, this, &ProfileEditor::reject);
  connect(save_, &QPushButton::clicked, this, [this] { startDetached(save(), QStringLiteral("save the profile")); });
  refresh();
  // A picture handed in is processed as soon as the editor is up.
  if (file) QTimer::singleShot(0, this, [this, file] { pick(file); });
}

void ProfileEditor::refresh() {
  const QString trimmed = name_->text().trimmed();
  avatar_->setName(name_->text());
  // A picked PNG is decoded again on every refresh and set on the avatar, which also makes any
  // profile picture still loading be discarded.
  if (picked_) avatar_->setPicture(QImage::fromData(*picked_, "PNG"));
  counter_->setText(QStringLiteral("%1/%2").arg(userPerceivedLength(name_->text())).arg(kMaxNickname));
  error_->setText(errorText_);
  error_->setVisible(!errorText_.isEmpty());
  // While busy, the field, the picture button and cancel are all disabled; save also needs a
  // non-empty trimmed name whose size is within kMaxNickname, plus either a new picture or a name
  // that differs from the starting one.
  name_->setEnabled(!busy_);
  avatarButton_->setEnabled(!busy_);
  cancel_->setEnabled(!busy_);
  // A nickname is needed even when only the picture changes.
  save_->setEnabled(!busy_ && !trimmed.isEmpty() && trimmed.size() <= kMaxNickname &&
                    (picked_.has_value() || trimmed != nickname_));
}

void ProfileEditor::reject() {
  // While a file is read or the request runs, cancel, Escape and the close button all leave the
  // editor open.
  if (busy_) return;
  QDialog::reject();
}

void ProfileEditor::pick(std::optional<QString> file) {
  // busy_ is raised before the file dialog, which runs its own event loop; self tells whether the
  // editor was deleted in the meantime.
  busy_ = true;
  errorText_.clear();
  refresh();
  QPointer<ProfileEditor> self(this);
  try {
    // A picker_ set on the editor replaces the system file dialog; with a file handed in, neither
    // runs.
    if (!file) file = picker_ ? picker_() : avatar::pickAvatarFile(this);
    // On cancel or failure picked_ keeps its earlier value, so a picture picked before is kept.
    if (self && file) picked_ = avatar::squarePng(*file);
  } catch (const LocalFailure& refused) {
    if (self) errorText_ = refused.message();
  } catch (const std::exception&) {
    if (self) errorText_ = QStringLiteral("无法读取图片，请选择 JPG、PNG 或 WebP 图片");
  }
  if (!self) return;
  busy_ = false;
  refresh();
}

QCoro::Task<> ProfileEditor::save() {
  if (busy_) co_return;
  const QString trimmed = name_->text().trimmed();
  // With a picture picked, the name is not checked here at all; without one, an empty or overlong
  // name ends the call silently.
  if (!picked_ && (trimmed.isEmpty() || userPerceivedLength(trimmed) > kMaxNickname)) co_return;
  busy_ = true;
  errorText_.clear();
  refresh();
  Json body = Json::object();
  // Only changed parts go into the body: an unchanged name is left out, and the picture travels as
  // base64 PNG.
  if (trimmed != nickname_) body["nickname"] = trimmed.toStdString();
  if (picked_) body["avatar_png"] = picked_->toBase64().toStdString();
  QPointer<ProfileEditor> self(this);
  QString failure;
  try {
    if (!api_) throw std::runtime_error("no service client");
    RequestOptions options;
    options.method = QStringLiteral("PATCH");
    options.data = body;
    const Json answer = co_await api_->request(QStringLiteral("/api/v1/me/profile"), options);
    // The editor may have been deleted while the request ran; the answer is then dropped.
    if (!self) co_return;
    self->answer_ = answer;
    self->busy_ = false;
    // Accepting is what lets open() return the stored answer.
    self->done(QDialog::Accepted);
    co_return;
  } catch (...) {
    // Any exception, the missing client included, lands here; the editor stays open with the
    // message and the save can be tried again.
    failure = serviceMessageOr(QStringLiteral("保存失败，请重试"));
  }
  if (!self) co_return;
  self->errorText_ = failure;
  self->busy_ = false;
  self->refresh();
}

QCoro::Task<std::optional<Json>> ProfileEditor::open(QWidget* context, ApiClient* api, QString nickname,
                                                     std::optional<QString> file,
                                                     std::optional<QString> avatarVersion) {
  QPointer<ProfileEditor> editor =
      new ProfileEditor(api, std::move(nickname), std::move(file), context, std::move(avatarVersion));
  editor->setAttribute(Qt::WA_DeleteOnClose);
  // QDialog::open() shows the editor window-modal and returns at once; the coroutine then waits on
  // finished instead of a nested event loop.
  editor->QDialog::open();
  auto finished = firstValue(static_cast<QDialog*>(editor.data()), &QDialog::finished);
  const int result = co_await std::move(finished);
  // Any result other than Accepted, or an editor already deleted, gives none.
  if (result != QDialog::Accepted || !editor) co_return std::nullopt;
  co_return editor->answer();
}

}  // namespace halvex
