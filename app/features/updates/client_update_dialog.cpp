/*
 * Builds and drives the modal update dialog. The constructor lays out the release details, a
 * progress bar and two buttons, and refresh() maps the state fields (busy, permission, ready,
 * error text, received and total bytes) onto labels and enabled states. installUpdate() is the one
 * action, started by the install button or, with automatic start, by the first show. It downloads
 * through the update object's replaceable downloadPackage, asks canInstall, then calls
 * installPackage. run() makes a dialog that deletes itself on close, so each step after an await
 * first checks through a QPointer that the dialog still exists and is visible.
 */
#include "app/features/updates/client_update_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <system_error>

#include "app/core/api/local_failure.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/updates/client_updates.h"
#include "app/session/workspace_host.h"

namespace halvex {

// Whole kibibytes below 1 MiB, else mebibytes to one decimal: 524288 bytes gives "512 KB",
// 157286400 gives "150.0 MB", and anything under 1024 bytes gives "0 KB".
QString formatPackageSize(qint64 bytes) {
  if (bytes < 1048576) return QStringLiteral("%1 KB").arg(bytes / 1024);
  return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / 1048576.0, 0, 'f', 1);
}

ClientUpdateDialog::ClientUpdateDialog(ApiClient* api, ClientRelease release, ClientUpdates* updates, bool autoStart,
                                       bool ready, std::function<bool()> canInstall, QWidget* parent)
    : QDialog(parent),
      api_(api),
      release_(std::move(release)),
      updates_(updates),
      autoStart_(autoStart),
      isReady_(ready),
      canInstall_(std::move(canInstall)) {
  setModal(true);
  setObjectName(QStringLiteral("clientUpdateDialog"));
  const QString title = ready ? QStringLiteral("更新已就绪") : QStringLiteral("发现新版本");
  setWindowTitle(title);
  const AppTheme& theme = AppTheme::of(parent);
  const QColor background = theme.isDark() ? theme.colorScheme.surface() : QColor(Qt::white);
  const QColor muted = theme.muted.isValid() ? theme.muted : theme.colorScheme.onSurfaceVariant();
  setStyleSheet(QStringLiteral("QDialog#clientUpdateDialog { background: %1; } QLabel { color: %2; }")
                    .arg(background.name(), theme.colorScheme.onSurface().name()));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(8);
  auto* heading = new QLabel(title);
  heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
  layout->addWidget(heading);

  auto* content = new QWidget;
  content->setMaximumWidth(420);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(8);
  auto* version = new QLabel(release_.version);
  version->setObjectName(QStringLiteral("releaseVersion"));
  version->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 500;"));
  column->addWidget(version);
  auto* installed = new QLabel(QStringLiteral("当前版本 ") + (updates_ ? updates_->version() : QString()));
  installed->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
  column->addWidget(installed);
  if (!release_.notes.isEmpty()) {
    auto* notes = new QLabel(release_.notes);
    notes->setObjectName(QStringLiteral("releaseNotes"));
    notes->setWordWrap(true);
    // Plain text, so release notes from the service are shown literally and never read as rich
    // text.
    notes->setTextFormat(Qt::PlainText);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(notes);
  }
  auto* size = new QLabel(QStringLiteral("更新包 ") + formatPackageSize(release_.fileSizeBytes));
  size->setObjectName(QStringLiteral("packageSize"));
  size->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
  column->addWidget(size);
  progress_ = new QProgressBar;
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  column->addWidget(progress_);
  progressText_ = new QLabel;
  progressText_->setObjectName(QStringLiteral("progressText"));
  progressText_->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
  column->addWidget(progressText_);
  permission_ = new QLabel(QStringLiteral("请在系统设置中允许 Halvex 安装应用，然后返回这里继续。"));
  permission_->setWordWrap(true);
  column->addWidget(permission_);
  error_ = new QLabel;
  error_->setObjectName(QStringLiteral("updateError"));
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: %1;").arg(theme.colorScheme.error().name()));
  column->addWidget(error_);
  layout->addWidget(content);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  later_ = new QPushButton(QStringLiteral("稍后"));
  later_->setFlat(true);
  later_->setMinimumHeight(32);
  install_ = new QPushButton;
  install_->setMinimumHeight(32);
  install_->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 16px; padding: 0 18px; background: %1; "
                                         "color: %2; font-weight: 600; } QPushButton:disabled { background: %3; }")
                              .arg(theme.colorScheme.primary().name(), theme.colorScheme.onPrimary().name(),
                                   theme.colorScheme.outlineVariant().name()));
  buttons->addWidget(later_);
  buttons->addWidget(install_);
  layout->addLayout(buttons);

  connect(later_, &QPushButton::clicked, this, &QDialog::reject);
  // Each click starts a new detached run; refresh() disables the button while isBusy_ is set, so
  // clicks during a run have no effect.
  connect(install_, &QPushButton::clicked, this,
          [this] { startDetached(installUpdate(), QStringLiteral("install the update")); });
  // With automatic start both buttons are disabled from the first frame.
  if (autoStart_) isBusy_ = true;
  refresh();
}

void ClientUpdateDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // hasStarted_ keeps a later show from starting a second installation. The zero timer lets the
  // show finish first, and the QPointer and isVisible check drop the start if the dialog was
  // closed or deleted in between.
  if (!autoStart_ || hasStarted_) return;
  hasStarted_ = true;
  QPointer<ClientUpdateDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->isVisible()) startDetached(self->installUpdate(), QStringLiteral("install the update"));
  });
}

void ClientUpdateDialog::refresh() {
  QString label;
  // Label precedence: busy, then a pending permission, then an already prepared package, then a
  // plain offer.
  if (isBusy_) {
    label = QStringLiteral("正在更新…");
  } else if (needsPermission_) {
    label = QStringLiteral("已允许，继续安装");
  } else if (isReady_) {
    label = QStringLiteral("重启并更新");
  } else {
    label = QStringLiteral("立即更新");
  }
  install_->setText(label);
  install_->setEnabled(!isBusy_);
  later_->setEnabled(!isBusy_);
  progress_->setVisible(isBusy_);
  progressText_->setVisible(isBusy_);
  // With a known total the bar runs from 0 to 1000: 78643200 of 157286400 bytes gives 500 and
  // "正在下载 75.0 MB / 150.0 MB", and clamping keeps an overshoot at 1000. With no total yet, the
  // range 0 to 0 makes Qt show a busy indicator.
  if (total_ >= 1) {
    progress_->setRange(0, 1000);
    progress_->setValue(static_cast<int>(std::clamp(double(received_) / double(total_), 0.0, 1.0) * 1000));
    progressText_->setText(QStringLiteral("正在下载 ") + formatPackageSize(received_) + QStringLiteral(" / ") +
                           formatPackageSize(total_));
  } else {
    progress_->setRange(0, 0);
    progressText_->setText(QStringLiteral("正在准备更新…"));
  }
  permission_->setVisible(needsPermission_);
  error_->setVisible(!errorText_.isEmpty());
  error_->setText(errorText_);
}

QCoro::Task<> ClientUpdateDialog::installUpdate() {
  QPointer<ClientUpdateDialog> self(this);
  isBusy_ = true;
  needsPermission_ = false;
  errorText_.clear();
  refresh();
  ClientUpdates* updates = updates_;
  std::optional<QString> package;
  try {
    // Closing the dialog does not stop the download, so progress can arrive after it is deleted;
    // the callback then does nothing.
    const auto progress = [self](qint64 received, qint64 total) {
      if (!self) return;
      self->received_ = received;
      self->total_ = total;
      self->refresh();
    };
    auto download = updates->downloadPackage(api_, release_, progress, std::nullopt);
    package = co_await std::move(download);
    // A dialog closed during the download stops here: the package stays downloaded and nothing is
    // installed.
    if (!self || !self->isVisible()) co_return;
    // canInstall is asked only after the download, so running work elsewhere blocks installing but
    // not downloading; pressing the button again later retries.
    if (canInstall_ && !canInstall_()) {
      isBusy_ = false;
      errorText_ = QStringLiteral("任务正在进行，请在任务完成后安装。");
      refresh();
      co_return;
    }
    auto install = updates->installPackage(*package);
    co_await std::move(install);
    // Here only where the installer needs the user's permission or the process goes on.
    if (self && self->isVisible()) accept();
  } catch (const HostCallFailure& failure) {
    if (!self || !self->isVisible()) co_return;
    // The permission state changes the button to "已允许，继续安装"; pressing it runs installUpdate again
    // from the start.
    if (failure.code() == QLatin1String("permission_required")) {
      isBusy_ = false;
      needsPermission_ = true;
    } else {
      isBusy_ = false;
      // Whether package holds a value tells which step threw: set means the download finished and
      // installing failed, unset means the download or its checks failed.
      errorText_ = failure.code() == QLatin1String("other_windows_open")
                       ? QStringLiteral("请先结束其他 Halvex 窗口中的任务并关闭窗口，再重试安装。")
                   : package ? QStringLiteral("无法打开系统安装器，请检查安装权限后重试。")
                             : QStringLiteral("更新包下载失败，请检查网络和存储空间后重试。");
    }
    refresh();
  } catch (const FormatFailure&) {
    if (!self || !self->isVisible()) co_return;
    isBusy_ = false;
    errorText_ = package ? QStringLiteral("无法打开系统安装器，请检查安装权限后重试。")
                         : QStringLiteral("更新包校验失败，请重新下载。");
    refresh();
  } catch (const std::exception&) {
    if (!self || !self->isVisible()) co_return;
    isBusy_ = false;
    errorText_ = package ? QStringLiteral("无法打开系统安装器，请检查安装权限后重试。")
                         : QStringLiteral("更新包下载失败，请检查网络和存储空间后重试。");
    refresh();
  }
}

QCoro::Task<> ClientUpdateDialog::run(ApiClient* api, ClientRelease release, ClientUpdates* updates, bool autoStart,
                                       bool ready, std::function<bool()> canInstall, QWidget* parent) {
  QPointer<ClientUpdateDialog> dialog =
      new ClientUpdateDialog(api, std::move(release), updates, autoStart, ready, std::move(canInstall), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Subscribing to finished before open() means the signal cannot be missed; open() returns at
  // once and the task resumes when the dialog is accepted or rejected.
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  dialog->open();
  co_await std::move(finished);
}

}  // namespace halvex
