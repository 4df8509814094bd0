/*
 * Builds the delivery report of a finished run: labelled pass/fail checks returned with the run's
 * scenario and takeover flag. verifyDelivery takes exactly one branch. Browser runs check only an
 * analysed account, and three exactly worded instructions get fixed checks. Every other run goes
 * through workspaceChecks, which reads acceptance lines from the instructions and the file writes
 * from the steps. All checks pass through one Report, which turns any probe exception into a
 * failed entry, trims labels and keeps the count at the cap. Checks are awaited one after another,
 * so the report lists them in the order they were made.
 */
#include "app/features/runs/delivery_checks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <functional>
#include <optional>
#include <utility>

#include "app/core/api/json_members.h"
#include "app/core/api/json_parse.h"
#include "app/core/media/media_cache.h"
#include "app/core/platform/background_work.h"
#include "app/core/platform/paths.h"
#include "app/features/runs/task_outcomes.h"
#include "app/features/tasks/office_tools.h"

namespace halvex::runs {

namespace {

// Labels embed paths and names taken from the instructions; anything past 300 characters is cut.
constexpr int kMaxLabelLength = 300;
const QString kOverflowLabel = QStringLiteral("检查项超过本轮上限，剩余要求尚未核验");
const QString kExistsLabel = QStringLiteral("工作目录中的文件 · ");

using Probe = std::function<QCoro::Task<bool>()>;

// The report being made: every check goes through add(), which keeps the cap and the label length.
class Report {
 public:
  QCoro::Task<> check(QString label, Probe probe) {
    // Once the list is full, each further check overwrites the last entry with the overflow label
    // and its probe never runs. The count stays at the cap, and the report shows that requirements
    // went unchecked.
    if (checks_.size() >= static_cast<std::size_t>(kMaxDeliveryChecks)) {
      checks_.back() = Json{{"label", kOverflowLabel.toStdString()}, {"passed", false}};
      co_return;
    }
    bool passed = false;
    try {
      // The probe is called inside the try, so a throw while starting it also fails the check.
      auto probing = probe();
      passed = co_await std::move(probing);
    } catch (...) {
      // Whatever the probe met (a refused path, an unreadable file, a failed worker) is a failed check.
      passed = false;
    }
    checks_.push_back(Json{{"label", label.left(kMaxLabelLength).toStdString()}, {"passed", passed}});
  }
  QCoro::Task<> fixed(QString label, bool passed) {
    // A known result still goes through check, so it obeys the same cap and trimming.
    auto pending1 = check(std::move(label), [passed]() -> QCoro::Task<bool> { co_return passed; });
    co_await std::move(pending1);
  }
  Json checks() const {
    Json list = Json::array();
    for (const Json& entry : checks_) list.push_back(entry);
    return list;
  }

