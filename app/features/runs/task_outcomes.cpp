/*
 * Derives a run's outcome facts from the instruction text and the step maps by pattern matching.
 * Image names come from the first line of each generate_image result. The wanted image count and a
 * row merge's workbooks come from the instructions. A profile address is found by checking
 * browser_read results against the addresses and @names in the instructions. businessProgress
 * combines these into the status text after the latest step, and savedImagesLine reuses
 * savedImagePaths; nothing is cached, so each call rescans all steps.
 */
#include "app/features/runs/task_outcomes.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "app/core/api/json_members.h"
#include "app/core/api/json_parse.h"

namespace halvex::runs {

namespace {

// Absent or non-text members read as empty, so a step without a name or result matches nothing
// below.
QString member(const Json& step, const char* name) { return jsonTextOrEmpty(step, name); }

// Accepts only image- followed by lowercase hex grouped 8-4-4-4-12 and a png, jpg or webp
// extension; any other part of the result line is ignored.
bool isSavedImageName(const QString& name) {
  static const QRegularExpression pattern(
      QStringLiteral("^image-[a-f0-9]{8}(?:-[a-f0-9]{4}){3}-[a-f0-9]{12}\\.(?:png|jpg|webp)$"));
  return pattern.match(name).hasMatch();
}

// The workbook names in TEXT, in order: quoted in `…`, “…” or "…", or bare at the start or
// after a blank, a list mark or a joining word.
QStringList workbookNames(const QString& text) {
  // The first alternative captures a quoted name, which may contain blanks. The second captures a
  // bare name of letters, digits, underscore, dot, slash and dash, when it follows the start of
  // the text, whitespace, or one of the listed separator and joining characters. Matching ignores
  // case, so .XLSX counts too.
  static const QRegularExpression pattern(
      QStringLiteral("[`\u201C\"]([^`\u201D\"\\r\\n]*?\\.xlsx)[`\u201D\"]|(?:^|(?<=[\\s\u3001,\uFF0C\u628A\u5C06\u548C\u4E0E]))([A-Za-z0-9_./\\-]*\\.xlsx)"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  QStringList names;
  for (auto match = pattern.globalMatch(text); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    // Each match fills exactly one group: group 1 for the quoted form, group 2 for the bare form.
    names << (found.hasCaptured(1) ? found.captured(1) : found.captured(2));
  }
  return names;
}

QStringList sentencePieces(const QString& text) {
  // Splits at the full-width full stop, exclamation and question marks and at line breaks, so a
  // merge's names are looked for only in the sentence next to the phrase.
  static const QRegularExpression breaks(QStringLiteral("[\u3002\uFF01\uFF1F\\r\\n]"));
  return text.split(breaks);
}

}  // namespace

QStringList savedImagePaths(const std::vector<Json>& steps) {
  QStringList saved;
  for (const Json& step : steps) {
    if (member(step, "name") != QLatin1String("generate_image")) continue;
    // Only the first line of the result is read; a line with the lead followed by
    // image-a.png，image-b.png yields both names when they fit the pattern.
    const QString firstLine = member(step, "result").section(QLatin1Char('\n'), 0, 0);
    static const QString lead = QStringLiteral("图片已生成：");
    if (!firstLine.startsWith(lead)) continue;
    // Parts are split only at the full-width comma, the separator generateSkillImage uses when it
    // joins saved names.
    for (const QString& part : firstLine.mid(lead.size()).split(QStringLiteral("，"))) {
      if (isSavedImageName(part) && !saved.contains(part)) saved << part;
    }
  }
  return saved;
}

std::optional<int> requestedImageCount(const QString& instructions) {
  static const QRegularExpression pattern(
      QStringLiteral("(?:生成|绘制|制作|画|出|再来|改为|改成|总共|一共|一套)\\s*([1-9]\\d*|[一二两三四五六七八九十])\\s*张"
                     "(?!\\s*(?:参考|输入|原图|表|工作表|订单|清单|幻灯片))"),
      QRegularExpression::UseUnicodePropertiesOption);
  QString number;
  // The last match wins, so 生成 2 张 … 改成 4 张 gives 4. A number followed by words for reference
  // images, inputs, sheets, orders, lists or slides is not counted.
  for (auto match = pattern.globalMatch(instructions); match.hasNext();) number = match.next().captured(1);
  if (number.isEmpty()) return std::nullopt;
  if (number == QStringLiteral("两")) return 2;
  // A single Chinese numeral maps to its index in this string: 三 is 3 and 十 is 10. The pattern
  // never captures 零.
  const qsizetype numeral = QStringLiteral("零一二三四五六七八九十").indexOf(number);
  if (number.size() == 1 && numeral >= 0) return static_cast<int>(numeral);
  bool ok = false;
  // A digit string too large for int fails toInt and yields no count.
  const int value = number.toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

Json stepArguments(const Json& step) {
  // Text that does not parse to a JSON object, including a missing member, gives an empty object.
  const QString text = step.is_object() && step.contains("arguments") ? member(step, "arguments") : QStringLiteral("{}");
  const std::string bytes = text.toStdString();
  Json decoded = parseJson(bytes).value_or(Json());
  return decoded.is_object() ? decoded : Json::object();
}

std::optional<int> imageTarget(const QString& instructions, const std::vector<Json>& steps) {
  // A count written in the instructions overrides the steps' arguments.
  if (const auto asked = requestedImageCount(instructions)) return asked;
  qint64 sum = 0;
  for (const Json& step : steps) {
    if (member(step, "name") != QLatin1String("generate_image")) continue;
    const Json count = stepArguments(step).value("count", Json());
    // Only positive integer counts add up: counts 2 and 3 plus a missing one give 5. The sum is
    // kept in 64 bits and clamped to int's maximum.
    if (count.is_number_integer() && count.get<qint64>() > 0) sum += count.get<qint64>();
  }
  if (sum < 1) return std::nullopt;
  return static_cast<int>(std::min<qint64>(sum, std::numeric_limits<int>::max()));
}

std::optional<RowMerge> requestedRowMerge(const QString& instructions) {
  static const QRegularExpression pattern(
      QStringLiteral("(?:按行|逐行|纵向)\\s*(?:合并|追加)(?:为|成|到|至|保存为|输出为)\\s*"),
      QRegularExpression::UseUnicodePropertiesOption);
  QRegularExpressionMatch last;
  for (auto match = pattern.globalMatch(instructions); match.hasNext();) last = match.next();
  if (!last.hasMatch()) return std::nullopt;
  // Only the last phrase is used. Sources come from the sentence piece right before it and the
  // output from the piece right after it: 把 a.xlsx 和 b.xlsx 按行合并为 c.xlsx gives sources a.xlsx and
  // b.xlsx and output c.xlsx.
  const QStringList before = sentencePieces(instructions.left(last.capturedStart()));
  const QStringList after = sentencePieces(instructions.mid(last.capturedEnd()));
  RowMerge merge;
  merge.sources = workbookNames(before.isEmpty() ? QString() : before.last());
  const QStringList outputs = workbookNames(after.isEmpty() ? QString() : after.first());
  // Fewer than two or more than sixteen sources, or anything other than exactly one output, means
  // no merge is recognized.
  if (merge.sources.size() < 2 || merge.sources.size() > 16 || outputs.size() != 1) return std::nullopt;
  merge.output = outputs.first();
  return merge;
}

bool accountAnalysis(const QString& instructions) {
  // Matches an analysis verb up to 40 characters before an account word, or an account word up to
  // 24 characters before a narrower set of verbs.
  static const QRegularExpression pattern(
      QStringLiteral("(?:分析|调研|核对|评估|诊断).{0,40}(?:账号|帐号|账户|博主)|(?:账号|帐号|账户|博主).{0,24}(?:分析|调研|诊断)"),
      QRegularExpression::UseUnicodePropertiesOption);
  return pattern.match(instructions).hasMatch();
}

std::optional<QString> verifiedProfile(const QString& instructions, const std::vector<Json>& steps) {
  static const QRegularExpression addressPattern(
      QStringLiteral("https?://[^\\s<>\"'\uFF0C\u3002\uFF01\uFF1F\uFF09)]+"), QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression namePattern(QStringLiteral("@([A-Za-z0-9_.\\-]+)"));
  QSet<QString> addresses;
  for (auto match = addressPattern.globalMatch(instructions); match.hasNext();) addresses.insert(match.next().captured(0));
  // Addresses are blanked out before @names are looked for, so an @ inside a URL is not taken as a
  // name.
  QString withoutAddresses = instructions;
  withoutAddresses.replace(addressPattern, QStringLiteral(" "));
  QSet<QString> names;
  for (auto match = namePattern.globalMatch(withoutAddresses); match.hasNext();) names.insert(match.next().captured(1));

  QSet<QString> confirmed;
  for (const Json& step : steps) {
    if (member(step, "name") != QLatin1String("browser_read")) continue;
    const QStringList lines = member(step, "result").split(QLatin1Char('\n'));
    // A browser_read result counts only when its second line is the page address and its third
    // line starts with profile=.
    if (lines.size() < 3 || !lines[2].startsWith(QStringLiteral("profile="))) continue;
    const QUrl page(lines[1]);
    const QString scheme = page.scheme();
    if (!page.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || page.host().isEmpty()) continue;
    // mid(8) drops the eight-character profile= prefix; the rest must parse to a JSON object.
    const Json profile = parseJson(lines[2].mid(8).toStdString()).value_or(Json());
    if (!profile.is_object()) continue;
    // When the instructions give addresses, the page address must equal one of them exactly. When
    // they give names, the profile's username must be one of them. With neither, nothing is
    // confirmed.
    if (!addresses.isEmpty() && !addresses.contains(lines[1])) continue;
    if (!names.isEmpty() && !names.contains(jsonTextOrEmpty(profile, "username"))) continue;
    if (addresses.isEmpty() && names.isEmpty()) continue;
    confirmed.insert(lines[1]);
  }
  // Two addresses or two names in the instructions, or pages confirming different addresses, give
  // no answer; several reads of the same address count once.
  if (addresses.size() > 1 || names.size() > 1 || confirmed.size() != 1) return std::nullopt;
  return *confirmed.begin();
}

QString businessProgress(const QString& instructions, const std::vector<Json>& steps, const QString& label) {
  // With no steps the last step is an empty object, which falls through to the generic text.
  const Json last = steps.empty() ? Json::object() : steps.back();
  const QString name = member(last, "name");
  // A failed last step takes precedence over every other case.
  if (member(last, "result").startsWith(QStringLiteral("失败 ·"))) return label + QStringLiteral("遇阻，正在核对原因");
  if (name == QLatin1String("generate_image")) {
    QString saved = QString::number(savedImagePaths(steps).size());
    // Two images saved toward a target of five read 2/5; without a target, only the saved count is
    // shown.
    if (const auto target = imageTarget(instructions, steps)) saved += QLatin1Char('/') + QString::number(*target);
    return QStringLiteral("已保存 ") + saved + QStringLiteral(" 张图片，正在核对产物");
  }
  // For any browser_ tool, account tasks report checking the target account and other tasks report
  // checking whether the page changed.
  if (name.startsWith(QStringLiteral("browser_"))) {
    return accountAnalysis(instructions) ? QStringLiteral("正在核对目标账号和来源") : QStringLiteral("正在核对页面是否已变化");
  }
  return QStringLiteral("正在核对") + label + QStringLiteral("结果");
}

QString savedImagesLine(const std::vector<Json>& steps) {
  const QStringList saved = savedImagePaths(steps);
  // Failure summaries get nothing at all when no image name could be read back.
  if (saved.isEmpty()) return QString();
  return QStringLiteral("已保存图片：") + saved.join(QStringLiteral("、")) + QStringLiteral("。");
}

}  // namespace halvex::runs
