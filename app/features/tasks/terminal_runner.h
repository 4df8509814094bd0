#pragma once

// Terminal commands of a project run: one command in the project folder, its output streamed
// while it runs and capped, stopped with everything it started when the run stops. The runner
// is the platform's part (bash on Linux, Windows PowerShell on Windows); the checks, the caps and
// the result text are shared.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace halvex::tasks {

struct TerminalCommand {
  QString command;
  QString root;                            // the link-resolved project folder
  std::optional<QString> temporaryFolder;  // the tool cache's "Temp" folder, when there is one
};

using TerminalOutputCallback = std::function<void(const QString& outputSoFar)>;
using TerminalStopTest = std::function<bool()>;

class TerminalRunner {
 public:
  virtual ~TerminalRunner() = default;

  // Runs the command until it exits and answers the result text ("退出码：…"), or, once
  // SHOULD_STOP holds, ends it with its whole process tree and refuses with
  // "用户已停止终端命令". ON_OUTPUT hears the output so far at most every 150 ms.
  virtual QCoro::Task<QString> run(TerminalCommand command, TerminalOutputCallback onOutput,
                                   TerminalStopTest shouldStop) = 0;
};

// The runner of this platform.
std::shared_ptr<TerminalRunner> platformTerminalRunner();

// Refuses a command before anything is asked or started.
void validateTerminalCommand(const QString& command);

// The output of one running command, capped while it arrives.
class TerminalOutput {
 public:
  static constexpr qsizetype kKeptOutput = 14000;
  static constexpr qsizetype kKeptErrors = 1024;
  static constexpr qsizetype kErrorLine = 160;

  void append(const QString& chunk, bool isError);

  const QString& text() const { return text_; }
  const QString& errors() const { return errors_; }
  bool truncated() const { return truncated_; }
  bool changed() const { return changed_; }
  // Answers whether output arrived since the last report, and starts a new report.
  bool takeChanged() { return std::exchange(changed_, false); }

  // The step's result for EXIT_CODE: the code, the first error line, then the output's tail.
  QString result(int exitCode) const;

 private:
  QString text_;
  QString errors_;
  bool truncated_ = false;
  bool changed_ = false;
};

}  // namespace halvex::tasks
