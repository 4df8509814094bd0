/*
 * Carries out a run's skill, image, office and git tools through one static table of
 * name-to-handler rows. TaskSkills::run dispatches by tool name, and registerSkillTools puts each
 * row onto the run's executor unless the executor already handles that name. Each registered step
 * goes through runSkillStep: it asks for consent unless full access is held or the tool is
 * list_skills, builds a SkillStepContext with the API, project files, image key and callbacks,
 * runs the handler inside the budget guard, and reloads local skills after a create or install.
 * Images are requested from the service, downloaded, and written exclusively into the project
 * root, with the write journal told before and after.
 */
#include "app/features/runs/task_skills.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringDecoder>
#include <map>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include "app/core/api/api_failure.h"
#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/platform/process_start.h"
#include "app/features/projects/contained_folder.h"
#include "app/features/projects/file_system_failure.h"
#include "app/features/runs/project_run.h"
#include "app/features/tasks/office_tools.h"
#include "app/session/tool_step_labels.h"

namespace halvex::runs {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// The office worker's tools. A run registers its own course for them (asked with their
// arguments), so the run reaches them there; this row serves every other caller of the table.
QCoro::Task<QString> runOfficeStep(QString tool, Json args, projects::ProjectFiles& files) {
  // Both office_file and live_excel end here; the tool name tells runOfficeTool which one to carry
  // out.
  auto done = tasks::runOfficeTool(std::move(tool), std::move(args), files);
  co_return co_await std::move(done);
}

using Row = std::function<QCoro::Task<QString>(const skills::SkillLibrary&, QString tool, Json args,
                                               SkillStepContext& context)>;

QCoro::Task<QString> listSkills(const skills::SkillLibrary& library) {
  // Each catalog entry becomes its JSON form, and the tool's answer is the array's compact dump.
  auto listing = library.catalog();
  const std::vector<skills::SkillEntry> entries = co_await std::move(listing);
  Json list = Json::array();
  for (const skills::SkillEntry& entry : entries) list.push_back(entry.toJson());
  co_return QString::fromStdString(list.dump());
}

QCoro::Task<QString> createSkill(const skills::SkillLibrary& library, Json args) {
  const Json name = args.is_object() ? args.value("name", Json()) : Json();
  const Json description = args.is_object() ? args.value("description", Json()) : Json();
  const Json instructions = args.is_object() ? args.value("instructions", Json()) : Json();
  // The name goes through SkillLibrary::slug whatever its JSON type; only the description is
  // required to be a string here.
  const QString slug = skills::SkillLibrary::slug(name);
  if (!description.is_string()) throw FormatFailure(QStringLiteral("技能缺少说明或指令"));
  // A JSON string literal is a YAML double-quoted scalar that reads back unchanged, whatever
  // colons, quotes or line breaks the description holds, once the characters YAML reads apart
  // from JSON are escaped too: C1 controls and the noncharacters U+FFFE and U+FFFF (which it does
  // not print, and so refuses) and the line breaks U+0085, U+2028 and U+2029 (folded by it).
  QString quoted;
  for (const QChar c : QString::fromStdString(description.dump())) {
    const char16_t unit = c.unicode();
    // The range 0x7f to 0x9f covers DEL as well as the C1 controls; the other four code units are
    // checked one by one.
    if ((unit >= 0x7f && unit <= 0x9f) || unit == 0x2028 || unit == 0x2029 || unit == 0xfffe || unit == 0xffff) {
      quoted += QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
    } else {
      quoted += c;
    }
  }
  // Non-text instructions leave the skill body empty; the front matter is still written.
  const QString body = instructions.is_string() ? jsonText(instructions) : QString();
  const QString text = QStringLiteral("---\nname: ") + slug + QStringLiteral("\ndescription: ") + quoted +
                       QStringLiteral("\n---\n") + body + QLatin1Char('\n');
  // What install accepts, and the text it answers with, come from SkillLibrary.
  auto installing = library.install(text);
  co_return co_await std::move(installing);
}

// The tools of this file, one row each, in one table that other tools of the run join.
const std::map<QString, Row>& rows() {
  // Built once on first use; the rows are lambdas without captures, taking each step's data from
  // their arguments and context.
  static const std::map<QString, Row> table{
      {QStringLiteral("office_file"),
       [](const skills::SkillLibrary&, QString tool, Json args, SkillStepContext& context) {
         return runOfficeStep(std::move(tool), std::move(args), *context.files);
       }},
      {QStringLiteral("live_excel"),
       [](const skills::SkillLibrary&, QString tool, Json args, SkillStepContext& context) {
         return runOfficeStep(std::move(tool), std::move(args), *context.files);
       }},
      {QStringLiteral("git_changes"),
       [](const skills::SkillLibrary&, QString, Json, SkillStepContext& context) {
         // git_changes ignores its arguments and reads the project root.
         return gitChanges(context.files->root());
       }},
      {QStringLiteral("generate_image"),
       [](const skills::SkillLibrary&, QString, Json args, SkillStepContext& context) -> QCoro::Task<QString> {
         const Json prompt = args.is_object() ? args.value("prompt", Json()) : Json();
         const Json count = args.is_object() ? args.value("count", Json()) : Json();
         // The prompt must be a string. The count may be absent or null, otherwise it must be an
         // integer, which is passed on without a range check here.
         if (!prompt.is_string()) throw LocalFailure(QStringLiteral("图片描述无效"));
         if (!count.is_null() && !count.is_number_integer()) throw LocalFailure(QStringLiteral("图片数量无效"));
         std::optional<qint64> requested;
         if (count.is_number_integer()) requested = count.get<qint64>();
         auto generating = generateSkillImage(*context.api, *context.files, jsonText(prompt), requested,
                                              context.onImageSaved, context.imageKey);
         co_return co_await std::move(generating);
       }},
      {QStringLiteral("list_skills"),
       [](const skills::SkillLibrary& library, QString, Json, SkillStepContext&) { return listSkills(library); }},
      {QStringLiteral("read_skill"),
       [](const skills::SkillLibrary& library, QString, Json args, SkillStepContext&) -> QCoro::Task<QString> {
         const QString name = skills::SkillLibrary::slug(args.is_object() ? args.value("name", Json()) : Json());
         auto reading = library.read(name);
         co_return co_await std::move(reading);
       }},
      {QStringLiteral("create_skill"),
       [](const skills::SkillLibrary& library, QString, Json args, SkillStepContext&) {
         return createSkill(library, std::move(args));
       }},
      {QStringLiteral("install_skill"),
       [](const skills::SkillLibrary& library, QString, Json, SkillStepContext& context) -> QCoro::Task<QString> {
         std::optional<QString> text;
         // Without a picker, or when the picker yields nothing, the step answers that installation
         // was cancelled instead of failing.
         if (context.pickSkill) {
           auto picking = context.pickSkill();
           text = co_await std::move(picking);
         }
         if (!text) co_return QStringLiteral("用户取消安装");
         auto installing = library.install(*text);
         co_return co_await std::move(installing);
       }},
  };
  return table;
}

// ---- images ----

const QString kImagesPrefix = QStringLiteral("/api/v1/images/");

// Accepts a bare array, or an object wrapping one under items or data, with items checked first;
// anything else becomes an empty list.
Json listOf(const Json& data) {
  if (data.is_array()) return data;
  if (data.is_object()) {
    for (const char* key : {"items", "data"}) {
      if (data.contains(key) && data[key].is_array()) return data[key];
    }
  }
  return Json::array();
}

// An image id names a file and a service path: only a plain name is used for either.
bool isPlainId(const QString& id) {
  // Up to 128 characters: a letter or digit first, then letters, digits, dot, underscore or dash.
  // A .. is refused separately, so the id can't climb out of a path.
  static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]{0,127}")));
  return plain.match(id).hasMatch() && !id.contains(QStringLiteral(".."));
}

