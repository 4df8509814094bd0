/*
 * Shows an approval request that the service filed and resolves it to one yes-or-no answer. The
 * constructor builds the view from the approval record and starts a timer whose ticks call poll(),
 * while the two buttons call decide(). Both send a request and hand the service's reply to
 * receive(), which ignores a pending status and otherwise calls finish(). finish() and the
 * destructor each emit decided only while finished_ is unset, so it is emitted once, and ask()
 * waits for that signal. poll(), decide() and receive() check stillWaited() first, so a turn that
 * moved on or a changed sign-in token ends the dialog as a refusal.
 */
#include "app/features/runs/desktop_approval_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/core/api/service_paths.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/dialog_result.h"

namespace halvex::runs {

namespace {

// The width in pixels that a wider screenshot is scaled down to. The scroll area is 16 pixels
// wider than this.
constexpr int kContentWidth = 400;
// Shown both when the base64 text fails to decode and when the decoded bytes do not load as an
// image.
const char* const kScreenshotFailed = "截图预览加载失败";

// Plain text format keeps text from the service from being read as rich text.
QLabel* wrapped(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// The token is captured here so that stillWaited() can notice a later sign-out or a sign-in with
// another token.
DesktopApprovalDialog::DesktopApprovalDialog(ApiClient& api, Json approval, std::function<bool()> isCurrent,
                                             QWidget* parent, std::chrono::milliseconds pollPeriod)
    : QDialog(parent), api_(api), approval_(std::move(approval)), isCurrent_(std::move(isCurrent)), token_(api.token()) {
  setModal(true);
  const QString title = jsonTextOrEmpty(approval_, "title");
  setWindowTitle(title);
  acceptLabel_ = jsonTextOrEmpty(approval_, "accept_label");
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;

  // A malformed screenshot leaves screenshot_ empty and sets message_ instead. No picture label is
  // made, and the refreshView() call at the end shows the message.
  if (const auto encoded = jsonText(approval_, "screenshot")) {
    auto decoded = QByteArray::fromBase64Encoding(encoded->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded) {
      screenshot_ = *decoded;
    } else {
      message_ = QString::fromUtf8(kScreenshotFailed);
    }
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 18);
  layout->setSpacing(12);
  auto* heading = wrapped(title, this);
  heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
  layout->addWidget(heading);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedWidth(kContentWidth + 16);
  scroll->setMaximumHeight(460);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* where = wrapped(jsonTextOrEmpty(approval_, "device_name") + QStringLiteral(" · ") +
                            jsonTextOrEmpty(approval_, "conversation_title"),
                        content);
  where->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant().name()));
  column->addWidget(where);
  auto* detail = wrapped(jsonTextOrEmpty(approval_, "detail"), content);
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(detail);
  // Without a screenshot, screenshotView_ stays null.
  if (screenshot_) {
    screenshotView_ = new QLabel(content);
    QPixmap picture;
    if (picture.loadFromData(*screenshot_)) {
      // Only a wider picture is scaled. For example, a picture 1200 pixels wide is shown at 400,
      // and one 300 wide keeps its size.
      screenshotView_->setPixmap(picture.width() > kContentWidth
                                     ? picture.scaledToWidth(kContentWidth, Qt::SmoothTransformation)
                                     : picture);
    } else {
      screenshotView_->setText(QString::fromUtf8(kScreenshotFailed));
    }
    column->addWidget(screenshotView_);
  }
  messageLine_ = wrapped(QString(), content);
  messageLine_->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.error().name()));
  column->addWidget(messageLine_);
  column->addStretch(1);
  scroll->setWidget(content);
  layout->addWidget(scroll);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  refuse_ = new QPushButton(QStringLiteral("拒绝"), this);
  refuse_->setFlat(true);
  // With neither button auto-default, pressing Enter does not answer the question.
  refuse_->setAutoDefault(false);
  buttons->addWidget(refuse_);
  accept_ = new QPushButton(acceptLabel_, this);
  accept_->setAutoDefault(false);
  accept_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; "
                                        "padding: 6px 16px; } QPushButton:disabled { background: %3; color: %4; }")
                             .arg(scheme.primary().name(), scheme.onPrimary().name(),
                                  withAlpha(scheme.onSurface(), 0.12).name(QColor::HexArgb),
                                  withAlpha(scheme.onSurface(), 0.38).name(QColor::HexArgb)));
  buttons->addWidget(accept_);
  layout->addLayout(buttons);
  // decide() runs detached, so the click returns at once; decide's own guards drop repeated
  // clicks.
  connect(refuse_, &QPushButton::clicked, this, [this] { startDetached(decide(false), QStringLiteral("approval refusal")); });
  connect(accept_, &QPushButton::clicked, this, [this] { startDetached(decide(true), QStringLiteral("approval")); });

  pollTimer_.setInterval(pollPeriod);
  connect(&pollTimer_, &QTimer::timeout, this, [this] { startDetached(poll(), QStringLiteral("approval status")); });
  pollTimer_.start();
  refreshView();
}

DesktopApprovalDialog::~DesktopApprovalDialog() {
  // Stopping the timer first keeps a tick from starting a poll during teardown.
  pollTimer_.stop();
  // A window that closes under the question leaves it unanswered: its waiter hears a refusal.
  if (!finished_) {
    finished_ = true;
    emit decided(false);
  }
}

