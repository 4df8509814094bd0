/*
 * Runs office operations in a separate worker process and turns tool arguments into the worker's
 * requests. runOfficeTool checks and parses the arguments, resolves project paths through
 * ProjectFiles and builds a JSON request; a verify_merge list goes through verifyMergedRows
 * instead. runOfficeRequest unpacks the worker scripts into a temporary folder and starts the
 * interpreter with a prepared environment and resource limits. It then writes the request to
 * standard input and returns standard output. Two function-local statics hold the test overrides
 * for the interpreter and the limits, and each request reads them anew.
 */
#include "app/features/tasks/office_tools.h"

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>

#include "app/core/api/json_parse.h"
#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/platform/process_start.h"

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace halvex::tasks {
namespace {

const QString kNeedsObject = QStringLiteral("需要 JSON 对象");
const QString kNeedsMergeList = QStringLiteral("需要源表清单与合并后的工作簿");
const QString kNeedsPath = QStringLiteral("需要指定源文件或输出文件");
// A merge check takes from 2 to 16 source workbooks.
constexpr size_t kMinMergeSources = 2;
constexpr size_t kMaxMergeSources = 16;

QString decoded(const QByteArray& bytes) {
  // Decoding never fails, so the worker's output always reaches the caller, at worst with
  // replacement characters.
  QStringDecoder decoder(QStringDecoder::Utf8);  // malformed bytes become replacement characters
  return decoder.decode(bytes);
}

std::string utf8(const QString& text) { return text.toStdString(); }

// The worker's scripts, copied out of the application into FOLDER.
void unpackWorker(const QString& folder) {
  // Both scripts are copied on every platform, though each launch uses only one of them.
  // QFile::copy does not overwrite, and the freshly made folder holds no earlier copy.
  for (const char* name : {"office.ps1", "office_worker.py"}) {
    const QString asset = QStringLiteral(":/assets/windows/") + QLatin1String(name);
    const QString copy = QDir(folder).filePath(QLatin1String(name));
    if (!QFile::copy(asset, copy)) throw LocalFailure(QStringLiteral("无法准备办公组件：") + QLatin1String(name));
  }
}

// Holds the program a test has set; when empty, the platform's launch program is used.
std::optional<QString>& interpreterOverride() {
  static std::optional<QString> program;
  return program;
}

std::optional<OfficeLimits>& limitsOverride() {
  static std::optional<OfficeLimits> limits;
  return limits;
}

// Stops the worker with everything it started: it leads a process group of its own.
void stopWorker(QProcess& process) {
#ifdef Q_OS_WIN
  process.kill();
#else
  const qint64 pid = process.processId();
  // killpg reaches the group whose id is the worker's pid, which setsid in the child made it. A
  // pid of 0 is skipped, because killpg with 0 would signal this application's own group.
  if (pid > 0) ::killpg(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// A worker still running when its request ends (the run stopped while it waited) goes with it.
struct WorkerGuard {
  QProcess& process;
  // Returns at once when the worker has already ended.
  ~WorkerGuard() {
    if (process.state() == QProcess::NotRunning) return;
    stopWorker(process);
    // Waits up to five seconds so that QProcess is not destroyed with its child still running.
    process.waitForFinished(5000);
  }
};

struct WorkerLaunch {
  QString program;
  QStringList arguments;
};

WorkerLaunch launchFor(const QString& folder) {
#ifdef Q_OS_WIN
  const QString systemRoot = qEnvironmentVariable("SystemRoot");
  // A blank SystemRoot is refused instead of letting PowerShell's path resolve relative to the
  // working folder.
  if (systemRoot.trimmed().isEmpty()) throw LocalFailure(QStringLiteral("无法定位 Windows 命令解释器"));
  return {QDir(systemRoot).filePath(QStringLiteral("System32/WindowsPowerShell/v1.0/powershell.exe")),
          {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-ExecutionPolicy"),
           QStringLiteral("Bypass"), QStringLiteral("-File"), QDir(folder).filePath(QStringLiteral("office.ps1"))}};
#else
  // The system's interpreter first: the document libraries come as its distribution packages,
  // which a python3 of a user's own environment earlier on PATH does not see.
  QString python = QStringLiteral("/usr/bin/python3");
  // Falls back to the first python3 on PATH when the system one is missing or not executable.
  if (!QFileInfo(python).isExecutable()) python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) throw LocalFailure(QStringLiteral("未找到 python3，无法处理办公文件"));
  // -B: no byte-code files beside the worker, whose folder goes away anyway.
  return {python, {QStringLiteral("-B"), QDir(folder).filePath(QStringLiteral("office_worker.py"))}};
#endif
}

WorkerLaunch workerLaunch(const QString& folder) {
  WorkerLaunch launch = launchFor(folder);
  // Only the program is replaced; the arguments stay, so a test program also receives the script
  // path.
  if (interpreterOverride()) launch.program = *interpreterOverride();
  return launch;
}

std::optional<QString> nonEmptyText(const Json& arguments, const char* name) {
  const std::optional<QString> text = jsonText(arguments, name);
  // An empty text counts as not given, the same as a missing one.
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

void setOfficeInterpreterForTests(std::optional<QString> program) { interpreterOverride() = std::move(program); }

OfficeLimits officeLimits() { return limitsOverride().value_or(OfficeLimits{}); }

void setOfficeLimitsForTests(std::optional<OfficeLimits> limits) { limitsOverride() = limits; }

QCoro::Task<QString> runOfficeRequest(projects::ProjectFiles& files, Json request) {
  // Each cache folder is optional. Without Temp, the system temporary path is used and no pip
  // cache is set.
  const std::optional<QString> temporary = co_await files.cacheFolder(QStringLiteral("Temp"));
  const std::optional<QString> runtime = co_await files.cacheFolder(QStringLiteral("OfficeRuntime-v1"));
  // The folder the run opened: the worker reaches its files from it, never again by name.
  const projects::ContainedFolder root = co_await files.rootFolder();
  std::optional<QString> pipCache;
  if (temporary) pipCache = co_await files.cacheFolder(QStringLiteral("Pip"));

  // Removed with everything in it when this frame ends, whatever way it ends.
  QTemporaryDir folder(QDir(temporary.value_or(QDir::tempPath())).filePath(QStringLiteral("halvex-office-XXXXXX")));
  if (!folder.isValid()) throw LocalFailure(QStringLiteral("无法创建办公临时目录：") + folder.errorString());
  unpackWorker(folder.path());
  const WorkerLaunch launch = workerLaunch(folder.path());

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Paths are passed in native form, with backslashes on Windows.
  environment.insert(QStringLiteral("HALVEX_PROJECT_ROOT"), QDir::toNativeSeparators(files.root()));
  if (runtime) environment.insert(QStringLiteral("HALVEX_OFFICE_RUNTIME"), QDir::toNativeSeparators(*runtime));
  if (temporary) {
    const QString native = QDir::toNativeSeparators(*temporary);
    environment.insert(QStringLiteral("TEMP"), native);
    environment.insert(QStringLiteral("TMP"), native);
    environment.insert(QStringLiteral("TMPDIR"), native);  // what Linux programs read for the same
  }
  if (pipCache) environment.insert(QStringLiteral("PIP_CACHE_DIR"), QDir::toNativeSeparators(*pipCache));

  const OfficeLimits limits = officeLimits();
  QProcess process;
  process.setProgram(launch.program);
  process.setArguments(launch.arguments);
  process.setWorkingDirectory(folder.path());
#ifndef Q_OS_WIN
  // The descriptor is captured by value because the modifier runs in the forked child. There it
  // starts a new session, so the worker leads its own process group, and clears close-on-exec for
  // this one descriptor.
  const int rootDescriptor = root.descriptor();
  environment.insert(QStringLiteral("HALVEX_PROJECT_ROOT_FD"), QString::number(rootDescriptor));
  const auto memory = static_cast<rlim_t>(limits.memoryBytes);
  process.setChildProcessModifier([rootDescriptor, memory] {
    ::setsid();
    // Inherited by the worker alone: every other descriptor of ours stays closed on exec.
    ::fcntl(rootDescriptor, F_SETFD, 0);
    // Soft and hard limits are equal, so the worker cannot raise its address-space limit again;
    // the default 1536 << 20 bytes is 1.5 GiB.
    const rlimit most{memory, memory};
    ::setrlimit(RLIMIT_AS, &most);
  });
#endif
  process.setProcessEnvironment(environment);
  // Declared after the process, so it is destroyed first and stops a still-running worker before
  // the QProcess goes away.
  const WorkerGuard guard{process};
  process.start();
  const bool started = co_await processStarted(process);
  if (!started) {
    throw LocalFailure(QStringLiteral("无法启动办公组件 ") + launch.program + QStringLiteral("：") +
                       process.errorString());
  }
  // The whole request goes in one write; closing standard input then lets the worker see the end
  // of its input.
  process.write(QByteArray::fromStdString(request.dump()));
  process.closeWriteChannel();
  // A worker that already ended is not waited for, since it has no finished signal left to emit.
  if (process.state() != QProcess::NotRunning) {
    const auto finished = co_await qCoro(&process, &QProcess::finished, limits.time);
    if (!finished && process.state() != QProcess::NotRunning) {
      stopWorker(process);
      // After the kill, the worker gets up to five more seconds to end before the timeout is
      // reported.
      if (process.state() != QProcess::NotRunning) co_await qCoro(&process, &QProcess::finished, std::chrono::seconds(5));
      // Rounded up, so a limit of 1500 ms is reported as 2 seconds.
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.time).count();
      throw LocalFailure(QStringLiteral("办公操作超时：超过 ") + QString::number(seconds) +
                         QStringLiteral(" 秒仍未完成，已停止"));
    }
  }

  const QString output = decoded(process.readAllStandardOutput());
  const QString errors = decoded(process.readAllStandardError()).trimmed();
  // A crash counts as -1, since the exit code carries no meaning then.
  const int exitCode = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
  if (exitCode != 0) {
    throw LocalFailure(errors.isEmpty() ? QStringLiteral("办公操作失败 (") + QString::number(exitCode) + QLatin1Char(')')
                                        : errors);
  }
  co_return output;
}

QCoro::Task<bool> verifyMergedRows(projects::ProjectFiles& files, QStringList sources, QString output,
                                   bool benchmark) {
  QStringList resolved;
  // Paths are resolved before the comparison, so different spellings of one location are compared
  // in resolved form.
  for (const QString& source : sources) resolved << co_await files.resolve(source);
  const QString resolvedOutput = co_await files.resolve(output);
  // Compared as Windows compares paths, so that a source named twice in other letters, or the
  // output offered as its own source, never passes for a merge.
  for (qsizetype at = 0; at < resolved.size(); ++at) {
    // Example: sources a.xlsx and A.XLSX resolve to paths that differ only in case, so false is
    // returned before any worker starts.
    if (resolved.at(at).compare(resolvedOutput, Qt::CaseInsensitive) == 0) co_return false;
    for (qsizetype other = at + 1; other < resolved.size(); ++other) {
      if (resolved.at(at).compare(resolved.at(other), Qt::CaseInsensitive) == 0) co_return false;
    }
  }
  Json sourceList = Json::array();
  for (const QString& path : resolved) sourceList.push_back(utf8(path));
  // Built member by member: GCC's coroutines mishandle string literals in a braced Json here.
  Json request = Json::object();
  request["action"] = std::string("verify_merge");
  request["sources"] = std::move(sourceList);
  request["output"] = utf8(resolvedOutput);
  request["benchmark"] = benchmark;
  const QString answer = co_await runOfficeRequest(files, std::move(request));
  const std::optional<Json> parsed = parseJson(answer.toStdString());
  // The answer must parse as a JSON object whose "matches" is exactly true; anything else,
  // unparsable output included, gives false.
  co_return parsed && parsed->is_object() && parsed->value("matches", Json()) == Json(true);
}

QCoro::Task<QString> runOfficeTool(QString tool, Json arguments, projects::ProjectFiles& files) {
  const bool officeFile = tool == QLatin1String("office_file");
  // data must be a JSON string holding an object. An arguments value that is not an object is
  // refused the same way.
  const Json dataText = arguments.is_object() ? arguments.value("data", Json()) : Json();
  if (!dataText.is_string()) throw LocalFailure(kNeedsObject);
  std::string whyNot;
  const std::optional<Json> data = parseJson(dataText.get_ref<const std::string&>(), &whyNot);
  // When the text is not JSON, the parser's own reason is passed on.
  if (!data) throw LocalFailure(QString::fromStdString(whyNot));
  if (!data->is_object()) throw LocalFailure(kNeedsObject);

  // verify_merge is handled here only for office_file; live_excel passes it to the worker as
  // ordinary data.
  if (officeFile && data->contains("verify_merge")) {
    const Json& list = (*data)["verify_merge"];
    const bool listOk = list.is_array() && list.size() >= kMinMergeSources && list.size() <= kMaxMergeSources &&
                        std::all_of(list.begin(), list.end(), [](const Json& item) { return item.is_string(); });
    const Json source = arguments.value("source", Json());
    const bool sourceEmpty = source.is_string() && source.get_ref<const std::string&>().empty();
    // A merge check needs source present and exactly empty, and output a string, so a missing
    // source is refused as well.
    if (!listOk || !sourceEmpty || !arguments.value("output", Json()).is_string()) throw LocalFailure(kNeedsMergeList);
    QStringList sources;
    for (const Json& item : list) sources << jsonText(item);
    // benchmark stays false on this path.
    const bool matches = co_await verifyMergedRows(files, sources, *jsonText(arguments, "output"));
    co_return matches ? QStringLiteral("已核对源表和输出的表头及全部数据行") : QStringLiteral("失败 · 输出与源表数据不一致");
  }

  Json request = Json::object();
  request["action"] = std::string(officeFile ? "file" : "excel");
  request["data"] = *data;
  std::optional<QString> output;
  if (officeFile) {
    // Paths are resolved through ProjectFiles first, so the worker receives the resolved paths,
    // not the given ones.
    if (const auto source = nonEmptyText(arguments, "source")) request["source"] = utf8(co_await files.resolve(*source));
    output = nonEmptyText(arguments, "output");
    if (output) request["output"] = utf8(co_await files.resolve(*output));
    // With neither source nor output, only a request whose list_templates is exactly true may
    // proceed.
    if (!request.contains("source") && !output && data->value("list_templates", Json()) != Json(true)) {
      throw LocalFailure(kNeedsPath);
    }
  }
  const QString text = co_await runOfficeRequest(files, request);
  // live_excel, and office_file without an output, return the worker's text unchanged.
  if (!output) co_return text;
  QString result = QStringLiteral("已生成并重新打开验证 [") + *output + QStringLiteral("](") + *output + QLatin1Char(')');
  const QString note = text.trimmed();
  // A bare OK from the worker adds nothing; any other note follows the link on a new line.
  if (!note.isEmpty() && note != QLatin1String("OK")) result += QLatin1Char('\n') + note;
  co_return result;
}

}  // namespace halvex::tasks