QString extensionFor(const QString& mediaType) {
  // Any other media type, including a missing one, is saved as png.
  if (mediaType == QLatin1String("image/jpeg")) return QStringLiteral("jpg");
  if (mediaType == QLatin1String("image/webp")) return QStringLiteral("webp");
  return QStringLiteral("png");
}

// Saves one image. A file already there with the same bytes counts as saved (a repeated request
// writes nothing); other bytes there are never overwritten.
QCoro::Task<> saveImage(ApiClient& api, projects::ProjectFiles& files, QString id, QString name) {
  auto download = api.readBytes(kImagesPrefix + id + QStringLiteral("/content"));
  const QByteArray bytes = co_await std::move(download);
  // An empty download is a failure, so an empty file is never created.
  if (bytes.isEmpty()) throw LocalFailure(QStringLiteral("图片内容为空"));
  auto resolving = files.resolvePath(name);
  const projects::ProjectPath path = co_await std::move(resolving);
  // The name must resolve to exactly one segment directly inside the root folder.
  if (!path.rootFolder || path.segments.size() != 1) throw LocalFailure(QStringLiteral("图片文件名无效"));
  const projects::ContainedFolder& folder = *path.rootFolder;
  if (folder.status(name).kind != projects::EntryKind::Missing) {
    // Different bytes, or no readable content, throw a conflict. Equal bytes end the save without
    // writing, so a retried request does no harm.
    const std::optional<QByteArray> existing = folder.readFile(name, bytes.size());
    if (!existing || *existing != bytes) throw LocalFailure(QStringLiteral("文件内容冲突"));
    co_return;
  }
  // The run's journal hears of the write before and after, as of every file tool's write.
  const projects::ProjectFiles::WriteIntent intent = files.writeIntent();
  const std::optional<QByteArray> none;
  // The intent and abandoned hooks are optional; none stands for no earlier content.
  if (intent.intent) {
    auto announced = intent.intent(name, none, bytes);
    co_await std::move(announced);
  }
  // The failure is held so the abandoned hook can be awaited outside the catch block, where
  // co_await is not allowed, before the failure is rethrown.
  std::exception_ptr failure;
  try {
    // Exclusive: another writer's file that appears meanwhile is not replaced.
    folder.createFile(name, bytes);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (intent.abandoned) {
      auto withdrawn = intent.abandoned(name);
      co_await std::move(withdrawn);
    }
    std::rethrow_exception(failure);
  }
  // onWrite reports the finished write and runs only after createFile succeeded.
  if (files.onWrite()) {
    auto written = files.onWrite()(name, none, bytes);
    co_await std::move(written);
  }
}

}  // namespace

