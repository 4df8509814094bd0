#pragma once

// The workspace's side of client updates: the automatic check every 600 s and once after the
// first frame, the manual check of the menu and the settings, the release downloaded in the
// background and offered in the sidebar, and the rule that an update installs only while nothing
// in the window runs.

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/features/updates/client_release.h"

class QWidget;

namespace halvex {

class ApiClient;
class ClientUpdates;
class WorkspaceState;
class WorkspaceWindow;

class WorkspaceUpdates : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    ClientUpdates* updates = nullptr;  // none: no update check runs
    WorkspaceState* state = nullptr;
    std::function<QWidget*()> window;
    std::function<bool()> isIdle;  // installing now would interrupt nothing
  };
  explicit WorkspaceUpdates(Parts parts, QObject* parent = nullptr);

  QCoro::Task<> checkForUpdate(bool manual);
  QCoro::Task<> installSidebarUpdate();
  // The version of the release downloaded in the background, when one waits to be installed.
  std::optional<QString> readyVersion() const;
  bool isInstalling() const;
  // True while the window may install: mounted and idle.
  bool canInstall() const;

 signals:
  void changed();

 private:
  QCoro::Task<> showInformation(QString text);

  Parts parts_;
  int checks_ = 0;
  int checksApplied_ = 0;
  std::optional<QString> offeredReleaseKey_;
  std::optional<ClientRelease> readyRelease_;
};

}  // namespace halvex
