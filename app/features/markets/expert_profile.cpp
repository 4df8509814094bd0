/*
 * Builds an ExpertProfile from one catalogue entry, checking id, uses and profile at construction
 * and the profile's texts only when read, and turns a catalogue answer into a list of them. tags
 * and examples split profile texts into pieces, and composerForm copies the id, name and avatar
 * out for the composer.
 */
#include "app/features/markets/expert_profile.h"

#include <QRegularExpression>

#include "app/core/api/api_failure.h"

namespace halvex {

ExpertProfile::ExpertProfile(const Json& map) {
  if (!map.is_object()) throw ResponseFormatError("an expert must be a map");
  const auto id = map.find("id");
  // The id must be a JSON string; numeric ids are rejected.
  if (id == map.end() || !id->is_string()) throw ResponseFormatError("an expert needs a text id");
  id_ = QString::fromStdString(id->get<std::string>());
  const auto createdAt = map.find("created_at");
  if (createdAt != map.end() && !createdAt->is_null()) {
    // A text timestamp is kept as is; any other non-null type is stored as its JSON dump, so the
    // newest-first sort compares text either way.
    createdAt_ = createdAt->is_string() ? QString::fromStdString(createdAt->get<std::string>())
                                        : QString::fromStdString(createdAt->dump());
  }
  const auto uses = map.find("uses");
  if (uses != map.end() && !uses->is_null()) {
    if (!uses->is_number_integer()) throw ResponseFormatError("an expert's uses must be an integer");
    // Unsigned values above INT64_MAX do not fit qint64, so they fail instead of wrapping.
    if (uses->is_number_unsigned() && uses->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
      throw ResponseFormatError("an expert's uses is out of range");
    }
    uses_ = uses->get<qint64>();
  }
  // A flag counts only when present and a boolean true; missing, null or non-boolean values read
  // as false.
  const auto flag = [&map](const char* name) {
    const auto found = map.find(name);
    return found != map.end() && found->is_boolean() && found->get<bool>();
  };
  created_ = flag("created");
  purchased_ = flag("purchased");
  const auto profile = map.find("profile");
  if (profile == map.end() || !profile->is_object()) throw ResponseFormatError("an expert needs a profile map");
  profile_ = *profile;
}

QString ExpertProfile::field(const char* key) const {
  const auto found = profile_.find(key);
  if (found == profile_.end() || found->is_null()) return {};
  // A present, non-null, non-string value throws at read time; checkReadableProfile relies on
  // this.
  if (!found->is_string()) throw ResponseFormatError(std::string("an expert's ") + key + " must be text");
  return QString::fromStdString(found->get<std::string>());
}

QStringList ExpertProfile::tags() const {
  // Example: "a、 b,,c" yields [a, b, c]; the empty piece between the two commas is dropped.
  static const QRegularExpression separators(QStringLiteral("[、,，]"));
  QStringList tags;
  for (const QString& piece : field("tags").split(separators)) {
    const QString trimmed = piece.trimmed();
    if (!trimmed.isEmpty()) tags.push_back(trimmed);
  }
  return tags;
}

QStringList ExpertProfile::examples() const {
  QStringList lines;
  for (const QString& line : field("examples").split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) lines.push_back(trimmed);
  }
  return lines;
}

Json ExpertProfile::composerForm() const {
  return Json{{"id", id_.toStdString()},
              {"profile", Json{{"name", name().toStdString()}, {"avatar", avatar().toStdString()}}}};
}

std::vector<ExpertProfile> decodeExpertCatalogue(const Json& data) {
  if (!data.is_array()) throw ResponseFormatError("an expert catalogue must be a list");
  std::vector<ExpertProfile> experts;
  for (const Json& entry : data) {
    // Non-map entries are skipped, but a map that fails construction throws and fails the whole
    // catalogue.
    if (entry.is_object()) experts.emplace_back(entry);
  }
  return experts;
}

}  // namespace halvex