// Only names in this table count; the executor's own tools are not seen here.
bool TaskSkills::handles(const QString& tool) { return rows().count(tool) > 0; }

// Builds the consent dialog's detail: each argument value becomes its own paragraph, strings as
// plain text and other values as compact JSON. Keys are not shown.
QString TaskSkills::detail(const Json& args) {
  QStringList values;
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      values << (value.is_string() ? jsonText(value) : QString::fromStdString(value.dump()));
    }
  }
  return values.join(QStringLiteral("\n\n"));
}

QCoro::Task<QString> TaskSkills::run(QString tool, Json args, SkillStepContext context) {
  // An unknown name throws instead of returning text.
  const auto row = rows().find(tool);
  if (row == rows().end()) throw LocalFailure(QStringLiteral("未知技能"));
  // The handler is copied out of the table. The context it receives by reference lives in this
  // coroutine's frame while the step is awaited.
  const Row handler = row->second;
  auto running = handler(library_, std::move(tool), std::move(args), context);
  co_return co_await std::move(running);
}

// Returns none when the chooser gave no path or several. A single path must name a regular file
// called SKILL.md, in any letter case, within the library's size limit; otherwise a LocalFailure
// asks for SKILL.md.
std::optional<QString> pickedSkillText(const QStringList& paths) {
  if (paths.size() != 1) return std::nullopt;
  const QFileInfo file(paths.front());
  const QString refused = QStringLiteral("请选择 SKILL.md 文件");
  if (file.fileName().compare(QStringLiteral("SKILL.md"), Qt::CaseInsensitive) != 0 || !file.isFile() ||
      file.size() > skills::SkillLibrary::kMaxFileBytes) {
    throw LocalFailure(refused);
  }
  QFile opened(file.absoluteFilePath());
  if (!opened.open(QIODevice::ReadOnly)) throw LocalFailure(refused);
  // Read with the limit too: a file that grew since it was measured is refused all the same.
  const QByteArray bytes = opened.read(skills::SkillLibrary::kMaxFileBytes + 1);
  if (bytes.size() > skills::SkillLibrary::kMaxFileBytes) throw LocalFailure(refused);
  // QString::fromUtf8 turns invalid sequences into replacement characters instead of failing.
  return QString::fromUtf8(bytes);
}

