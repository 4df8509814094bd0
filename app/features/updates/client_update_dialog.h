#pragma once

// The update dialog: a release with its notes and size, the download's progress, and the
// installation on request (the package verified by the host, which starts its installer; the
// application then ends). Closing the dialog during a download does not stop the download.

#include <QDialog>
#include <QPointer>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/features/updates/client_release.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace halvex {

class ApiClient;
class ClientUpdates;

// "512 KB" below 1 MiB, else "150.0 MB".
QString formatPackageSize(qint64 bytes);

class ClientUpdateDialog : public QDialog {
  Q_OBJECT

 public:
  ClientUpdateDialog(ApiClient* api, ClientRelease release, ClientUpdates* updates, bool autoStart, bool ready,
                     std::function<bool()> canInstall, QWidget* parent = nullptr);

  // Shows the dialog modally and completes when it is closed.
  static QCoro::Task<> run(ApiClient* api, ClientRelease release, ClientUpdates* updates, bool autoStart, bool ready,
                            std::function<bool()> canInstall, QWidget* parent);

  QPushButton* laterButton() const { return later_; }
  QPushButton* installButton() const { return install_; }
  bool isBusy() const { return isBusy_; }
  QString errorText() const { return errorText_; }

  // The primary button's action: download (joining a download already running), then install.
  QCoro::Task<> installUpdate();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  ApiClient* api_;
  ClientRelease release_;
  ClientUpdates* updates_;
  bool autoStart_;
  bool isReady_;
  std::function<bool()> canInstall_;
  bool isBusy_ = false;
  bool needsPermission_ = false;
  bool hasStarted_ = false;
  QString errorText_;
  qint64 received_ = 0;
  qint64 total_ = 0;

  QLabel* progressText_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* permission_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* later_ = nullptr;
  QPushButton* install_ = nullptr;
};

}  // namespace halvex
