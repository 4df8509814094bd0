#pragma once

// The relay into a conversation's task sandbox: each terminal command becomes a script and a
// request file in the control folder the sandbox sees as "C:\Halvex\Control"; a runner inside
// the sandbox runs it in "C:\Halvex\Work" and reports progress and the exit code in a status
// file, which the relay polls. The sandbox's command-line program stops it when the relay ends.
// Who starts a sandbox sets the fields and `ready`; the relay is what the window relies on after.

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/media/draft_file.h"
#include "app/session/reply_answers.h"

namespace halvex::tasks {

// Signals the end of a close that several callers wait for.
class SandboxClosing : public QObject {
  Q_OBJECT
 public:
  bool done = false;
  std::optional<QString> failure;
 signals:
  void finished();
};

class RelaySandbox : public TaskSandbox {
 public:
  using ShouldStop = std::function<bool()>;
  using OnOutput = std::function<void(QString)>;

  // The relay's waits; tests shorten them.
  struct Timings {
    std::chrono::milliseconds poll{350};
    std::chrono::milliseconds contact{20000};
    std::chrono::milliseconds run{600000};
    std::chrono::milliseconds cli{90000};
    std::chrono::milliseconds list{10000};
  };

  // The built-in tools a sandboxed run announces.
  static QStringList toolNames();
  // What the user approves before a sandboxed command runs.
  static QString approvalText(const QString& command);
  // The question a simple desktop action of a sandboxed run asks; never skipped.
  static QString desktopActionQuestion(const QString& label);

  ~RelaySandbox() override;

  QString conversationId() const override { return conversation; }
  QString ownerAccountId() const override { return accountId; }

  QString accountId;
  QString conversation;
  std::optional<QString> hostFolder;  // deleted with its contents on close
  QString controlFolder;              // "C:\Halvex\Control" inside
  QString taskFolder;                 // "C:\Halvex\Work" inside; shown with every result
  QString cliPath;
  std::optional<QString> sandboxId;
  std::optional<QCoro::Task<>> startup;  // close waits for it
  bool closed = false;
  bool ready = false;
  bool busy = false;
  std::optional<QString> message;
  std::unique_ptr<QFile> statusFile;
  std::array<std::unique_ptr<QFile>, 2> heldFiles;
  std::map<std::pair<QString, QByteArray>, QString> copiedAttachments;  // (name, bytes) → path below the control folder
  Timings timings;

  // Runs one terminal command in the sandbox; its result text, or a failure with the reason.
  QCoro::Task<QString> execute(QString command, std::vector<DraftFile> attachments, ShouldStop shouldStop,
                               OnOutput onOutput);
  // Stops the sandbox; concurrent calls share one close.
  QCoro::Task<> close() override;

  // The runner's fresh status, or none (FILE: the status file unless given).
  QCoro::Task<std::optional<Json>> readStatus(QFile* file = nullptr);
  // The whole content of FILE when it is at most LIMIT bytes, else none.
  QCoro::Task<std::optional<QByteArray>> readLimited(QFile* file, qint64 limit);
  // Runs the command-line program with ARGUMENTS; fails with its text.
  QCoro::Task<> runCli(QStringList arguments);
  // A new request id: 16 hexadecimal digits from the system's secure random source.
  static QString nonce();

 private:
  QCoro::Task<> closeOnce(std::shared_ptr<SandboxClosing> closing);
  QCoro::Task<> stopSandbox();

  std::shared_ptr<SandboxClosing> closing_;
};

}  // namespace halvex::tasks
