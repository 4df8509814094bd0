#pragma once

// The local delivery checks of a project run: when the service asks for them, the client looks at
// what is on this computer (files the run wrote or the instructions name, merged workbooks, saved
// images, an installed program and its desktop shortcut, the account a browser run analysed) and
// reports each check as passed or failed. The service judges the report; nothing here changes
// the run.

#include <QString>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/features/projects/project_files.h"

namespace halvex::runs {

// A report holds at most this many checks; the last place then says the rest went unchecked.
constexpr int kMaxDeliveryChecks = 32;

// "file-v1", "excel-v1" or "shortcut-v1" for the fixed benchmark tasks (their exact texts,
// trimmed), else "workspace".
QString deliveryScenario(const QString& instructions);

// The `DeliveryReport` {scenario, takeover, checks: [{label, passed}]} of the run. STEPS are the
// run's executed steps (name, path, arguments as JSON text, result). A failing probe is a failed
// check, never a failure of the call. FILES must outlive the call.
QCoro::Task<Json> verifyDelivery(projects::ProjectFiles& files, QString instructions, std::vector<Json> steps,
                                 bool browserRun, bool takeover);

// Whether the user's desktop holds a shortcut named NAME that points at the program TARGET. On
// this platform a shortcut is the desktop entry "<NAME>.desktop" in the desktop folder, and its
// target the program its Exec line starts.
QCoro::Task<bool> shortcutMatches(QString name, QString target);

// The user's desktop folder (USERPROFILE/Desktop when USERPROFILE is set, for tests).
QString desktopFolder();

}  // namespace halvex::runs