QCoro::Task<QString> generateSkillImage(ApiClient& api, projects::ProjectFiles& files, QString prompt,
                                        std::optional<qint64> count, std::function<void(int, int)> onImageSaved,
                                        std::optional<QString> imageKey) {
  // The first listed model is used; a model without a text id sends an empty id.
  auto modelLoad = api.request(QStringLiteral("/api/v1/images/models"));
  const Json models = listOf(co_await std::move(modelLoad));
  if (models.empty()) throw LocalFailure(QStringLiteral("后台没有启用的图片模型"));
  const QString model = jsonText(models.front(), "id").value_or(QString());

  auto parameterLoad = api.request(QStringLiteral("/api/v1/generation-parameters"));
  const Json parameters = listOf(co_await std::move(parameterLoad));
  Json body = Json::object();
  // Only parameters whose modality is image contribute. Each one's field name becomes a body key
  // holding its default_value.
  for (const Json& parameter : parameters) {
    if (!parameter.is_object() || jsonText(parameter, "modality") != QStringLiteral("image")) continue;
    const auto field = jsonText(parameter, "field");
    if (!field) continue;
    body[utf8(*field)] = parameter.value("default_value", Json());  // a later duplicate wins
  }
  qint64 requested = 0;
  // An explicit count wins. Otherwise the count parameter's default must be a string that parses
  // as an integer, so "4" gives 4; a numeric or missing default fails.
  if (count) {
    requested = *count;
  } else {
    const auto found = body.find("count");
    bool parsed = false;
    if (found != body.end() && found->is_string()) requested = jsonText(*found).toLongLong(&parsed);
    if (!parsed) throw LocalFailure(QStringLiteral("后台没有提供图片数量的默认值"));
  }
  body["count"] = requested;
  body["prompt"] = utf8(prompt);
  body["model_id"] = utf8(model);

  RequestOptions options{.method = QStringLiteral("POST"), .data = std::move(body)};
  // A key from the caller lets a repeated step send the same request key; without one, every call
  // makes a fresh key.
  options.idempotencyKey = imageKey.value_or(ApiClient::newRequestKey());
  auto posting = api.request(QStringLiteral("/api/v1/images"), std::move(options));
  const Json answer = co_await std::move(posting);
  if (!answer.is_object() || !answer.contains("images") || !answer["images"].is_array()) {
    throw LocalFailure(QStringLiteral("服务端没有返回图片"));
  }

  QStringList saved;
  QStringList unsaved;
  // Names are built from the id and the media type, so a repeated id with the same type gives the
  // same name and is listed once.
  for (const Json& image : answer["images"]) {
    const QString id = jsonText(image, "id").value_or(QString());
    const QString name = QStringLiteral("image-") + id + QLatin1Char('.') +
                         extensionFor(jsonText(image, "media_type").value_or(QString()));
    try {
      // An unusable id fails only this image: it is logged and listed as unsaved.
      if (!isPlainId(id)) throw LocalFailure(QStringLiteral("图片编号无效"));
      auto saving = saveImage(api, files, id, name);
      co_await std::move(saving);
    } catch (const std::exception& failure) {
      // Each image stands alone: the others are still saved, and none is retried.
      qWarning() << "image" << name << "was not saved:" << failure.what();
      if (!unsaved.contains(name)) unsaved << name;
      continue;
    }
    if (!saved.contains(name)) saved << name;
    // After each image, progress reports the distinct saved count against the requested count,
    // such as 2/4.
    if (onImageSaved) onImageSaved(int(saved.size()), int(requested));
  }
  // savedImagePaths reads back the first line's lead and its full-width comma separators; the
  // second line gives saved/requested.
  QStringList lines{QStringLiteral("图片已生成：") + saved.join(QStringLiteral("，")),
                    QStringLiteral("本次已保存 ") + QString::number(saved.size()) + QLatin1Char('/') +
                        QString::number(requested) + QStringLiteral(" 张")};
  if (!unsaved.isEmpty()) {
    lines << QStringLiteral("未保存：") + unsaved.join(QStringLiteral("，")) + QStringLiteral("。可从生成记录取回。");
  }
  co_return lines.join(QLatin1Char('\n'));
}

