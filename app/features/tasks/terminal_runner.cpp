/*
 * Picks this platform's terminal runner and holds the checks and caps the runners share: a command
 * is refused before it runs, output is kept to its latest 14000 characters and error output to its
 * latest 1024, and the result text puts the exit code and, for a failing command, the first error
 * line ahead of the output.
 */
#include "app/features/tasks/terminal_runner.h"

#include <QRegularExpression>

#include "app/core/api/local_failure.h"
#ifdef Q_OS_WIN
#include "app/features/tasks/powershell_terminal_runner.h"
#else
#include "app/features/tasks/bash_terminal_runner.h"
#endif

namespace halvex::tasks {
namespace {

// The last COUNT characters, not starting inside a surrogate pair.
QString tail(const QString& text, qsizetype count) {
  QString kept = text.right(count);
  if (!kept.isEmpty() && kept.at(0).isLowSurrogate()) kept.remove(0, 1);
  return kept;
}

}  // namespace

// The choice is made at compile time: PowerShell on Windows, bash elsewhere.
std::shared_ptr<TerminalRunner> platformTerminalRunner() {
#ifdef Q_OS_WIN
  return std::make_shared<PowerShellTerminalRunner>();
#else
  return std::make_shared<BashTerminalRunner>();
#endif
}

void validateTerminalCommand(const QString& command) {
  const QString trimmed = command.trimmed();
  // A lone dot gets its own message before the general checks.
  if (trimmed == QLatin1String(".")) throw LocalFailure(QStringLiteral("单独的点号缺少脚本路径，请提供完整命令"));
  // The length counts UTF-16 code units of the untrimmed command; a NUL character anywhere is
  // refused too.
  if (trimmed.isEmpty() || command.size() > 4096 || command.contains(QChar(u'\0'))) {
    throw LocalFailure(QStringLiteral("命令为空或超过 4096 个字符"));
  }
}

void TerminalOutput::append(const QString& chunk, bool isError) {
  if (chunk.isEmpty()) return;
  text_ += chunk;
  // Example: 13900 kept characters plus a 500-character chunk make 14400, so only the last 14000
  // remain and truncated stays set for the result.
  if (text_.size() > kKeptOutput) {
    text_ = tail(text_, kKeptOutput);
    truncated_ = true;
  }
  // Set for any non-empty chunk; takeChanged reads and clears it for the throttled reports.
  changed_ = true;
  if (isError) {
    errors_ += chunk;
    if (errors_.size() > kKeptErrors) errors_ = tail(errors_, kKeptErrors);
  }
}

QString TerminalOutput::result(int exitCode) const {
  QString result = QStringLiteral("退出码：") + QString::number(exitCode);
  if (exitCode != 0) {
    static const QRegularExpression lineEnd(QStringLiteral("\\r\\n|\\n|\\r"));
    // Only the first non-blank error line is shown, cut to 160 characters with an ellipsis.
    for (const QString& line : errors_.trimmed().split(lineEnd)) {
      const QString shown = line.trimmed();
      if (shown.isEmpty()) continue;
      result += QStringLiteral("　");
      result += shown.size() > kErrorLine ? shown.left(kErrorLine) + QStringLiteral("…") : shown;
      break;
    }
  }
  result += QLatin1Char('\n');
  if (truncated_) result += QStringLiteral("（较早输出已截断）\n");
  if (text_.isEmpty()) {
    result += QStringLiteral("（无输出）");
  } else {
    qsizetype end = text_.size();
    while (end > 0 && text_.at(end - 1).isSpace()) --end;
    result += QStringView(text_).left(end);
  }
  return result;
}

}  // namespace halvex::tasks
