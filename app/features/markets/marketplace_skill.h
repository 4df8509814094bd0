#pragma once

// MarketplaceSkill: one official skill of the service's catalogue, decoded strictly: an entry of
// the wrong shape fails the whole catalogue load, so the page never shows half a skill.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex {

struct MarketplaceSkill {
  QString id;
  QString name;
  QString category;  // as sent; compared trimmed
  QString description;
  QString instructions;
  QString version;
  QStringList platforms;
  QString feeMode;  // "free", "per_call", or a fee per billing unit
  Json fee;         // a JSON number, kept as written so 2.0 stays "2.0"
  QString icon;     // a "data:image/" URI, or anything else meaning no image
  bool executable = false;
  std::optional<qint64> usageCount;
  std::optional<qint64> downloadCount;
  std::optional<QDateTime> publishedAt;
  std::optional<QString> execution;

  // Lower-cased name and description, made once at decoding: a filter keystroke over thousands
  // of entries compares, it does not convert.
  QString searchName;
  QString searchDescription;
  QString trimmedCategory;

  // Throws ResponseFormatError for an element of the wrong shape.
  static MarketplaceSkill fromJson(const Json& element);

  // "免费", fee + " 算力 / 次" or fee + " 算力 / 计费单位".
  QString feeLabel() const;
  // The form the composer references the skill in: id, name, description, feeMode, fee and,
  // only when the entry has one, execution.
  Json composerReference() const;
  // The publication instant in ms since the epoch, −1 without one (the "最新" order).
  qint64 publishedMillis() const;
};

// The catalogue answer's data, decoded in order; throws for anything but an array of entries.
std::vector<MarketplaceSkill> decodeSkillCatalogue(const Json& data);

}  // namespace halvex
