#pragma once

// The installed applications of a freedesktop system: the desktop entries of the XDG data
// folders, looked up by name; the command of an entry split into an argument list by the entry
// format's quoting rules (never given to a shell); windows brought forward through the window
// manager; folders shown through org.freedesktop.FileManager1, else xdg-open.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/features/desktop/desktop_action.h"

namespace halvex::desktop {

// The arguments of an Exec value; none when its quoting is broken. Without a DOCUMENT the field
// codes are dropped; with one, the file and address codes stand for it (one argument each, never
// read by a shell) and an entry that names no place for it gets it last. NAME and ENTRY_FILE fill
// the name and entry codes.
std::optional<QStringList> splitDesktopCommand(const QString& exec, const std::optional<QString>& document = std::nullopt,
                                               const QString& name = {}, const QString& entryFile = {});

// An installed application offered to open one document.
struct OpeningApplication {
  QString name;  // in the user's language where the entry has it
  QString icon;  // the entry's icon name or path
  InstalledApplications::Launch launch;  // starts it with the document
  int defaultRank = -1;  // its place among the desktop's defaults for the type; -1 when none
};

// The applications that declare FILE's type or a type it derives from, the desktop's defaults
// first, then by name; every application when none declares it.
std::vector<OpeningApplication> applicationsFor(const QString& file);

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
