/*
 * Relays one terminal command at a time into a running sandbox through files in a shared control
 * folder, then polls the runner's status file until it reports an exit code. execute writes each
 * new attachment into its own random input folder, then a UTF-8 script named by a fresh request
 * id, then the request file holding that id. A status counts only when it carries that id and a
 * recent time. A lost contact, a stop request or the run limit ends in close, which concurrent
 * callers share; it stops the sandbox through its command-line program before deleting the host
 * folder.
 */
#include "app/features/tasks/task_sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "app/core/api/local_failure.h"
#include "app/features/projects/project_files.h"

namespace halvex::tasks {
namespace {

// Status files larger than this many bytes are ignored as if absent.
constexpr qint64 kStatusLimit = 200000;
// A status whose time is further than this from the local clock, either way, counts as no status
// at all.
constexpr qint64 kFreshStatusMs = 15000;
constexpr qsizetype kShownOutput = 14000;

// A string "output" is used as it is; any other JSON value becomes its JSON text, and a missing or
// null one gives an empty text.
QString sandboxOutputText(const Json& status) {
  const auto found = status.find("output");
  if (found == status.end() || found->is_null()) return {};
  if (found->is_string()) return QString::fromStdString(found->get<std::string>());
  return QString::fromStdString(found->dump());
}

// Example: 20000 characters keep the last 14000 behind the truncation notice, or 13999 when the
// cut lands on the second half of a surrogate pair.
QString shownSandboxOutput(const QString& output) {
  if (output.size() <= kShownOutput) return output;
  QString kept = output.right(kShownOutput);
  if (kept.at(0).isLowSurrogate()) kept.remove(0, 1);
  return QStringLiteral("（较早输出已截断）\n") + kept;
}

// Writes BYTES to PATH whole or not at all; a failure names the file.
void writeSandboxFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw LocalFailure(QStringLiteral("无法写入沙箱控制文件：") + QDir::toNativeSeparators(path));
  }
}

// Runs the command-line program to its end; one that outlives TIMEOUT is killed and reported.
QCoro::Task<> runSandboxProgram(QProcess& process, const QString& program, const QStringList& arguments,
                                std::chrono::milliseconds timeout) {
  process.start(program, arguments);
  if (!process.waitForStarted(5000)) co_return;  // the caller reports a program that cannot start
  const bool finished = co_await qCoro(process).waitForFinished(timeout);
  // Either a wait that ran out or a process still not stopped counts as a time-out; the program is
  // killed before the failure is thrown.
  if (!finished || process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(1000);
    throw LocalFailure(QStringLiteral("Windows 沙盒命令超时"));
  }
}

}  // namespace

QStringList RelaySandbox::toolNames() { return {QStringLiteral("sandbox_terminal")}; }

QString RelaySandbox::approvalText(const QString& command) {
  // The command is shown behind a prompt in the sandbox's work folder, so the user sees where it
  // will run.
  return QStringLiteral("沙箱桌面 · C:\\Halvex\\Work\nPS> ") + command;
}

QString RelaySandbox::desktopActionQuestion(const QString& label) {
  return QStringLiteral("在本机执行「") + label + QStringLiteral("」？");
}

RelaySandbox::~RelaySandbox() = default;

