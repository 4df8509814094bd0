#pragma once

// The skills that live on this computer: one folder per skill in the library folder, named by the
// skill's slug, holding a SKILL.md whose front matter names and describes the skill and whose body
// holds its instructions. The library reads, validates, lists and installs them; it keeps nothing
// in memory, so every call sees the disk as it is. Nothing here talks to the service.
//
// Paths never leave the library: names are slugs, and the skill's folder and file are reached from
// the opened library folder without following links.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <vector>

#include "app/core/api/json.h"

namespace halvex::skills {

struct SkillEntry {
  QString name;         // the front matter's name (a slug)
  QString description;  // exactly as written, not trimmed
  Json toJson() const;
};

class SkillLibrary {
 public:
  static constexpr qint64 kMaxFileBytes = 48000;
  // Characters are UTF-16 code units (QString::size()).
  static constexpr qsizetype kMaxCharacters = 12000;
  static constexpr int kMaxRoutingSkills = 64;
  static constexpr qsizetype kMaxRoutingLine = 512;

  explicit SkillLibrary(QString folder) : folder_(std::move(folder)) {}
  // The library in the application's data folder (LOCALAPPDATA/Halvex/Skills); not made until
  // the first install.
  static SkillLibrary local();

  const QString& folder() const { return folder_; }

  // Every valid skill in the file system's listing order; empty without a library folder.
  // Folders that are no slug, or whose SKILL.md is missing or invalid, are skipped.
  QCoro::Task<std::vector<SkillEntry>> catalog() const;
  // The catalogue entry of a SKILL.md text; throws FormatFailure.
  static SkillEntry parse(const QString& text);
  // VALUE itself when it is a valid slug; throws FormatFailure.
  static QString slug(const Json& value);
  static QString slug(const QString& value);
  // The whole validated SKILL.md of the skill in folder NAME.
  QCoro::Task<QString> read(QString name) const;
  // Installs TEXT as a new skill folder: "已安装 " and the name. Never touches an existing skill.
  QCoro::Task<QString> install(QString text) const;
  // One line per skill (at most 64): name, " · ", description, cut to 512 characters; empty when
  // the folder cannot be read.
  QCoro::Task<QStringList> routingDescriptions() const;

 private:
  QString readNow(const QString& name) const;
  std::vector<SkillEntry> catalogNow() const;

  QString folder_;
};

}  // namespace halvex::skills
