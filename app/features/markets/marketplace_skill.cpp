/*
 * Decodes the service's skill catalogue from JSON into MarketplaceSkill values and formats a skill
 * for labels and for the composer. A required text, the platform list or the fee that is missing
 * or mistyped throws ResponseFormatError. Optional fields fall back to empty or nullopt instead.
 * One bad entry therefore aborts decodeSkillCatalogue as a whole, and fromJson also prepares the
 * lower-cased and trimmed search copies.
 */
#include "app/features/markets/marketplace_skill.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/api/api_failure.h"

namespace halvex {

namespace {

// A missing field, a null or any non-string value throws. The message names the field.
QString requiredText(const Json& element, const char* name) {
  const auto found = element.find(name);
  if (found == element.end() || !found->is_string()) {
    throw ResponseFormatError(std::string("a catalogue skill needs the text ") + name);
  }
  return QString::fromStdString(found->get<std::string>());
}

// Null counts as absent. Any other non-string type throws.
std::optional<QString> optionalText(const Json& element, const char* name) {
  const auto found = element.find(name);
  if (found == element.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw ResponseFormatError(std::string("a catalogue skill's ") + name + " must be text");
  return QString::fromStdString(found->get<std::string>());
}

// The integer part of a number, towards zero, held in range.
std::optional<qint64> optionalCount(const Json& element, const char* name) {
  const auto found = element.find(name);
  if (found == element.end() || found->is_null()) return std::nullopt;
  if (!found->is_number()) throw ResponseFormatError(std::string("a catalogue skill's ") + name + " must be a number");
  // Signed JSON integers are returned exactly. Unsigned integers and floating values take the
  // double path below.
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<qint64>();
  // The value is truncated towards zero. For example, 3.7 gives 3 and −2.5 gives −2.
  const double value = std::trunc(found->get<double>());
  // The limit sits just below qint64's maximum of about 9.22e18, so the cast never overflows. For
  // example, 1e20 becomes 9.2e18.
  constexpr double kLimit = 9.2e18;
  return qint64(std::clamp(value, -kLimit, kLimit));
}

std::optional<QDateTime> publicationTime(const Json& element) {
  const auto found = element.find("published_at");
  if (found == element.end() || found->is_null()) return std::nullopt;
  // A non-string value is parsed from its JSON text, such as a number's digits. When that fails to
  // parse, the result is nullopt.
  const QString text = found->is_string() ? QString::fromStdString(found->get<std::string>())
                                          : QString::fromStdString(found->dump());
  // Parsing tries ISO with milliseconds first, then plain ISO. An unparseable time becomes nullopt
  // rather than throwing, unlike the fields above.
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  return time;
}

}  // namespace

MarketplaceSkill MarketplaceSkill::fromJson(const Json& element) {
  if (!element.is_object()) throw ResponseFormatError("a catalogue skill must be an object");
  MarketplaceSkill skill;
  skill.id = requiredText(element, "id");
  skill.name = requiredText(element, "name");
  skill.category = requiredText(element, "category");
  skill.description = requiredText(element, "description");
  skill.instructions = requiredText(element, "instructions");
  skill.version = requiredText(element, "version");
  const auto platforms = element.find("platforms");
  if (platforms == element.end() || !platforms->is_array()) throw ResponseFormatError("platforms must be a list");
  for (const Json& platform : *platforms) {
    // A platform the client cannot name is a malformed entry, not one to show as blank.
    if (!platform.is_string()) throw ResponseFormatError("a platform must be text");
    skill.platforms.push_back(QString::fromStdString(platform.get<std::string>()));
  }
  skill.feeMode = requiredText(element, "feeMode");
  const auto fee = element.find("fee");
  if (fee == element.end() || !fee->is_number()) throw ResponseFormatError("a catalogue skill's fee must be a number");
  // The fee is kept as the JSON number itself, so feeLabel and composerReference write it back as
  // it was sent.
  skill.fee = *fee;
  skill.icon = optionalText(element, "icon").value_or(QString());
  const auto executable = element.find("executable");
  // Anything but a boolean true, including an absent field, decodes as false.
  skill.executable = executable != element.end() && executable->is_boolean() && executable->get<bool>();
  skill.usageCount = optionalCount(element, "usageCount");
  skill.downloadCount = optionalCount(element, "downloadCount");
  skill.publishedAt = publicationTime(element);
  skill.execution = optionalText(element, "execution");
  // The search copies are made once here, so a filter keystroke only compares strings.
  skill.searchName = skill.name.toLower();
  skill.searchDescription = skill.description.toLower();
  skill.trimmedCategory = skill.category.trimmed();
  return skill;
}

QString MarketplaceSkill::feeLabel() const {
  // Only "free" gives the label without an amount.
  if (feeMode == QLatin1String("free")) return QStringLiteral("免费");
  const QString amount = QString::fromStdString(fee.dump());
  // For example, feeMode "per_call" with fee 3 gives "3 算力 / 次". Any other mode falls through to
  // the per-unit label.
  if (feeMode == QLatin1String("per_call")) return amount + QStringLiteral(" 算力 / 次");
  return amount + QStringLiteral(" 算力 / 计费单位");
}

Json MarketplaceSkill::composerReference() const {
  Json reference = Json::object();
  reference["id"] = id.toStdString();
  reference["name"] = name.toStdString();
  reference["description"] = description.toStdString();
  reference["feeMode"] = feeMode.toStdString();
  reference["fee"] = fee;
  // The execution key is written only when the entry has one.
  if (execution) reference["execution"] = execution->toStdString();
  return reference;
}

// Returns −1 when there is no publication time, so an order by this value puts undated entries
// before any time after the epoch.
qint64 MarketplaceSkill::publishedMillis() const { return publishedAt ? publishedAt->toMSecsSinceEpoch() : -1; }

std::vector<MarketplaceSkill> decodeSkillCatalogue(const Json& data) {
  if (!data.is_array()) throw ResponseFormatError("the skill catalogue must be a list");
  std::vector<MarketplaceSkill> skills;
  // Space is reserved for every element, but the first failing element throws and discards the
  // whole vector.
  skills.reserve(data.size());
  for (const Json& element : data) skills.push_back(MarketplaceSkill::fromJson(element));
  return skills;
}

}  // namespace halvex
