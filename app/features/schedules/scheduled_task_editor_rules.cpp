/*
 * Pure rules behind the scheduled-task editor, kept apart from its widgets. They build the working
 * spec from defaults plus a starting record, and turn the model catalog and the skill list into
 * ordered id → label tables. They also handle the "/" skill reference in the prompt: skillQuery
 * finds the query before the caret, skillCandidates filters skill rows by it, and removeSkillQuery
 * or referenceSkill return the new text and caret. finishedSpec checks the entered fields against
 * the same two label tables before it returns the spec to save.
 */
#include "app/features/schedules/scheduled_task_editor_rules.h"

#include <QRegularExpression>

#include "app/core/api/json_members.h"
#include "app/features/schedules/scheduled_task_records.h"

namespace halvex::scheduled_tasks {

// Linear scan of the ordered pairs; a key listed twice is still just present.
bool hasKey(const LabelTable& table, const QString& key) {
  for (const auto& [id, label] : table) {
    if (id == key) return true;
  }
  return false;
}

// Returns the label of the first pair whose id matches, so an earlier duplicate hides a later one.
QString labelOf(const LabelTable& table, const QString& key) {
  for (const auto& [id, label] : table) {
    if (id == key) return label;
  }
  return {};
}

Json workingSpec(const Json& start) {
  Json spec{{"repeat", "daily"}, {"time", "09:00"}, {"weekday", 1}, {"push", false}};
  if (start.is_object()) {
    // Entries of START replace the defaults key by key. For example, {"repeat":"weekly"} yields
    // weekly with time "09:00", weekday 1 and push false. A START that is not a JSON object is
    // ignored.
    for (const auto& [key, value] : start.items()) spec[key] = value;
  }
  return spec;
}

LabelTable chatModels(const std::vector<Json>& catalog) {
  LabelTable table;
  for (const Json& entry : catalog) {
    if (!entry.is_object()) continue;
    const auto modality = jsonText(entry, "modality");
    // An entry with no modality member counts as chat. One whose modality is present but is not
    // the text "chat" is skipped.
    if (entry.contains("modality") && modality != QStringLiteral("chat")) continue;
    const auto id = jsonText(entry, "id");
    if (!id || id->isEmpty()) continue;
    // The label falls back to the id when display_name is missing.
    table.emplace_back(*id, jsonText(entry, "display_name").value_or(*id));
  }
  return table;
}

LabelTable skillLabels(const std::vector<Json>& skills) {
  // The empty key comes first so that "no skill" is always a valid choice; finishedSpec turns it
  // into a JSON null.
  LabelTable table{{QString(), QStringLiteral("使用模型")}};
  for (const Json& row : skills) {
    // Only the JSON value true counts, so "true" as text or the number 1 leaves a skill out.
    if (!row.is_object() || !row.contains("executable") || row["executable"] != true) continue;
    const auto id = jsonText(row, "id");
    if (!id || id->isEmpty()) continue;
    QString label = jsonTextOrEmpty(row, "name");
    // A per-call skill gets its fee appended to the name; a missing fee leaves the number blank
    // inside the suffix.
    if (jsonText(row, "feeMode") == QStringLiteral("per_call")) {
      label += QStringLiteral("（") + jsonScalarText(row, "fee").value_or(QString()) + QStringLiteral(" 算力/次）");
    }
    table.emplace_back(*id, label);
  }
  return table;
}

void applyRepeat(Json& spec, const QString& value, const QDate& today) {
  spec["repeat"] = value.toStdString();
  const bool counts = value == QLatin1String("interval") || value == QLatin1String("biweekly") ||
                      value == QLatin1String("monthly") || value == QLatin1String("yearly");
  // Repeats that count from a start day get today's date, but only when no date is set yet, so an
  // edited record keeps its own. "once" gets no default date here, which is why finishedSpec
  // refuses it until a date is chosen.
  if (counts && (!spec.contains("date") || spec["date"].is_null())) spec["date"] = date(today).toStdString();
  if (value == QLatin1String("interval") && (!spec.contains("intervalMinutes") || spec["intervalMinutes"].is_null())) {
    // A new interval task starts at 60 minutes; an existing value is kept.
    spec["intervalMinutes"] = 60;
  }
}

std::optional<qint64> wholeNumber(const QString& text) {
  // Anchored pattern: " 12", "1.5", "1e3" and "" all fail before any conversion is tried.
  static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
  if (!digits.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  // toLongLong fails on overflow, so a digit string too long for qint64 still yields none.
  const qint64 value = text.toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

PromptEdit referenceSkill(const QString& text, int selectionStart, int selectionEnd) {
  int start = selectionStart;
  int end = selectionEnd;
  // An out-of-range selection collapses to a caret at the end of the text.
  if (start < 0 || end < 0 || start > text.size() || end > text.size()) start = end = int(text.size());
  if (start > end) std::swap(start, end);
  // Example: text "abc" with caret 3 follows 'c', so " /" is inserted, giving "abc /" with the
  // caret at 5. At position 0 or after a space, only "/" is inserted.
  const bool afterSpace = start == 0 || text.at(start - 1).isSpace();
  const QString inserted = afterSpace ? QStringLiteral("/") : QStringLiteral(" /");
  return {text.left(start) + inserted + text.mid(end), start + int(inserted.size())};
}

std::optional<SkillQuery> skillQuery(const QString& text, int selectionStart, int selectionEnd) {
  // Suggestions are offered only for a bare caret, never for a selection.
  if (selectionStart != selectionEnd || selectionStart < 0 || selectionStart > text.size()) return std::nullopt;
  // The "/" must start the text, or follow white space, a character in the listed CJK range or one
  // of the listed punctuation marks. The query runs to the caret and contains neither space nor
  // "/".
  static const QRegularExpression pattern(QStringLiteral("(^|\\s|[\\x{3400}-\\x{9fff}，。；：])/([^\\s/]*)$"));
  const QRegularExpressionMatch match = pattern.match(text.left(selectionStart));
  if (!match.hasMatch()) return std::nullopt;
  // The "/" sits just before capture 2. For "hi /we" with the caret at 6, the query "we" starts at
  // 4, so slash is 3.
  return SkillQuery{int(match.capturedStart(2)) - 1, match.captured(2)};
}

std::vector<Json> skillCandidates(const std::vector<Json>& skills, const LabelTable& labels, const QString& query) {
  std::vector<Json> found;
  const QString wanted = query.toLower();
  for (const Json& row : skills) {
    const QString id = jsonTextOrEmpty(row, "id");
    // Only rows present in the label table are offered, which with skillLabels means executable
    // skills.
    if (id.isEmpty() || !hasKey(labels, id)) continue;
    const QString words = (jsonTextOrEmpty(row, "name") + QLatin1Char(' ') + id + QLatin1Char(' ') +
                           jsonTextOrEmpty(row, "description"))
                              .toLower();
    // The match is case-insensitive over name, id and description, and an empty query matches
    // every listed row.
    if (words.contains(wanted)) found.push_back(row);
  }
  return found;
}

PromptEdit removeSkillQuery(const QString& text, const SkillQuery& query, int caret) {
  // Example: "hi /we rest" with slash 3 and caret 6 becomes "hi  rest" with the caret at 3.
  return {text.left(query.slash) + text.mid(caret), query.slash};
}

std::optional<Json> finishedSpec(const Json& spec, const QString& title, const QString& prompt, const QString& model,
                                 const QString& skill, const LabelTable& models, const LabelTable& skills) {
  const QString name = title.trimmed();
  const QString content = prompt.trimmed();
  // A one-off task needs an explicit date, since applyRepeat gives "once" none.
  const bool onceWithoutDate = specText(spec, "repeat") == QLatin1String("once") &&
                               (!spec.contains("date") || spec["date"].is_null());
  // An empty skill passes only because skillLabels puts the empty key in the table.
  if (name.isEmpty() || content.isEmpty() || !hasKey(models, model) || !hasKey(skills, skill) || onceWithoutDate) {
    return std::nullopt;
  }
  Json finished = spec;
  finished["title"] = name.toStdString();
  finished["prompt"] = content.toStdString();
  finished["model"] = model.toStdString();
  // The empty skill choice is stored as null, not as "".
  finished["skill"] = skill.isEmpty() ? Json(nullptr) : Json(skill.toStdString());
  return finished;
}

}  // namespace halvex::scheduled_tasks
