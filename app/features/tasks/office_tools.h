#pragma once

// The office tools of a project run: office_file (documents named by project paths) and
// live_excel (an operation on the workbook open in Excel). The application reads no document
// format itself: each request goes, as one JSON object on standard input, to the office worker
// (assets/windows/office_worker.py) in a fresh "halvex-office-" folder that is deleted again
// afterwards, also when the worker fails. On Windows the worker is started through
// office.ps1 by Windows PowerShell; elsewhere the system's python3 runs it directly, no shell,
// in a process group of its own, and is handed the project folder the run opened (a descriptor
// named by HALVEX_PROJECT_ROOT_FD), from which it reaches every file without following links.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "app/core/api/json.h"
#include "app/features/projects/project_files.h"

namespace halvex::tasks {

// The step result of TOOL ("office_file" or "live_excel") with ARGUMENTS (`data`, a JSON text
// holding an object; `source` and `output`, project paths of office_file). Bad arguments are
// refused before any worker starts. FILES must outlive the call.
QCoro::Task<QString> runOfficeTool(QString tool, Json arguments, projects::ProjectFiles& files);

// Runs one office request through the worker and answers its standard output; a non-zero exit
// fails with the trimmed standard error, or "办公操作失败 (<code>)" when that is blank.
QCoro::Task<QString> runOfficeRequest(projects::ProjectFiles& files, Json request);

// Whether the workbook at project path OUTPUT holds the header and every data row of the
// workbooks at the project paths SOURCES; BENCHMARK also forbids rows of its own. A source named
// twice, or the output among the sources, is no merge: false without asking the worker.
QCoro::Task<bool> verifyMergedRows(projects::ProjectFiles& files, QStringList sources, QString output,
                                   bool benchmark = false);

// Tests put another program in the interpreter's place (it gets the same arguments, folder,
// environment and request); none restores the platform's own.
void setOfficeInterpreterForTests(std::optional<QString> program);

// How long one office request may run before its worker is stopped, with every process it
// started, and how much memory (address space) the worker may take. A hostile workbook could
// otherwise keep a run waiting for ever and the computer short of memory.
struct OfficeLimits {
  std::chrono::milliseconds time{std::chrono::minutes(5)};
  qint64 memoryBytes = qint64(1536) << 20;
};
// The limits in force; tests shrink them, none restores these.
OfficeLimits officeLimits();
void setOfficeLimitsForTests(std::optional<OfficeLimits> limits);

}  // namespace halvex::tasks
