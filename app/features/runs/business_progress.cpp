/*
 * Builds the short progress phrase of a run from its task instructions and tool steps, each step a
 * JSON object with a name, arguments and result text. The phrase is chosen by the last step alone:
 * a failed result, an image step, a browser step, or otherwise the tool's label. For images it
 * counts every saved file name reported so far. Where it can, it also sets that count against a
 * target taken from the instructions, or else from the steps' own count arguments.
 */
#include "app/features/runs/business_progress.h"

#include <QRegularExpression>
#include <algorithm>

#include "app/core/api/json_members.h"

namespace halvex::runs {

namespace {

QString firstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }

bool isImageStep(const Json& step) { return jsonText(step, "name") == QStringLiteral("generate_image"); }

}  // namespace

Json stepArguments(const Json& step) {
  // Arguments arrive as JSON text; a missing member reads as "{}", and parsing without exceptions
  // turns bad text into a discarded value that is not an object.
  const QString text = jsonText(step, "arguments").value_or(QStringLiteral("{}"));
  Json decoded = Json::parse(text.toStdString(), nullptr, false);
  return decoded.is_object() ? decoded : Json::object();
}

std::vector<QString> savedImagePaths(const std::vector<Json>& steps) {
  // Only names of exactly this generated form count, so paths or other words in the result line
  // are ignored.
  static const QRegularExpression imageName(
      QStringLiteral("^image-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.(png|jpg|webp)$"));
  const QString saved = QStringLiteral("图片已生成：");
  std::vector<QString> names;
  for (const Json& step : steps) {
    if (!isImageStep(step)) continue;
    const QString line = firstLine(jsonTextOrEmpty(step, "result"));
    if (!line.startsWith(saved)) continue;
    // The rest of the first line is split at the full-width comma; duplicates across steps are
    // kept once, in first-seen order.
    for (const QString& part : line.mid(saved.size()).split(QStringLiteral("，"))) {
      if (imageName.match(part).hasMatch() && std::find(names.begin(), names.end(), part) == names.end()) {
        names.push_back(part);
      }
    }
  }
  return names;
}

std::optional<qint64> requestedImageCount(const QString& instructions) {
  static const QRegularExpression count(QStringLiteral(
      "(?:生成|绘制|制作|画|出|再来|改为|改成|总共|一共|一套)\\s*([1-9]\\d*|[一二两三四五六七八九十])\\s*张"
      "(?!\\s*(?:参考|输入|原图|表|工作表|订单|清单|幻灯片))"));
  std::optional<QString> last;
  // The last count named wins: "生成 3 张，改为 5 张" gives 5. The lookahead skips counts of reference
  // images, sheets, orders and slides.
  for (auto match = count.globalMatch(instructions); match.hasNext();) last = match.next().captured(1);
  if (!last) return std::nullopt;
  if (last->at(0).isDigit()) {
    bool fits = false;
    // A digit run too long for qint64 gives no count rather than a wrong one.
    const qint64 value = last->toLongLong(&fits);
    return fits ? std::optional<qint64>(value) : std::nullopt;
  }
  if (*last == QStringLiteral("两")) return 2;
  // A numeral maps to its index in the list, so 三 gives 3 and 十 gives 10; 两 is not in the list and
  // is handled above.
  return QStringLiteral("零一二三四五六七八九十").indexOf(*last);
}

std::optional<qint64> imageTarget(const QString& instructions, const std::vector<Json>& steps) {
  if (const auto asked = requestedImageCount(instructions)) return asked;
  qint64 total = 0;
  for (const Json& step : steps) {
    if (!isImageStep(step)) continue;
    const auto count = jsonInteger(stepArguments(step), "count");
    // Missing, zero or negative counts add nothing, and a total of zero means no target.
    if (count && *count > 0) total += *count;
  }
  return total >= 1 ? std::optional<qint64>(total) : std::nullopt;
}

bool accountAnalysis(const QString& instructions) {
  // "." does not cross a line break, as the gaps must not.
  static const QRegularExpression analysis(QStringLiteral(
      "(?:分析|调研|核对|评估|诊断).{0,40}(?:账号|帐号|账户|博主)|(?:账号|帐号|账户|博主).{0,24}(?:分析|调研|诊断)"));
  return analysis.match(instructions).hasMatch();
}

QString businessProgress(const QString& instructions, const std::vector<Json>& steps, const QString& label) {
  if (steps.empty()) return label;
  const Json& last = steps.back();
  // A failed last step takes precedence, image steps included.
  if (jsonTextOrEmpty(last, "result").startsWith(QStringLiteral("失败 ·"))) return label + QStringLiteral("遇阻，正在核对原因");
  if (isImageStep(last)) {
    // savedImagePaths scans all steps, not only the last, so the figure is the running total.
    QString saved = QStringLiteral("已保存 ") + QString::number(savedImagePaths(steps).size());
    if (const auto target = imageTarget(instructions, steps)) saved += QLatin1Char('/') + QString::number(*target);
    return saved + QStringLiteral(" 张图片，正在核对产物");
  }
  if (jsonTextOrEmpty(last, "name").startsWith(QStringLiteral("browser_"))) {
    // Every tool whose name starts with "browser_" gets one of these two phrases; the label is not
    // used.
    return accountAnalysis(instructions) ? QStringLiteral("正在核对目标账号和来源") : QStringLiteral("正在核对页面是否已变化");
  }
  return QStringLiteral("正在核对") + label + QStringLiteral("结果");
}

}  // namespace halvex::runs
