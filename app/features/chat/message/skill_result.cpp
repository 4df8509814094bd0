/*
 * Reads a skill reply (the fixed prefix followed by JSON) into a SkillResult. fromReply walks the
 * "outputs" array once and collects shown text, detail text, label/value pairs and the first value
 * of each video role. It then passes the pairs to SkillProfile::parse. DiagnosisReport::parse
 * later reads the joined text back into a title, score, lead and headed sections, and copyText
 * flattens the report again, rewriting the works table as numbered entries. skillAwareSearchText
 * reuses fromReply so that search matches what the message shows.
 */
#include "app/features/chat/message/skill_result.h"

#include <QRegularExpression>
#include <algorithm>
#include <iterator>
#include <QUrl>

#include "app/core/api/json_parse.h"

namespace halvex {

namespace {

// fromReply and skillAwareSearchText both test this prefix; its length marks where the JSON
// begins.
const QString kReplyPrefix = QStringLiteral("技能接口返回：");
const QString kDiagnosisLabel = QStringLiteral("账号诊断报告");
const QString kDiagnosisTitle = QStringLiteral("抖音账号诊断 · ");
const QString kWorksHeading = QStringLiteral("近期作品");

// Every caller here checks is_string before calling this.
QString stringOf(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// Whole minutes, two-digit seconds and three-digit milliseconds: 62:05.005.
QString segmentTime(qint64 milliseconds) {
  // Minutes are not wrapped into hours. Example: 3725005 ms gives 62 minutes, 3725 % 60 = 5
  // seconds and 5 ms, so "62:05.005".
  const qint64 minutes = milliseconds / 60000;
  const qint64 seconds = milliseconds / 1000 % 60;
  const qint64 rest = milliseconds % 1000;
  return QStringLiteral("%1:%2.%3").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0')).arg(rest, 3, 10, QLatin1Char('0'));
}

// The report's source footer is dropped when it is its last line.
QString withoutSourceFooter(const QString& value) {
  static const QString footer = QStringLiteral("\n数据来源：岩雀 Tanvik API。");
  // Only the last occurrence of the footer is checked. Text without it comes back unchanged.
  const qsizetype at = value.lastIndexOf(footer);
  if (at < 0) return value;
  // rest starts just after the footer's leading newline, so any newline left in it, once trailing
  // whitespace is trimmed, means more text follows the footer. In that case the whole value is
  // kept.
  QString rest = value.mid(at + 1);
  while (!rest.isEmpty() && rest.back().isSpace()) rest.chop(1);
  if (rest.contains(QLatin1Char('\n'))) return value;
  // Cuts the footer and any whitespace before it, so body text, a blank line and the footer come
  // back as the body text alone.
  QString kept = value.left(at);
  while (!kept.isEmpty() && kept.back().isSpace()) kept.chop(1);
  return kept;
}

QString roleOf(const Json& output, const QString& label) {
  // An explicit string "role" takes priority. Otherwise three fixed labels map to videoUrl, cover
  // and title, and any other label gets an empty role.
  if (output.contains("role") && output["role"].is_string()) return stringOf(output["role"]);
  const QString trimmed = label.trimmed();
  if (trimmed == QStringLiteral("视频下载链接")) return QStringLiteral("videoUrl");
  if (trimmed == QStringLiteral("封面链接")) return QStringLiteral("cover");
  if (trimmed == QStringLiteral("标题")) return QStringLiteral("title");
  return QString();
}

// The cells of a table row "| a | b \| c |": split at every "|" not preceded by a backslash.
QStringList tableCells(const QString& line) {
  // The lookbehind keeps an escaped "\|" inside its cell, and the escape is removed after the
  // split. Example: "| a | b \| c |" gives "a" and "b | c".
  static const QRegularExpression separator(QStringLiteral("(?<!\\\\)\\|"));
  // Drops the first and last characters, which are taken to be the row's outer pipes.
  QStringList cells = line.mid(1, line.size() - 2).split(separator);
  for (QString& cell : cells) cell = cell.trimmed().replace(QStringLiteral("\\|"), QStringLiteral("|"));
  return cells;
}

}  // namespace

std::optional<SkillResult> SkillResult::fromReply(const QString& reply) {
  // A reply without the prefix, with JSON that is unparsable or not an object, or without a
  // non-blank string "skill" is not a skill result.
  if (!reply.startsWith(kReplyPrefix)) return std::nullopt;
  // A parse failure becomes a null Json, which the object check below turns away.
  const Json decoded = parseJson(reply.mid(kReplyPrefix.size()).toStdString()).value_or(Json());
  if (!decoded.is_object()) return std::nullopt;
  const Json skill = decoded.value("skill", Json());
  if (!skill.is_string() || stringOf(skill).trimmed().isEmpty()) return std::nullopt;
  SkillResult result;
  result.skill = stringOf(skill).trimmed();

  const Json data = decoded.value("data", Json());
  const Json code = decoded.value("code", Json());
  // "code" may be a string or a number. A number is dumped as text, so 500 and "500" both give
  // "500", and any other type gives an empty string.
  const QString codeText = code.is_string() ? stringOf(code) : code.is_number() ? QString::fromStdString(code.dump()) : QString();
  // "msg" takes priority over "message" when both are present.
  const Json message = decoded.contains("msg") ? decoded["msg"] : decoded.value("message", Json());
  // This one answer (no data, code 500 and a fixed message) is replaced by a readable hint. The
  // function returns before any outputs are read, so such a result has no data, profile or
  // details.
  if (data.is_null() && codeText == QLatin1String("500") && message.is_string() && stringOf(message) == QStringLiteral("任务不存在")) {
    result.text = QStringLiteral("未找到这个任务。请先提交任务，再用返回的任务 ID 查询。");
    return result;
  }

  QStringList textParts;
  QStringList details;
  std::vector<std::pair<QString, QString>> labelled;
  std::vector<std::pair<QString, QString>> roles;  // the first value of each role field
  // This is a linear search, but roles never holds more than three entries because only the three
  // video roles are added, each at most once.
  const auto roleSet = [&roles](const QString& name) {
    return std::any_of(roles.begin(), roles.end(), [&name](const auto& role) { return role.first == name; });
  };
  const Json outputs = decoded.value("outputs", Json());
  if (outputs.is_array()) {
    for (const Json& output : outputs) {
      // Outputs that are not objects or lack a string label are skipped. So are values of any type
      // other than text and timestampedSegments, or of the wrong shape.
      if (!output.is_object() || !output.contains("label") || !output["label"].is_string()) continue;
      const QString label = stringOf(output["label"]);
      const QString type = output.contains("type") && output["type"].is_string() ? stringOf(output["type"]) : QString();
      const Json value = output.value("value", Json());
      if (type == QLatin1String("text") && value.is_string()) {
        QString shown = stringOf(value);
        // Only the diagnosis output whose text starts with the report title loses its footer, so
        // DiagnosisReport::parse never sees the footer.
        if (label == kDiagnosisLabel && shown.startsWith(kDiagnosisTitle)) shown = withoutSourceFooter(shown);
        const QString part = label + QLatin1Char('\n') + shown;
        textParts << part;
        labelled.emplace_back(label, shown);
        // Every text output goes into the shown text and into the labelled pairs. The three role
        // outputs stay out of details, and for each role only its first value is kept.
        const QString role = roleOf(output, label);
        if (role == QLatin1String("videoUrl") || role == QLatin1String("cover") || role == QLatin1String("title")) {
          if (!roleSet(role)) roles.emplace_back(role, shown);
        } else {
          details << part;
        }
      } else if (type == QLatin1String("timestampedSegments") && value.is_array()) {
        QStringList lines;
        for (const Json& segment : value) {
          if (!segment.is_object()) continue;
          const Json start = segment.value("start", Json());
          const Json end = segment.value("end", Json());
          const Json words = segment.value("text", Json());
          // A segment needs integer start and end times in milliseconds and a string text; any
          // other segment is skipped. If no segment is kept, the output adds nothing.
          if (!start.is_number_integer() || !end.is_number_integer() || !words.is_string()) continue;
          lines << segmentTime(start.get<qint64>()) + QStringLiteral(" – ") + segmentTime(end.get<qint64>()) +
                       QStringLiteral("  ") + stringOf(words);
        }
        if (lines.isEmpty()) continue;
        const QString joined = lines.join(QLatin1Char('\n'));
        textParts << label + QLatin1Char('\n') + joined;
        details << label + QLatin1Char('\n') + joined;
        labelled.emplace_back(label, joined);
      }
    }
  }

  // Only a found video URL role extends data. The role values overwrite same-named keys of a copy
  // of the data object, or of a new object when data is not an object. Otherwise data passes
  // through whenever the key exists, even when it is null.
  if (roleSet(QStringLiteral("videoUrl"))) {
    Json extended = data.is_object() ? data : Json::object();
    for (const auto& [name, value] : roles) extended[name.toStdString()] = value.toStdString();
    result.data = std::move(extended);
  } else if (decoded.contains("data")) {
    result.data = data;
  }
  // With no text outputs, text stays unset and skillAwareSearchText falls back to the raw content.
  if (!textParts.isEmpty()) result.text = textParts.join(QStringLiteral("\n\n"));
  // The profile sees every labelled pair, the role outputs included.
  result.profile = SkillProfile::parse(labelled);
  result.details = details.join(QStringLiteral("\n\n"));
  return result;
}

// A profile needs both a nickname label and an avatar label, each matched after trimming; the
// first match of each is used. If either is missing there is no profile.
std::optional<SkillProfile> SkillProfile::parse(const std::vector<std::pair<QString, QString>>& labelled) {
  static const QStringList nicknameLabels{QStringLiteral("昵称"), QStringLiteral("用户昵称"), QStringLiteral("账号昵称")};
  static const QStringList avatarLabels{QStringLiteral("头像"), QStringLiteral("头像链接"), QStringLiteral("头像地址"),
                                        QStringLiteral("头像URL")};
  const auto find = [&labelled](const QStringList& labels) {
    return std::find_if(labelled.begin(), labelled.end(),
                        [&labels](const auto& entry) { return labels.contains(entry.first.trimmed()); });
  };
  const auto nickname = find(nicknameLabels);
  const auto avatar = find(avatarLabels);
  if (nickname == labelled.end() || avatar == labelled.end()) return std::nullopt;
  SkillProfile profile;
  profile.nickname = nickname->second;
  const QUrl address(avatar->second.trimmed(), QUrl::StrictMode);
  // Only a plain https address is loaded: no other scheme, no credentials in it.
  if (address.isValid() && address.scheme() == QLatin1String("https") && !address.host().isEmpty() &&
      address.userInfo().isEmpty()) {
    // The trimmed text is kept rather than the QUrl's own form. A rejected address leaves avatar
    // unset, and the view then shows the initial instead.
    profile.avatar = avatar->second.trimmed();
  }
  for (const auto& entry : labelled) {
    // Pairs are compared by value, so any other pair with the same label and value as the nickname
    // or avatar pair is dropped as well.
    if (entry == *nickname || entry == *avatar) continue;
    profile.values.push_back(entry);
  }
  return profile;
}

// Both copyText and DiagnosisView depend on this order. The view shows the first three headings,
// reads the fourth by index, and the works heading is last.
const QStringList& DiagnosisReport::headings() {
  static const QStringList list{QStringLiteral("关键发现"), QStringLiteral("风险与样本说明"), QStringLiteral("优化建议"),
                                QStringLiteral("六维评分（得分/可评满分）"), kWorksHeading};
  return list;
}

std::optional<DiagnosisReport> DiagnosisReport::parse(const std::optional<QString>& text) {
  // The text must begin with the label line and then the title, exactly as fromReply joins them.
  // The diagnosis output must therefore be the first text output.
  if (!text || !text->startsWith(kDiagnosisLabel + QLatin1Char('\n') + kDiagnosisTitle)) return std::nullopt;
  QStringList lines = text->split(QLatin1Char('\n'));
  // Removes the label line. removeAll then drops only lines that are exactly empty, not lines that
  // hold just whitespace.
  lines.removeFirst();
  lines.removeAll(QString());
  if (lines.size() < 2 || !lines[1].startsWith(QStringLiteral("综合评分 "))) return std::nullopt;
  DiagnosisReport report;
  report.title = lines[0];
  // mid(5) drops the four-character score label and the space after it.
  report.score = lines[1].mid(5);
  // Lines before the first heading go to the lead. A heading line must match exactly, and a
  // repeated heading continues its first section.
  QStringList* current = &report.lead;
  for (qsizetype index = 2; index < lines.size(); ++index) {
    const QString& line = lines[index];
    if (headings().contains(line)) {
      auto found = std::find_if(report.sections.begin(), report.sections.end(),
                                [&line](const auto& section) { return section.first == line; });
      if (found == report.sections.end()) {
        report.sections.emplace_back(line, QStringList());
        found = std::prev(report.sections.end());
      }
      current = &found->second;
      continue;
    }
    current->append(line);
  }
  return report;
}

const QStringList* DiagnosisReport::section(const QString& heading) const {
  for (const auto& [name, lines] : sections) {
    if (name == heading) return &lines;
  }
  return nullptr;
}

QStringList DiagnosisReport::workLines() const {
  const QStringList* works = section(kWorksHeading);
  return works ? *works : QStringList();
}

int DiagnosisReport::workCount() const {
  const QStringList works = workLines();
  const auto rows = std::count_if(works.begin(), works.end(), [](const QString& line) { return line.startsWith(QLatin1Char('|')); });
  // Table rows are the lines that start with "|", minus the header and separator rows. Five such
  // lines give 3 works, and fewer than three give 0.
  return std::max(0, static_cast<int>(rows) - 2);
}

QString DiagnosisReport::copyText() const {
  // Matches a cell that is entirely a markdown link to an https address. Capture 1 is the link
  // text and capture 2 is the address.
  static const QRegularExpression link(QStringLiteral("^\\[(.*)\\]\\((https://[^\\s]+)\\)$"));
  QStringList out{title, QStringLiteral("综合评分 ") + score};
  out << lead;
  for (const QString& heading : headings()) {
    const QStringList* lines = section(heading);
    if (!lines || lines->isEmpty()) continue;
    out << QLatin1Char('\n') + heading;
    // Other sections, and a works section with no rows past the header and separator, are copied
    // line for line.
    if (heading != kWorksHeading || workCount() <= 0) {
      out << *lines;
      continue;
    }
    // The section's first line is taken as the header row. The loop below starts at index 2 to
    // skip that row and the separator.
    const QStringList header = tableCells(lines->first());
    const qsizetype workColumn = header.indexOf(QStringLiteral("作品"));
    // The header and separator rows give way to each work's own labels.
    for (qsizetype index = 2; index < lines->size(); ++index) {
      const QString& line = (*lines)[index];
      const QStringList cells = line.startsWith(QLatin1Char('|')) && line.endsWith(QLatin1Char('|')) && line.size() >= 2
                                    ? tableCells(line)
                                    : QStringList();
      // Non-table lines, rows whose cell count differs from the header's, and all rows under a
      // header without a "作品" column are copied unchanged.
      if (cells.isEmpty() || cells.size() != header.size() || workColumn < 0) {
        out << line;
        continue;
      }
      const QRegularExpressionMatch matched = link.match(cells[workColumn]);
      // The entry number is index - 1, so the first row after the separator is "1.". A non-table
      // line in between still shifts the numbers of later rows.
      out << QString::number(index - 1) + QStringLiteral(". ") + (matched.hasMatch() ? matched.captured(1) : cells[workColumn]);
      QStringList others;
      for (qsizetype cell = 0; cell < cells.size(); ++cell) {
        // Example: for a row whose 作品 cell is "[A](address)" and whose 点赞 cell is 10, the output
        // is "1. A", then "点赞 10", then the address on its own line.
        if (cell != workColumn) others << header[cell] + QLatin1Char(' ') + cells[cell];
      }
      if (!others.isEmpty()) out << others.join(QStringLiteral(" · "));
      if (matched.hasMatch()) out << matched.captured(2);
    }
  }
  return out.join(QLatin1Char('\n'));
}

QString skillAwareSearchText(const QString& content) {
  // Testing the prefix first skips a JSON parse for ordinary messages. A failed parse, or a result
  // without text, falls back to the content.
  if (!content.startsWith(kReplyPrefix)) return content;
  const std::optional<SkillResult> result = SkillResult::fromReply(content);
  return result && result->text ? *result->text : content;
}

}  // namespace halvex
