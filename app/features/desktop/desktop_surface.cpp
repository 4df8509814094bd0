#include "app/features/desktop/desktop_surface.h"

#include <qcoro/qcoroprocess.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringDecoder>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/platform/paths.h"
#include "app/core/platform/process_start.h"

namespace halvex::desktop {

namespace {

constexpr std::chrono::milliseconds kToolLimit{8000};
const QString kSubmitted = QStringLiteral("已提交操作，请查看目标窗口核实结果。");

FormatFailure refused(const char* message) { return FormatFailure(QString::fromUtf8(message)); }

// The tool beside the running executable; HALVEX_DESKTOP_TOOLS, when set, names another (tests).
QString defaultProgram() {
  const QString chosen = qEnvironmentVariable("HALVEX_DESKTOP_TOOLS");
  if (!chosen.isEmpty()) return chosen;
#ifdef Q_OS_WIN
  const QString name = QStringLiteral("halvex_desktop_tools.exe");
#else
  const QString name = QStringLiteral("halvex_desktop_tools");
#endif
  return paths::join(QCoreApplication::applicationDirPath(), name);
}

// The record's member NAME as the decimal text the tool reads.
QString decimalMember(const Json& record, const char* name) {
  return jsonScalarText(record, name).value_or(QString());
}

QCoro::Task<> submitInput(const DesktopSurface* surface, QStringList arguments) {
  co_await surface->runTool(arguments);
}

}  // namespace

DesktopSurface::DesktopSurface(QString program) : program_(program.isEmpty() ? defaultProgram() : std::move(program)) {}

bool DesktopSurface::isSurfaceTool(const QString& tool) {
  static const QStringList tools{QStringLiteral("read_volume"), QStringLiteral("set_volume"),
                                 QStringLiteral("observe_app"), QStringLiteral("click_point"),
                                 QStringLiteral("type_text"),   QStringLiteral("press_key"),
                                 QStringLiteral("scroll_app")};
  return tools.contains(tool);
}

void DesktopSurface::invalidate() {
  frameId_.reset();
  frameImage_.reset();
}

QString DesktopSurface::toolFailureText(const QString& error) {
  if (error == QLatin1String("audio_unavailable")) return QStringLiteral("没有可用的默认播放设备");
  if (error == QLatin1String("stale_frame") || error == QLatin1String("window_changed")) {
    return QStringLiteral("窗口已变化，请重新查看画面");
  }
  if (error == QLatin1String("window_not_foreground") || error == QLatin1String("point_obscured")) {
    return QStringLiteral("目标窗口未在前台或点击位置被遮挡，请重新查看画面");
  }
  return QStringLiteral("本机操作未能核实（") + error + QStringLiteral("），请重新读取状态");
}

QCoro::Task<QByteArray> DesktopSurface::runTool(QStringList arguments) const {
  QProcess process;
  process.setProgram(program_);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start();
  const bool started = co_await processStarted(process);
  if (!started) {
    throw LocalFailure(QStringLiteral("无法启动桌面工具：") + process.errorString());
  }
  const bool finished = co_await qCoro(process).waitForFinished(kToolLimit);
  int exitCode = -1;
  if (!finished) {
    process.kill();
    co_await qCoro(process).waitForFinished(kToolLimit);
  } else if (process.exitStatus() == QProcess::NormalExit) {
    exitCode = process.exitCode();
  }
  const QByteArray output = process.readAllStandardOutput();
  const QByteArray errorBytes = process.readAllStandardError();
  QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString error = strict.decode(errorBytes);
  if (strict.hasError()) throw LocalFailure(QStringLiteral("桌面工具的错误输出不是有效的 UTF-8"));
  if (exitCode == 0) co_return output;
  throw FormatFailure(toolFailureText(error));
}

QCoro::Task<QString> DesktopSurface::execute(QString tool, Json args, Windows windows, WithInput withInput) {
  const std::optional<QString> frame = frameId_;
  invalidate();
  if (tool == QLatin1String("read_volume") || tool == QLatin1String("set_volume")) {
    QStringList arguments{QStringLiteral("volume")};
    if (tool == QLatin1String("set_volume")) {
      const std::optional<qint64> percent = jsonInteger(args, "percent");
      if (!percent || *percent < 0 || *percent > 100) throw refused("音量须在 0 到 100 之间");
      arguments.push_back(QString::number(*percent));
    }
    const QByteArray output = co_await runTool(arguments);
    const QStringList pieces = QString::fromLatin1(output).split(QLatin1Char(' '));
    co_return QStringLiteral("系统主音量：") + pieces.first() + QStringLiteral("% → ") + pieces.last() +
        QStringLiteral("%（已读回）");
  }
  if (tool == QLatin1String("observe_app")) co_return co_await observe(args, windows);
  co_return co_await input(tool, args, frame.value_or(QString()), std::move(withInput));
}

QCoro::Task<QString> DesktopSurface::observe(const Json& args, const Windows& windows) {
  const auto found = windows.find(jsonTextOrEmpty(args, "window"));
  if (found == windows.end()) throw refused("请先查找目标应用");
  const Json& record = found->second;
  windowArgs_ = {decimalMember(record, "handle"), decimalMember(record, "process")};
  observedWindow_ = record;
  const QStringList arguments = QStringList{QStringLiteral("capture")} + windowArgs_;
  const QByteArray output = co_await runTool(arguments);
  const qsizetype lineEnd = output.indexOf('\n');
  if (lineEnd <= 0 || lineEnd == output.size() - 1) throw refused("窗口截图不完整，请重新查看");
  const QByteArray header = output.left(lineEnd);
  std::vector<qint64> numbers;
  for (const QByteArray& piece : header.split(' ')) {
    bool isNumber = false;
    const qint64 value = piece.toLongLong(&isNumber);
    if (!isNumber) throw FormatFailure(QStringLiteral("窗口截图尺寸无法读取：") + QString::fromLatin1(piece));
    numbers.push_back(value);
  }
  geometry_ = numbers;
  if (numbers.size() != 4 || std::any_of(numbers.begin(), numbers.end(), [](qint64 n) { return n < 1; })) {
    throw refused("窗口截图尺寸无效");
  }
  frameImage_ = QString::fromLatin1(output.mid(lineEnd + 1).toBase64());
  ++frameCount_;
  frameId_ = QStringLiteral("frame-") + QString::number(frameCount_);
  co_return QStringLiteral("应用：") + jsonScalarText(record, "app").value_or(QStringLiteral("null")) +
      QStringLiteral(" · ") + jsonScalarText(record, "title").value_or(QStringLiteral("null")) + QStringLiteral("；截图 ") +
      *frameId_ + QStringLiteral("，宽 ") + QString::number(numbers[2]) + QStringLiteral(" 高 ") +
      QString::number(numbers[3]) + QStringLiteral("，坐标从左上角起算。");
}

QCoro::Task<QString> DesktopSurface::input(const QString& tool, const Json& args, const QString& frame,
                                           WithInput withInput) {
  if (frame.isEmpty() || jsonText(args, "frame") != frame) throw refused("请先读取最新应用画面");
  std::optional<qint64> steps;
  if (tool == QLatin1String("type_text") && jsonTextOrEmpty(args, "text").isEmpty()) {
    throw refused("请输入单行文本");
  }
  if (tool == QLatin1String("scroll_app")) {
    steps = jsonInteger(args, "steps");
    if (!steps || *steps == 0 || *steps < -6 || *steps > 6) throw refused("滚动步数须为 1 至 6，向下使用负数");
  }
  QString verb;
  if (tool == QLatin1String("click_point")) verb = QStringLiteral("click");
  else if (tool == QLatin1String("scroll_app")) verb = QStringLiteral("scroll");
  else if (tool == QLatin1String("type_text")) verb = QStringLiteral("type");
  else if (tool == QLatin1String("press_key")) verb = QStringLiteral("key");
  else throw refused("未知画面操作");

  QStringList arguments{verb};
  arguments += windowArgs_;
  arguments << QString::number(geometry_[0]) << QString::number(geometry_[1]);
  if (verb == QLatin1String("click") || verb == QLatin1String("scroll")) {
    const std::optional<qint64> x = jsonInteger(args, "x");
    const std::optional<qint64> y = jsonInteger(args, "y");
    if (!x || !y || *x < 0 || *y < 0 || *x >= geometry_[2] || *y >= geometry_[3]) throw refused("坐标超出截图");
    // Exact products: both factors are below 2^31, so they fit 64 bits.
    arguments << QString::number(*x * geometry_[0] / geometry_[2]) << QString::number(*y * geometry_[1] / geometry_[3]);
  }
  if (steps) arguments << QString::number(*steps);
  if (verb == QLatin1String("key")) arguments << jsonScalarText(args, "key").value_or(QString());
  if (verb == QLatin1String("type")) arguments << jsonTextOrEmpty(args, "text");

  // Not a coroutine lambda: the task must not depend on the lambda object outliving its start.
  auto submitted = withInput([this, arguments] { return submitInput(this, arguments); });
  co_await std::move(submitted);
  co_return kSubmitted;
}

}  // namespace halvex::desktop