// Example: a draw of 0xAB gives "00000000000000ab", base 16 padded with zeros to 16 digits.
QString RelaySandbox::nonce() {
  return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

QCoro::Task<QString> RelaySandbox::execute(QString command, std::vector<DraftFile> attachments,
                                           ShouldStop shouldStop, OnOutput onOutput) {
  // Validation and the ready, closed and busy checks run before busy is set, so their failures
  // leave busy as it was.
  projects::ProjectFiles::validateTerminalCommand(command);
  if (!ready || closed) throw LocalFailure(message.value_or(QStringLiteral("沙箱尚未就绪")));
  if (busy) throw LocalFailure(QStringLiteral("沙箱正在运行上一条命令"));
  busy = true;
  // Every step below ends with busy cleared when it fails.
  std::map<std::pair<QString, QByteArray>, QString> copied;
  QString copyLines;
  try {
    std::vector<const DraftFile*> fresh;
    for (const DraftFile& file : attachments) {
      // An attachment with the same name and bytes as one copied for an earlier command is not
      // copied again.
      if (copiedAttachments.count({file.name, file.bytes})) continue;
      // Names holding a slash or backslash are refused before anything is written.
      if (file.name.contains(u'/') || file.name.contains(u'\\')) throw LocalFailure(QStringLiteral("附件名称无效"));
      fresh.push_back(&file);
    }
    // The canonical path is empty when the control folder no longer exists, which counts as a
    // sandbox not ready.
    const QString control = QFileInfo(controlFolder).canonicalFilePath();
    if (control.isEmpty()) throw LocalFailure(message.value_or(QStringLiteral("沙箱尚未就绪")));
    for (const DraftFile* file : fresh) {
      // A fresh random folder per attachment keeps two attachments with the same name from
      // overwriting each other.
      const QString folderName = QStringLiteral("input-") + nonce();
      if (!QDir(control).mkdir(folderName)) {
        throw LocalFailure(QStringLiteral("无法写入沙箱控制文件：") + QDir::toNativeSeparators(control));
      }
      const QString folder = QDir(control).filePath(folderName);
      const projects::ProjectPath target = projects::ProjectFiles::resolveBelow(folder, file->name);
      writeSandboxFile(target.absolute, file->bytes);
      QString relative = QDir(control).relativeFilePath(target.absolute);
      // The runner sees Windows paths.
      relative.replace(u'/', u'\\');
      // Kept locally first; it joins copiedAttachments only after the request is written, so
      // attachments of a command that failed earlier are copied again next time.
      copied[{file->name, file->bytes}] = relative;
      QString quoted = relative;
      // Doubling single quotes keeps the path literal inside the single-quoted PowerShell string;
      // e.g. it's.txt becomes it''s.txt.
      quoted.replace(u'\'', QStringLiteral("''"));
      copyLines += QStringLiteral("Copy-Item -LiteralPath 'C:\\Halvex\\Control\\") + quoted +
                   QStringLiteral("' -Destination . -ErrorAction Stop\n");
    }
    const QString id = nonce();
    // The script sets UTF-8 console output and stopping errors, copies the new attachments into
    // the working folder, runs the command and passes on its native exit code when one was set.
    const QString script = QStringLiteral(
                               "[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)\n"
                               "$ErrorActionPreference = 'Stop'\n") +
                           copyLines + QStringLiteral("\n") + command +
                           QStringLiteral("\nif ($null -ne $LASTEXITCODE) { exit $LASTEXITCODE }\n");
    // The UTF-8 byte-order mark lets Windows PowerShell read the script's non-ASCII text as UTF-8.
    writeSandboxFile(QDir(control).filePath(id + QStringLiteral(".ps1")), QByteArray("\xEF\xBB\xBF") + script.toUtf8());
    // The last chance to cancel cheaply: once the request file exists the runner may start the
    // command.
    if (closed || (shouldStop && shouldStop())) throw LocalFailure(QStringLiteral("已取消沙箱命令"));
    // The request is written only after the script, so a runner that reads the id finds its script
    // already complete.
    writeSandboxFile(QDir(control).filePath(QStringLiteral("request")), id.toUtf8());
    copiedAttachments.insert(copied.begin(), copied.end());

    // runClock limits the whole command to timings.run; contactClock measures the time since the
    // last fresh status and restarts on each one.
    QElapsedTimer runClock;
    QElapsedTimer contactClock;
    runClock.start();
    contactClock.start();
    std::optional<QString> shown;
    while (true) {
      if (closed) throw LocalFailure(QStringLiteral("沙箱已结束"));
      // A stop request leaves the loop and, below, stops the whole sandbox rather than only the
      // command.
      if (shouldStop && shouldStop()) break;
      if (runClock.elapsed() > timings.run.count()) break;
      const std::optional<Json> status = co_await readStatus();
      if (closed) throw LocalFailure(QStringLiteral("沙箱已结束"));
      if (status) contactClock.restart();
      // With default timings, 20 s without a fresh status closes the sandbox and fails the command
      // with the lost-contact message.
      if (contactClock.elapsed() > timings.contact.count()) {
        message = QStringLiteral("沙箱已失去连接，请重新启动沙箱。");
        try {
          co_await close();
        } catch (const std::exception&) {
          // The lost contact is what the user needs to hear.
        }
        throw LocalFailure(*message);
      }
      const auto sentId = status ? status->find("id") : Json::const_iterator();
      // A status of an earlier request, with another id, is skipped; only this request's output
      // and code count.
      if (status && sentId != status->end() && sentId->is_string() && sentId->get<std::string>() == id.toStdString()) {
        const QString output = shownSandboxOutput(sandboxOutputText(*status));
        // onOutput hears the output only when it differs from what was last shown.
        if (!shown || *shown != output) {
          shown = output;
          if (onOutput) onOutput(output);
        }
        const auto code = status->find("code");
        // An integer code marks the command finished; a status without one is progress only.
        if (code != status->end() && code->is_number_integer()) {
          busy = false;
          co_return QStringLiteral("退出码：") + QString::number(code->get<qint64>()) + QStringLiteral("\n") +
              (output.isEmpty() ? QStringLiteral("（无输出）") : output) + QStringLiteral("\n沙箱任务文件夹：") +
              QDir::toNativeSeparators(taskFolder);
        }
      }
      co_await QCoro::sleepFor(timings.poll);
    }
    // Kept in message so later calls to execute fail with this reason, since close leaves the
    // sandbox not ready.
    message = (shouldStop && shouldStop()) ? QStringLiteral("命令已取消，沙箱已停止")
                                           : QStringLiteral("命令运行超时，沙箱已停止");
    const QString reason = *message;
    try {
      co_await close();
    } catch (const std::exception&) {
      // The stop or time-out is what the user needs to hear.
    }
    throw LocalFailure(reason);
  } catch (...) {
    // Any failure, including a cancelled or timed-out command, clears busy before it passes on.
    busy = false;
    throw;
  }
}

QCoro::Task<std::optional<Json>> RelaySandbox::readStatus(QFile* file) {
  const std::optional<QByteArray> bytes = co_await readLimited(file ? file : statusFile.get(), kStatusLimit);
  if (!bytes) co_return std::nullopt;
  // Parsing with exceptions switched off turns bad JSON into a discarded value, which the object
  // check then refuses.
  const Json status = Json::parse(bytes->toStdString(), nullptr, false);
  if (!status.is_object()) co_return std::nullopt;
  const auto time = status.find("time");
  if (time == status.end() || !time->is_number_integer()) co_return std::nullopt;
  // Example: a time 20000 ms behind gives skew 20000 and no status; one 3000 ms ahead gives -3000
  // and is kept.
  const qint64 skew = QDateTime::currentMSecsSinceEpoch() - time->get<qint64>();
  if (skew > kFreshStatusMs || skew < -kFreshStatusMs) co_return std::nullopt;
  co_return status;
}

QCoro::Task<std::optional<QByteArray>> RelaySandbox::readLimited(QFile* file, qint64 limit) {
  // After close no file is read, so a poll that resumes after the sandbox stopped reports nothing.
  if (!file || closed) co_return std::nullopt;
  // Opened afresh each time: the runner may replace the file instead of rewriting it.
  if (file->isOpen()) file->close();
  if (!file->open(QIODevice::ReadOnly)) co_return std::nullopt;
  std::optional<QByteArray> content;
  if (file->size() <= limit) {
    // Reading limit + 1 bytes catches a file that grew past the limit after its size was checked.
    QByteArray bytes = file->read(limit + 1);
    if (bytes.size() <= limit && file->error() == QFileDevice::NoError) content = std::move(bytes);
  }
  file->close();
  co_return content;
}

QCoro::Task<> RelaySandbox::runCli(QStringList arguments) {
  QProcess process;
  co_await runSandboxProgram(process, cliPath, arguments, timings.cli);
  // A time-out has already thrown inside runSandboxProgram; a crash counts as exit code -1.
  const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  if (process.error() == QProcess::FailedToStart) {
    throw LocalFailure(QStringLiteral("Windows 沙盒返回 -1。") +
                       QStringLiteral("需要 Windows 11 24H2 或更新版本。在“启用或关闭 Windows 功能”中启用 Windows 沙盒，按提示重启，再从开始菜单打开一次 Windows 沙盒以完成安装。"));
  }
  if (code == 0) co_return;
  // Standard output and error are joined so whichever holds the program's explanation becomes the
  // failure message.
  const QString text = (QString::fromLocal8Bit(process.readAllStandardOutput()) + QStringLiteral(" ") +
                        QString::fromLocal8Bit(process.readAllStandardError()))
                           .trimmed();
  if (!text.isEmpty()) throw LocalFailure(text);
  throw LocalFailure(QStringLiteral("Windows 沙盒返回 ") + QString::number(code) + QStringLiteral("。") +
                     QStringLiteral("需要 Windows 11 24H2 或更新版本。在“启用或关闭 Windows 功能”中启用 Windows 沙盒，按提示重启，再从开始菜单打开一次 Windows 沙盒以完成安装。"));
}

QCoro::Task<> RelaySandbox::close() {
  // The first caller creates the shared closing and starts the stop; callers arriving while it
  // runs wait for the same signal and see the same failure.
  std::shared_ptr<SandboxClosing> closing = closing_;
  if (!closing) {
    closing = std::make_shared<SandboxClosing>();
    closing_ = closing;
    closeOnce(closing);
  }
  // done is checked first because the stop may already have ended, and then the signal would never
  // come.
  if (!closing->done) co_await qCoro(closing.get(), &SandboxClosing::finished);
  if (closing->failure) throw LocalFailure(*closing->failure);
}

// Failures are kept as text for every waiter instead of thrown, since nobody awaits this
// coroutine.
QCoro::Task<> RelaySandbox::closeOnce(std::shared_ptr<SandboxClosing> closing) {
  try {
    co_await stopSandbox();
  } catch (const LocalFailure& failure) {
    closing->failure = failure.message();
  } catch (const std::exception& failure) {
    closing->failure = QString::fromUtf8(failure.what());
  }
  closing->done = true;
  // closing_ is cleared so a later close starts a fresh stop.
  if (closing_ == closing) closing_.reset();
  emit closing->finished();
}

QCoro::Task<> RelaySandbox::stopSandbox() {
  // Marking closed first makes a running execute fail at its next check and stops readLimited from
  // reading.
  closed = true;
  ready = false;
  if (startup) {
    // Moved out and reset first so a second stop never awaits the same start again.
    std::optional<QCoro::Task<>> started = std::move(startup);
    startup.reset();
    try {
      co_await std::move(*started);
    } catch (...) {
      // A start that failed leaves only the clean-up below.
    }
  }
  if (sandboxId) {
    const QString id = *sandboxId;
    std::optional<QString> stopFailure;
    try {
      const QStringList stop{QStringLiteral("stop"), QStringLiteral("--id"), id};
      co_await runCli(stop);
    } catch (const LocalFailure& failure) {
      stopFailure = failure.message();
    }
    if (stopFailure) {
      // Only a failure mentioning "format" is checked against the listing; any other is thrown,
      // leaving the id and files in place, so a later close tries the stop again.
      if (!stopFailure->toLower().contains(QLatin1String("format"))) throw LocalFailure(*stopFailure);
      // The program could not report the stop; it counts when the sandbox is no longer listed.
      QProcess list;
      const QStringList listing{QStringLiteral("list"), QStringLiteral("--raw")};
      co_await runSandboxProgram(list, cliPath, listing, timings.list);
      const QString listed = QString::fromLocal8Bit(list.readAllStandardOutput()).toLower();
      // The stop counts only when the listing ran, exited with code 0 and no longer contains the
      // id, compared without case.
      if (list.error() == QProcess::FailedToStart || list.exitStatus() != QProcess::NormalExit || list.exitCode() != 0 || listed.contains(id.toLower())) {
        throw LocalFailure(*stopFailure);
      }
    }
    sandboxId.reset();
  }
  // The files are released before the host folder is removed, since an open file there could block
  // its deletion.
  statusFile.reset();
  for (auto& held : heldFiles) held.reset();
  if (hostFolder && QFileInfo::exists(*hostFolder)) QDir(*hostFolder).removeRecursively();
  // The copies lived in the deleted folders, so a later sandbox copies every attachment anew.
  copiedAttachments.clear();
}

}  // namespace halvex::tasks
