#include "app/core/media/draft_file.h"

namespace halvex {

Json DraftFile::toJson() const {
  return Json{{"name", name.toStdString()}, {"bytes", bytes.toBase64().toStdString()}};
}

DraftFiles noDraftFiles() {
  static const DraftFiles empty = std::make_shared<const std::vector<DraftFile>>();
  return empty;
}

}  // namespace halvex
