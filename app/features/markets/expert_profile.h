#pragma once

// ExpertProfile: an assistant persona of the service's expert catalogue, built from one JSON map.
// A missing or ill-typed id, profile or uses fails the construction; reading a profile value that
// is present but not text fails that read. Immutable once built.

#include <QString>
#include <QStringList>
#include <vector>

#include "app/core/api/json.h"

namespace halvex {

class ExpertProfile {
 public:
  // Throws ResponseFormatError.
  explicit ExpertProfile(const Json& map);

  const QString& id() const { return id_; }
  const QString& createdAt() const { return createdAt_; }
  qint64 uses() const { return uses_; }
  bool created() const { return created_; }
  bool purchased() const { return purchased_; }
  const Json& profile() const { return profile_; }

  // The profile's text for KEY, empty when absent or null; throws for any other type.
  QString field(const char* key) const;
  QString name() const { return field("name"); }
  QString avatar() const { return field("avatar"); }
  // field("tags") split at "、", "," and "，", trimmed, empty pieces dropped.
  QStringList tags() const;
  // The sample requests of "examples", one a line, trimmed, empty lines dropped.
  QStringList examples() const;

  // What the composer stores of an expert: {id, profile: {name, avatar}}.
  Json composerForm() const;

 private:
  QString id_;
  QString createdAt_;
  qint64 uses_ = 0;
  bool created_ = false;
  bool purchased_ = false;
  Json profile_;
};

// An expert catalogue answer: a list whose map entries become profiles (other entries are
// skipped); throws for anything but a list or for an entry that fails to build.
std::vector<ExpertProfile> decodeExpertCatalogue(const Json& data);

}  // namespace halvex
