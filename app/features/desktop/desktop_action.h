#pragma once

// DesktopAction: one checked, one-shot operation on this computer that a reply asks for (list a
// directory, open a folder, start or bring forward an application, open the sidebar browser), and
// the project tool that starts an application by name. Nothing the service sends is ever handed to
// a shell: folders open through the file manager's D-Bus call or xdg-open with one argument,
// applications start from their desktop entry's command split into an argument list.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/core/api/json.h"

namespace halvex::desktop {

class DesktopAction {
 public:
  using Navigate = std::function<QCoro::Task<>(QString address)>;
  using OnDirectory = std::function<void(const QString& path)>;

  // ACTION holds `kind` and `target`; fails with a FormatFailure carrying the refusal.
  static DesktopAction parse(const Json& action);
  // An application name that may be looked up among the installed applications.
  static bool validAppName(const QString& name);

  const QString& kind() const { return kind_; }
  const QString& target() const { return target_; }
  const QString& displayTarget() const { return displayTarget_; }
  QString label() const;

  // Performs the action; the result text goes to the service. NAVIGATE opens the sidebar
  // browser (and goes to the address when it is not empty).
  QCoro::Task<QString> run(Navigate navigate, OnDirectory onDirectory = {}) const;

  // The lines of a directory listing: at most 120 entries and 8000 characters.
  static QString listDirectory(const QString& folder, const OnDirectory& onDirectory);

 private:
  DesktopAction(QString kind, QString target, QString displayTarget)
      : kind_(std::move(kind)), target_(std::move(target)), displayTarget_(std::move(displayTarget)) {}

  QCoro::Task<QString> openFolder() const;
  QCoro::Task<QString> openApplication() const;

  QString kind_;
  QString target_;
  QString displayTarget_;
};

// How installed applications are found and started, and whether one runs already. The platform's
// own comes from platformApplications(); tests put one in front of it.
class InstalledApplications {
 public:
  enum class Running { active, running, background, absent };

  struct Launch {
    QString program;  // an absolute path
    QStringList arguments;
    QString desktopEntry;  // the entry it came from, when it came from one
  };

  virtual ~InstalledApplications() = default;
  // The start reference of NAME among the installed applications; fails with the messages of a
  // lookup that finds nothing or more than one.
  virtual QCoro::Task<Launch> find(QString name) = 0;
  // Brings a window of PROGRAM to the front where one exists.
  virtual QCoro::Task<Running> bringForward(QString program) = 0;
  // Starts LAUNCH detached, without a shell.
  virtual void start(const Launch& launch) = 0;
  // Shows FOLDER in the file manager.
  virtual QCoro::Task<> showFolder(QString folder) = 0;
};

InstalledApplications& platformApplications();
// For tests; none puts the platform's own back.
void setApplicationsForTesting(InstalledApplications* applications);
// Forgets the starts of the last 30 seconds (tests only).
void forgetSubmittedStarts();

}  // namespace halvex::desktop