// ---- git ----

QCoro::Task<QString> gitChanges(QString root) {
  // The output of all three commands together is capped at 11500 characters.
  constexpr qsizetype kBudget = 11500;
  static const QList<QStringList> commands{
      {QStringLiteral("status"), QStringLiteral("--short"), QStringLiteral(".")},
      {QStringLiteral("diff"), QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv"), QStringLiteral("--cached"),
       QStringLiteral("--"), QStringLiteral(".")},
      {QStringLiteral("diff"), QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv"), QStringLiteral("--"),
       QStringLiteral(".")},
  };
  // GIT_OPTIONAL_LOCKS=0 keeps these read-only commands from taking git's optional locks.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
  QString buffer;
  for (const QStringList& command : commands) {
    // Started directly, never through a shell; no pager, no file-system monitor, no external
    // diff or text conversion that the repository's settings could name.
    QProcess process;
    process.setProgram(QStringLiteral("git"));
    // -C root runs each command in the project root, and the . pathspec limits it there.
    // core.quotePath=false prints non-ASCII paths as they are.
    process.setArguments(QStringList{QStringLiteral("--no-pager"), QStringLiteral("-c"),
                                     QStringLiteral("core.fsmonitor=false"), QStringLiteral("-c"),
                                     QStringLiteral("core.quotePath=false"), QStringLiteral("-C"), root} +
                         command);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QStringDecoder decoder(QStringDecoder::Utf8);
    bool truncated = false;
    // Output is decoded as it arrives, so a multibyte character split between reads is kept whole.
    // Once the budget is full, later output is dropped and the process is killed.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
      const QString chunk = decoder.decode(process.readAllStandardOutput());
      if (truncated) return;
      const qsizetype room = kBudget - buffer.size();
      if (chunk.size() <= room) {
        buffer += chunk;
        return;
      }
      // With 100 characters of room left and a 300-character chunk, 100 characters are kept.
      buffer += chunk.left(room);
      truncated = true;
      process.kill();
    });
    process.start();
    // Failing to start git is reported as its own error, with the process's error text.
    if (!co_await processStarted(process)) {
      throw LocalFailure(QStringLiteral("无法启动 git：") + process.errorString());
    }
    // A process that has already ended is not awaited, since its finished signal would not come
    // again.
    if (process.state() != QProcess::NotRunning) co_await qCoro(&process, &QProcess::finished);
    // Without a kill, the output still unread when the process ended is added under the same
    // budget.
    if (!truncated) {
      // What arrived after the last report.
      const QString rest = decoder.decode(process.readAllStandardOutput());
      const qsizetype room = kBudget - buffer.size();
      if (rest.size() > room) {
        buffer += rest.left(room);
        truncated = true;
      } else {
        buffer += rest;
      }
    }
    // Truncated output is returned at once with a note, whatever the exit status, and the
    // remaining commands are not run.
    if (truncated) co_return buffer + QStringLiteral("\n（差异已截断）");
    // A non-zero exit, for example outside a git work tree, is reported as needing a git
    // workspace.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      throw LocalFailure(QStringLiteral("无法读取 Git 改动，请选择 Git 工作区"));
    }
  }
  // The order is status, staged diff, unstaged diff; when all are empty, the answer says there are
  // no changes.
  co_return buffer.isEmpty() ? QStringLiteral("当前工作区没有改动") : buffer;
}

