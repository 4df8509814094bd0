#pragma once

// The installed applications of a freedesktop system: the desktop entries of the XDG data
// folders, looked up by name; the command of an entry split into an argument list by the entry
// format's quoting rules (never given to a shell); windows brought forward through the window
// manager; folders shown through org.freedesktop.FileManager1, else xdg-open.

#include <QString>
#include <QStringList>
#include <optional>

#include "app/features/desktop/desktop_action.h"

namespace halvex::desktop {

// The arguments of an Exec value with its field codes dropped; none when its quoting is broken.
std::optional<QStringList> splitDesktopCommand(const QString& exec);

class XdgApplications : public InstalledApplications {
 public:
  QCoro::Task<Launch> find(QString name) override;
  QCoro::Task<Running> bringForward(QString program) override;
  void start(const Launch& launch) override;
  QCoro::Task<> showFolder(QString folder) override;

  // The folders whose applications/ subfolders hold the desktop entries, most important first.
  static QStringList entryFolders();
};

}  // namespace halvex::desktop
