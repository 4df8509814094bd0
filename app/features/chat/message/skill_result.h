#pragma once

// The raw reply of a skill's service interface ("技能接口返回：" and its JSON) read as what the
// message shows instead: the skill's name, readable text from its outputs, the fields of a video
// result, an account profile, and the Douyin account diagnosis report with its sections.

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/api/json.h"

namespace halvex {

struct SkillProfile {
  QString nickname;
  std::optional<QString> avatar;  // an https address
  std::vector<std::pair<QString, QString>> values;

  static std::optional<SkillProfile> parse(const std::vector<std::pair<QString, QString>>& labelled);
  bool operator==(const SkillProfile&) const = default;
};

struct DiagnosisReport {
  QString title;
  QString score;
  QStringList lead;
  std::vector<std::pair<QString, QStringList>> sections;  // in the order the headings first appear

  static std::optional<DiagnosisReport> parse(const std::optional<QString>& text);
  // The five headings, in the order the copy text lists them.
  static const QStringList& headings();

  const QStringList* section(const QString& heading) const;
  QStringList workLines() const;
  int workCount() const;
  QString copyText() const;
};

struct SkillResult {
  QString skill;
  std::optional<Json> data;
  std::optional<QString> text;
  std::optional<SkillProfile> profile;
  QString details;

  static std::optional<SkillResult> fromReply(const QString& reply);
  std::optional<DiagnosisReport> diagnosis() const { return DiagnosisReport::parse(text); }
};

// The text the in-conversation search matches for a message's content: a skill reply's text
// when it has one, else the content itself.
QString skillAwareSearchText(const QString& content);

}  // namespace halvex