// ---- on the run's executor ----

namespace {

QCoro::Task<tasks::ToolStepResult> runSkillStep(ProjectRun& run, ApiClient& api, SkillToolHooks hooks, QString tool,
                                                Json args) {
  // The takeover count from before the question is what checkControl receives once consent is
  // given.
  const int snapshot = run.takeovers;
  tasks::ToolStepResult result;
  // Listing the local skills reveals nothing the user has not put there; every other step asks.
  bool allowed = hooks.hasFullAccess() || tool == QLatin1String("list_skills");
  if (!allowed) {
    const QString label = toolStepLabel(tool).value_or(tool);
    const QString detail = TaskSkills::detail(args);
    // The title is the tool's label, or its name. The text is the argument detail, or the label
    // when there are no arguments.
    auto asked = hooks.confirm(label, detail.isEmpty() ? label : detail);
    allowed = co_await std::move(asked);
  }
  if (!allowed) {
    // A refusal stops the whole run, not only this step, and is answered as text rather than as an
    // error.
    run.stopped = true;
    result.text = QStringLiteral("用户已取消");
    co_return result;
  }
  hooks.checkControl(snapshot);

  SkillStepContext context;
  context.api = &api;
  context.files = run.files.get();
  context.imageKey = hooks.imageKey ? hooks.imageKey() : std::nullopt;
  // Image progress is shown only while the run is still running.
  context.onImageSaved = [hooks](int saved, int requested) {
    if (!hooks.isRunning()) return;
    hooks.setStatus(QStringLiteral("已保存 ") + QString::number(saved) + QLatin1Char('/') + QString::number(requested) +
                    QStringLiteral(" 张图片"));
  };
  // Answers none when there is no file chooser, when the run stopped during the choice, or when
  // pickedSkillText refuses the choice.
  context.pickSkill = [hooks]() -> QCoro::Task<std::optional<QString>> {
    if (!hooks.chooseSkillFiles) co_return std::nullopt;
    auto choosing = hooks.chooseSkillFiles();
    const QStringList chosen = co_await std::move(choosing);
    if (!hooks.isRunning()) co_return std::nullopt;
    co_return pickedSkillText(chosen);
  };
  const bool changesLibrary = tool == QLatin1String("create_skill") || tool == QLatin1String("install_skill");
  std::exception_ptr failure;
  try {
    // The step is wrapped as a function returning Json so withinBudget can run it; its text
    // travels as a JSON string and is read back below.
    std::function<QCoro::Task<Json>()> step = [&run, tool, args, context]() -> QCoro::Task<Json> {
      auto running = run.skills.run(tool, args, context);
      const QString text = co_await std::move(running);
      co_return Json(utf8(text));
    };
    auto guarded = hooks.withinBudget(std::move(step));
    const Json answer = co_await std::move(guarded);
    result.text = jsonText(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  // The routing lines follow the library, also after a failed attempt that may have raced one.
  if (changesLibrary && hooks.reloadLocalSkills) hooks.reloadLocalSkills();
  // Holding the exception lets the reload happen on both the success and the failure path before
  // the exception is rethrown.
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace

void registerSkillTools(ProjectRun& run, ApiClient& api, SkillToolHooks hooks) {
  // Rows are registered in the table's name order. Each closure keeps references to run and api,
  // so both must outlive the executor's use of it.
  for (const auto& [tool, row] : rows()) {
    Q_UNUSED(row);
    // A tool the run already carries out with a course of its own keeps it.
    if (run.executor.handles(tool)) continue;
    run.executor.registerTool(tool, [&run, &api, hooks, tool](Json arguments) {
      return runSkillStep(run, api, hooks, tool, std::move(arguments));
    });
  }
}

}  // namespace halvex::runs