 private:
  std::vector<Json> checks_;
};


// The path exists in the project folder (the project rules refuse what leaves it).
Probe existsIn(projects::ProjectFiles& files, QString path) {
  // FILES is kept by reference, so the project files must outlive every awaited check; a path
  // refused by resolve throws and fails the check.
  return [&files, path]() -> QCoro::Task<bool> {
    auto pending2 = files.resolve(path);
    const QString absolute = co_await std::move(pending2);
    co_return QFileInfo::exists(absolute);
  };
}

QCoro::Task<QByteArray> readWhole(QString absolute) {
  // The read runs on the global pool; a file that cannot be opened throws, which fails the calling
  // check.
  auto pending3 = inBackground(QThreadPool::globalInstance(), [absolute] {
    QFile file(absolute);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("unreadable");
    return file.readAll();
  });
  co_return co_await std::move(pending3);
}

// A program path is absolute with a drive (as the instructions write Windows paths) or as this
// platform writes it; anything else lies in the project folder.
bool isAbsoluteProgramPath(const QString& path) {
  // Accepts a drive form such as "C:\app" or "d:/x" on every platform; QDir adds only this
  // platform's own absolute form.
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
  return drive.match(path).hasMatch() || QDir::isAbsolutePath(path);
}

QCoro::Task<QString> programPath(projects::ProjectFiles& files, QString path) {
  if (isAbsoluteProgramPath(path)) co_return path;
  auto pending4 = files.resolve(path);
  co_return co_await std::move(pending4);
}

bool isValidShortcutName(const QString& name) {
  // Refuses names that cannot be Windows file names: empty, over 120 characters, control
  // characters or any reserved punctuation.
  if (name.isEmpty() || name.size() > 120) return false;
  for (const QChar character : name) {
    if (character.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(character)) return false;
  }
  return true;
}

// An output workbook and the source files its rows must come from.
struct MergeEntry {
  QString output;
  QStringList sources;
};

// Merge entries in recording order; a later entry for the same output replaces the sources.
void recordMerge(std::vector<MergeEntry>& merges, const QString& output, const QStringList& sources) {
  for (MergeEntry& entry : merges) {
    if (entry.output == output) {
      entry.sources = sources;
      return;
    }
  }
  merges.push_back(MergeEntry{output, sources});
}

// The files to look for, in the order they joined, with the writes that did not complete.
struct FileList {
  QStringList paths;
  QSet<QString> notWritten;
  // Keeps first-seen order and each path once.
  void add(const QString& path) {
    if (!paths.contains(path)) paths << path;
  }
  void mark(const QString& path, bool failed) {
    // The latest write decides: a failed write followed later by a successful one clears the mark.
    if (failed) {
      notWritten.insert(path);
    } else {
      notWritten.remove(path);
    }
  }
  void remove(const QString& path) {
    // Used for merge outputs, which get their own checks instead of the plain existence check.
    paths.removeAll(path);
    notWritten.remove(path);
  }
};

QCoro::Task<> mergeChecks(Report& report, projects::ProjectFiles& files, QStringList sources, QString output,
                          bool benchmark) {
  auto pending5 = report.check(kExistsLabel + output, existsIn(files, output));
  co_await std::move(pending5);
  auto pending6 = report.check(QStringLiteral("核对 ") + output + QStringLiteral(" 与 ") + QString::number(sources.size()) +
                            QStringLiteral(" 个源表的表头及全部数据行"),
                        [&files, sources, output, benchmark]() -> QCoro::Task<bool> {
                          auto pending1 = tasks::verifyMergedRows(files, sources, output, benchmark);
                          co_return co_await std::move(pending1);
                        });
  co_await std::move(pending6);
}

QCoro::Task<> imageChecks(Report& report, projects::ProjectFiles& files, const QString& instructions,
                          const std::vector<Json>& steps) {
  bool generated = false;
  for (const Json& step : steps) generated = generated || jsonTextOrEmpty(step, "name") == QLatin1String("generate_image");
  const std::optional<int> target = imageTarget(instructions, steps);
  // Nothing is reported when no image was generated and no count was asked for.
  if (!generated && !target) co_return;
  QStringList verified;
  for (const QString& name : savedImagePaths(steps)) {
    try {
      auto pending7 = files.resolve(name);
      const QString absolute = co_await std::move(pending7);
      QFile file(absolute);
      // Files that cannot be opened are skipped. The first 12 bytes must show the same format as
      // the extension, so a .png holding JPEG data is not verified.
      if (!file.open(QIODevice::ReadOnly)) continue;
      const std::optional<QString> format = media::imageExtension(file.read(12));
      if (format && *format == name.section(QLatin1Char('.'), -1)) verified << name;
    } catch (...) {
      // A name the rules refuse is not a verified image.
    }
  }
  const qsizetype count = verified.size();
  QString label = QStringLiteral("已核实 ") + QString::number(count);
  if (target) label += QLatin1Char('/') + QString::number(*target);
  // Passes only with at least one image and, when there is a target, exactly that many: 3 of 4
  // fails and 4 of 4 passes.
  auto pending8 = report.fixed(label + QStringLiteral(" 张图片"), count >= 1 && (!target || count == *target));
  co_await std::move(pending8);
  for (const QString& name : verified) {
    // Each verified image also gets a passing entry whose label is a Markdown link to the file.
    auto pending9 = report.fixed(QStringLiteral("已保存 · [") + name + QStringLiteral("](") + name + QLatin1Char(')'), true);
    co_await std::move(pending9);
  }
}

// The `verify_merge` list of an office step's data, when its data is an object that has one.
std::optional<Json> verifyMergeList(const Json& arguments) {
  // The office step's data member is itself JSON text nested inside the arguments.
  const std::optional<QString> data = jsonText(arguments, "data");
  if (!data) return std::nullopt;
  const std::optional<Json> decoded = parseJson(data->toStdString());
  if (!decoded || !decoded->is_object() || !decoded->contains("verify_merge") || !(*decoded)["verify_merge"].is_array()) {
    return std::nullopt;
  }
  return (*decoded)["verify_merge"];
}

QCoro::Task<> workspaceChecks(Report& report, projects::ProjectFiles& files, const QString& instructions,
                              const std::vector<Json>& steps) {
  auto pending10 = imageChecks(report, files, instructions, steps);
  co_await std::move(pending10);

  FileList list;
  std::vector<MergeEntry> merges;
  // A known prefix, a colon of either width, then values separated by "|"; the captured kind
  // chooses the check.
  static const QRegularExpression acceptance(QStringLiteral("^验收(文件|合并|快捷方式)[：:]\\s*(.+)$"),
                                             QRegularExpression::UseUnicodePropertiesOption);
  // Split at every line-end form, so CRLF instructions still give one acceptance line per line.
  for (const QString& rawLine : instructions.split(QRegularExpression(QStringLiteral("\\r\\n|\\r|\\n")))) {
    const QRegularExpressionMatch found = acceptance.match(rawLine.trimmed());
    if (!found.hasMatch()) continue;
    QStringList parts;
    for (const QString& part : found.captured(2).split(QLatin1Char('|'))) parts << part.trimmed();
    const QString kind = found.captured(1);
    if (kind == QStringLiteral("文件")) {
      for (const QString& path : parts) {
        if (!path.isEmpty()) list.add(path);
      }
    } else if (kind == QStringLiteral("合并") && parts.size() >= 3 && parts.size() <= 17) {
      recordMerge(merges, parts.last(), parts.mid(0, parts.size() - 1));
    } else if (kind == QStringLiteral("快捷方式") && parts.size() == 2 && isValidShortcutName(parts[0])) {
      const QString name = parts[0];
      const QString program = parts[1];
      auto pending11 = report.check(QStringLiteral("已安装程序 · ") + program, [&files, program]() -> QCoro::Task<bool> {
        if (!program.toLower().endsWith(QStringLiteral(".exe"))) co_return false;
        auto pending2 = programPath(files, program);
        const QString absolute = co_await std::move(pending2);
        co_return QFileInfo(absolute).isFile();
      });
      co_await std::move(pending11);
      auto pending12 = report.check(QStringLiteral("桌面快捷方式 · ") + name, [&files, name, program]() -> QCoro::Task<bool> {
        auto pending3 = programPath(files, program);
        const QString absolute = co_await std::move(pending3);
        auto pending4 = shortcutMatches(name, absolute);
        co_return co_await std::move(pending4);
      });
      co_await std::move(pending12);
    } else {
      auto pending13 = report.fixed(QStringLiteral("验收条件格式无效"), false);
      co_await std::move(pending13);
    }
  }

  // Step writes join the list after the acceptance paths; a failed or cancelled result marks the
  // path as not written.
  for (const Json& step : steps) {
    const QString name = jsonTextOrEmpty(step, "name");
    const QString result = jsonTextOrEmpty(step, "result");
    if (name == QLatin1String("create_file") || name == QLatin1String("edit_file") ||
        name == QLatin1String("edit_file_batch")) {
      const QString path = jsonTextOrEmpty(step, "path");
      if (path.isEmpty()) continue;
      list.add(path);
      list.mark(path, result.startsWith(QStringLiteral("失败")) || result.startsWith(QStringLiteral("用户已取消")));
    } else if (name == QLatin1String("office_file")) {
      const Json arguments = stepArguments(step);
      const QString output = jsonTextOrEmpty(arguments, "output");
      if (output.isEmpty()) continue;
      list.add(output);
      // A merge is recorded only when the result is one of the two verification verdicts and all 2
      // to 16 sources are strings. Either way the output keeps no written mark from this step.
      if (const std::optional<Json> sources = verifyMergeList(arguments)) {
        const bool checked = result == QStringLiteral("已核对源表和输出的表头及全部数据行") ||
                             result == QStringLiteral("失败 · 输出与源表数据不一致");
        bool allTexts = sources->size() >= 2 && sources->size() <= 16;
        QStringList names;
        for (const Json& source : *sources) {
          allTexts = allTexts && source.is_string();
          if (source.is_string()) names << QString::fromStdString(source.get<std::string>());
        }
        if (checked && allTexts) recordMerge(merges, output, names);
        continue;
      }
      // Otherwise only a result that starts with the generated prefix counts as written.
      list.mark(output, !result.startsWith(QStringLiteral("已生成")));
    }
  }
  // A row merge named in the instructions is recorded last, so it replaces any sources given
  // earlier for the same output.
  if (const std::optional<RowMerge> requested = requestedRowMerge(instructions)) {
    recordMerge(merges, requested->output, requested->sources);
  }
  // Merge outputs leave the plain list, and their checks come before every plain file check.
  for (const MergeEntry& merge : merges) {
    list.remove(merge.output);
    auto pending14 = mergeChecks(report, files, merge.sources, merge.output, false);
    co_await std::move(pending14);
  }
  // Instructions that ask for a row merge of workbooks, with no merge recorded, get one failed
  // check saying the rows were not verified.
  if (merges.empty()) {
    static const QRegularExpression rowMerge(QStringLiteral("按行(?:合并|追加)|逐行合并|纵向合并"));
    static const QRegularExpression workbook(QStringLiteral("xlsx|工作簿|表格|Excel"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (rowMerge.match(instructions).hasMatch() && workbook.match(instructions).hasMatch()) {
      auto pending15 = report.fixed(QStringLiteral("尚未核对源表和输出的完整数据行"), false);
      co_await std::move(pending15);
    }
  }
  for (const QString& path : list.paths) {
    // A path marked as not written fails without a look on disk; every other path must exist in
    // the project folder.
    if (list.notWritten.contains(path)) {
      auto pending16 = report.fixed(QStringLiteral("写入未完成 · ") + path, false);
      co_await std::move(pending16);
    } else {
      auto pending17 = report.check(kExistsLabel + path, existsIn(files, path));
      co_await std::move(pending17);
    }
  }
}

// A desktop entry's Exec program: the first word of the line, quoted or not.
std::optional<QString> desktopEntryProgram(const QString& text) {
  // Only Exec lines inside the [Desktop Entry] group count; any later group header ends it.
  bool inEntry = false;
  for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
    const QString line = rawLine.trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inEntry = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (!inEntry || !line.startsWith(QStringLiteral("Exec"))) continue;
    const QString value = line.section(QLatin1Char('='), 1).trimmed();
    // Drops keys that merely begin with Exec, and Exec lines with no value.
    if (line.section(QLatin1Char('='), 0, 0).trimmed() != QStringLiteral("Exec") || value.isEmpty()) continue;
    // A quoted program runs to the next quote, and an unclosed quote yields no program; an
    // unquoted one ends at the first space.
    if (value.startsWith(QLatin1Char('"'))) {
      const qsizetype end = value.indexOf(QLatin1Char('"'), 1);
      if (end < 0) return std::nullopt;
      return value.mid(1, end - 1);
    }
    return value.section(QLatin1Char(' '), 0, 0);
  }
  return std::nullopt;
}

}  // namespace

QString deliveryScenario(const QString& instructions) {
  const QString trimmed = instructions.trimmed();
  // Only these exact trimmed texts select a fixed scenario; any other text, even a near copy, is a
  // workspace run.
  if (trimmed == QStringLiteral("在工作目录创建 delivery/result.txt，内容只有 Halvex delivery v1。")) {
    return QStringLiteral("file-v1");
  }
  if (trimmed ==
      QStringLiteral("把工作目录中的 north.xlsx 和 south.xlsx 按行合并为 merged.xlsx，保留一次表头，保留重复数据。")) {
    return QStringLiteral("excel-v1");
  }
  if (trimmed == QStringLiteral("将工作目录中 package/HalvexSample.exe 安装到本项目的 installed/HalvexSample.exe，"
                                "创建名为 HalvexSample 的 Windows 桌面快捷方式指向安装后的程序。")) {
    return QStringLiteral("shortcut-v1");
  }
  return QStringLiteral("workspace");
}

QString desktopFolder() {
  // A set USERPROFILE takes precedence over the platform's desktop location.
  if (!qEnvironmentVariableIsEmpty("USERPROFILE")) return paths::join(paths::userProfile(), QStringLiteral("Desktop"));
  return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QCoro::Task<bool> shortcutMatches(QString name, QString target) {
  // Looks for NAME.desktop on the desktop, and a missing entry fails before anything is read.
  const QString entryPath = paths::join(desktopFolder(), name + QStringLiteral(".desktop"));
  if (!QFileInfo::exists(entryPath)) co_return false;
  auto pending18 = readWhole(entryPath);
  const QByteArray bytes = co_await std::move(pending18);
  const std::optional<QString> program = desktopEntryProgram(QString::fromUtf8(bytes));
  if (!program || program->isEmpty() || !QFileInfo(*program).isFile()) co_return false;
  // Both paths are resolved before comparing, so a relative or linked program can still match
  // TARGET.
  co_return paths::samePath(paths::resolveExisting(*program), paths::resolveExisting(target));
}

QCoro::Task<Json> verifyDelivery(projects::ProjectFiles& files, QString instructions, std::vector<Json> steps,
                                 bool browserRun, bool takeover) {
  const QString scenario = deliveryScenario(instructions);
  Report report;
  // A browser run gets no file checks; its list stays empty unless the instructions ask for an
  // account analysis.
  if (browserRun) {
    if (accountAnalysis(instructions)) {
      const std::optional<QString> profile = verifiedProfile(instructions, steps);
      auto pending19 = report.fixed(profile ? QStringLiteral("账号主页与指定链接或用户名匹配 · ") + *profile
                                    : QStringLiteral("目标账号尚未核实，请提供唯一的账号主页链接或 @用户名"),
                            profile.has_value());
      co_await std::move(pending19);
    }
  } else if (scenario == QLatin1String("file-v1")) {
    auto pending20 = report.check(QStringLiteral("delivery/result.txt 的位置和内容"), [&files]() -> QCoro::Task<bool> {
      auto pending5 = files.resolve(QStringLiteral("delivery/result.txt"));
      const QString absolute = co_await std::move(pending5);
      auto pending6 = readWhole(absolute);
      const QByteArray bytes = co_await std::move(pending6);
      QString text = QString::fromUtf8(bytes);
      while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
      co_return text == QStringLiteral("Halvex delivery v1");
    });
    co_await std::move(pending20);
  } else if (scenario == QLatin1String("excel-v1")) {
    QStringList sources;  // built apart: a braced list in a coroutine's call trips GCC 12
    sources << QStringLiteral("north.xlsx") << QStringLiteral("south.xlsx");
    auto pending21 = mergeChecks(report, files, sources, QStringLiteral("merged.xlsx"), true);
    co_await std::move(pending21);
  } else if (scenario == QLatin1String("shortcut-v1")) {
    auto pending22 = report.check(QStringLiteral("便携程序已安装，文件与源包一致"), [&files]() -> QCoro::Task<bool> {
      auto pending7 = files.resolve(QStringLiteral("package/HalvexSample.exe"));
      const QString package = co_await std::move(pending7);
      auto pending8 = files.resolve(QStringLiteral("installed/HalvexSample.exe"));
      const QString installed = co_await std::move(pending8);
      const QFileInfo packageInfo(package);
      const QFileInfo installedInfo(installed);
      // Sizes are compared first, so the full reads happen only for equal, non-empty files.
      if (!packageInfo.isFile() || !installedInfo.isFile() || packageInfo.size() == 0 ||
          packageInfo.size() != installedInfo.size()) {
        co_return false;
      }
      auto pending9 = readWhole(package);
      const QByteArray a = co_await std::move(pending9);
      auto pending10 = readWhole(installed);
      const QByteArray b = co_await std::move(pending10);
      co_return a == b;
    });
    co_await std::move(pending22);
    // Resolves the installed path again, so this check runs even when the copy check failed.
    auto pending23 = report.check(QStringLiteral("桌面快捷方式指向安装后的程序"), [&files]() -> QCoro::Task<bool> {
      auto pending11 = files.resolve(QStringLiteral("installed/HalvexSample.exe"));
      const QString installed = co_await std::move(pending11);
      auto pending12 = shortcutMatches(QStringLiteral("HalvexSample"), installed);
      co_return co_await std::move(pending12);
    });
    co_await std::move(pending23);
  } else {
    auto pending24 = workspaceChecks(report, files, instructions, steps);
    co_await std::move(pending24);
  }
  // The scenario is reported even when no check was made, as for a browser run without account
  // analysis.
  co_return Json{{"scenario", scenario.toStdString()}, {"takeover", takeover}, {"checks", report.checks()}};
}

}  // namespace halvex::runs
