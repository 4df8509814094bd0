#pragma once

// The rules of the scheduled-task editor, apart from its widgets: the working spec and its
// defaults, the label tables of the chat models and the executable skills, the repeat rule, the
// "/" skill reference and its suggestions, and the checks of "确定".

#include <QDate>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/api/json.h"

namespace halvex::scheduled_tasks {

// Ordered id → label pairs.
using LabelTable = std::vector<std::pair<QString, QString>>;
bool hasKey(const LabelTable& table, const QString& key);
QString labelOf(const LabelTable& table, const QString& key);  // empty when absent

// `repeat` "daily", `time` "09:00", `weekday` 1 and `push` false, then every entry of START.
Json workingSpec(const Json& start);
// The entries whose `modality` is "chat" or absent: `id` → `display_name` (or the id).
LabelTable chatModels(const std::vector<Json>& catalog);
// "" → "使用模型", then every executable skill: `id` → name, with its fee for a per-call skill.
LabelTable skillLabels(const std::vector<Json>& skills);

// Choosing VALUE in "重复": the start day and the interval get their defaults where missing.
void applyRepeat(Json& spec, const QString& value, const QDate& today);
// The whole number TEXT spells, none otherwise ("" and "1.5" included).
std::optional<qint64> wholeNumber(const QString& text);

// The text and caret after an edit of the prompt.
struct PromptEdit {
  QString text;
  int caret = 0;
};
// "引用技能": "/" (or " /" after a character that is no white space) in place of the selection.
PromptEdit referenceSkill(const QString& text, int selectionStart, int selectionEnd);

// The "/" query before the caret, when the selection is a caret and the text before it asks one.
struct SkillQuery {
  int slash = 0;  // where the "/" stands
  QString query;
};
std::optional<SkillQuery> skillQuery(const QString& text, int selectionStart, int selectionEnd);
// The skill rows offered for QUERY: executable ones, in order, whose words contain it.
std::vector<Json> skillCandidates(const std::vector<Json>& skills, const LabelTable& labels, const QString& query);
// Choosing a suggestion: the text from the "/" up to the caret goes, the caret stands at the "/".
PromptEdit removeSkillQuery(const QString& text, const SkillQuery& query, int caret);

inline const char* kIncompleteTask = "请补齐名称、内容、执行时间并选择可用的模型或技能";
// The spec "确定" returns, or none when a check fails (the editor then shows kIncompleteTask).
std::optional<Json> finishedSpec(const Json& spec, const QString& title, const QString& prompt, const QString& model,
                                 const QString& skill, const LabelTable& models, const LabelTable& skills);

}  // namespace halvex::scheduled_tasks