QString DesktopApprovalDialog::statusPath() const {
  return QStringLiteral("/api/v1/devices/approvals/") + pathSegment(jsonTextOrEmpty(approval_, "id"));
}

// False when no callback was given, when the callback answers false, or when the client's token
// has changed.
bool DesktopApprovalDialog::stillWaited() const { return isCurrent_ && isCurrent_() && api_.token() == token_; }

QCoro::Task<> DesktopApprovalDialog::poll() {
  if (!stillWaited()) {
    finish(false);
    co_return;
  }
  // The stillWaited() check comes before this guard, so a stale turn ends the dialog even while a
  // request is outstanding. polling_ keeps ticks from overlapping: while a slow request is
  // pending, later ticks return here.
  if (polling_ || finished_) co_return;
  // With WA_DeleteOnClose the dialog may be deleted during the await. A null self after resuming
  // means no member may be touched.
  QPointer<DesktopApprovalDialog> self(this);
  polling_ = true;
  try {
    auto status = api_.request(statusPath());
    const Json answer = co_await std::move(status);
    if (!self) co_return;
    receive(answer);
  } catch (const std::exception&) {
    if (!self) co_return;
    // The next tick tries again, without limit.
    if (!finished_) {
      message_ = QStringLiteral("授权状态同步失败，正在重试");
      refreshView();
    }
  }
  // polling_ is not cleared on the early returns, which happen only when the dialog is gone.
  polling_ = false;
}

QCoro::Task<> DesktopApprovalDialog::decide(bool allowed) {
  // submitting_ drops a second click while the first post is in flight.
  if (submitting_ || finished_) co_return;
  if (!stillWaited()) {
    finish(false);
    co_return;
  }
  QPointer<DesktopApprovalDialog> self(this);
  submitting_ = true;
  // Clears an earlier error and disables both buttons before the request goes out.
  message_.clear();
  refreshView();
  try {
    // The body is {"allowed": true} or {"allowed": false}, posted to the status path plus
    // "/decision".
    RequestOptions options{.method = QStringLiteral("POST"), .data = Json{{"allowed", allowed}}};
    auto posted = api_.request(statusPath() + QStringLiteral("/decision"), std::move(options));
    const Json answer = co_await std::move(posted);
    if (!self) co_return;
    // The reply takes the same path as a poll, so a "pending" reply leaves the dialog open, and
    // the buttons come back at the end.
    receive(answer);
  } catch (const std::exception&) {
    if (!self) co_return;
    // After a failed post the buttons are enabled again, so the user can retry.
    if (!finished_) message_ = QStringLiteral("提交失败，请重试");
  }
  submitting_ = false;
  refreshView();
}

void DesktopApprovalDialog::receive(const Json& answer) {
  // A reply that arrives after the dialog finished changes nothing.
  if (finished_) return;
  if (!stillWaited()) {
    finish(false);
    return;
  }
  const QString status = jsonTextOrEmpty(answer, "status");
  // Any other status ends the dialog, and only "allowed" counts as yes. A missing or unknown
  // status reads as empty text, which makes finish(false) a refusal.
  if (status == QLatin1String("pending")) return;
  finish(status == QLatin1String("allowed"));
}

void DesktopApprovalDialog::finish(bool allowed) {
  if (finished_) return;
  finished_ = true;
  pollTimer_.stop();
  // The signal is emitted before done(), so the waiter in ask() hears the result before the dialog
  // closes.
  emit decided(allowed);
  // Closes this dialog even when another one was opened above it meanwhile.
  done(allowed ? QDialog::Accepted : QDialog::Rejected);
}

void DesktopApprovalDialog::reject() {
  // Escape and the window's close button do not answer the question; only the service does.
  if (finished_) QDialog::reject();
}

// The dialog cannot be closed until it has finished.
void DesktopApprovalDialog::closeEvent(QCloseEvent* event) {
  if (!finished_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Both buttons stay off while a decision is submitting or after the dialog finished. While
// submitting, the accept button shows a progress label instead of acceptLabel_.
void DesktopApprovalDialog::refreshView() {
  messageLine_->setText(message_);
  messageLine_->setVisible(!message_.isEmpty());
  accept_->setText(submitting_ ? QStringLiteral("提交中…") : acceptLabel_);
  accept_->setEnabled(!submitting_ && !finished_);
  refuse_->setEnabled(!submitting_ && !finished_);
}

QCoro::Task<bool> DesktopApprovalDialog::ask(ApiClient& api, Json approval, std::function<bool()> isCurrent,
                                             QWidget* parent, std::chrono::milliseconds pollPeriod) {
  QPointer<DesktopApprovalDialog> dialog =
      new DesktopApprovalDialog(api, std::move(approval), std::move(isCurrent), parent, pollPeriod);
  // No caller owns the dialog; it deletes itself once closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() shows the dialog window-modal and returns at once, without a nested event loop, so the
  // coroutine waits on the signal instead.
  dialog->open();
  // If the dialog is destroyed unanswered, the destructor's refusal reaches this wait too.
  const bool allowed = co_await firstValue(dialog.data(), &DesktopApprovalDialog::decided);
  co_return allowed;
}

}  // namespace halvex::runs
