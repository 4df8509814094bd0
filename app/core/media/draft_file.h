#pragma once

// DraftFile: a file held in memory on its way to the service — an attachment of a message, a
// reference image, a material upload. Lists of them are shared and never changed in place.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex {

struct DraftFile {
  QString name;
  QByteArray bytes;

  Json toJson() const;  // {name, bytes in standard base64}
};

// Shared so that "the same attachment list" can be told from an equal one.
using DraftFiles = std::shared_ptr<const std::vector<DraftFile>>;
DraftFiles noDraftFiles();  // the one empty list that texts without attachments share

// The video MIME type under which an attachment is played, or none when it is no playable video.
std::optional<QString> chatVideoType(const QString& name, const std::optional<QString>& mediaType = {});

}  // namespace halvex
