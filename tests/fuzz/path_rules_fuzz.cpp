// The project path rules on arbitrary text: no input crashes them, a path that may be read without
// asking may also be listed without asking, and every segment of it passes the folder rule the
// file walks apply.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "app/features/projects/path_rules.h"

using namespace halvex::projects;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QStringList segments = projectPathSegments(path);
  require(!segments.isEmpty());
  for (const QString& segment : segments) {
    isRefusedSegment(segment);
    isReadableFolderName(segment);
    isReadableFileName(segment);
  }
  const bool readable = canReadWithoutApproval(QStringLiteral("read_file"), path);
  const bool listable = canReadWithoutApproval(QStringLiteral("list_files"), path);
  require(canReadWithoutApproval(QStringLiteral("search_project"), path) == listable);
  require(!canReadWithoutApproval(QStringLiteral("write_file"), path));
  if (readable) {
    require(listable);
    require(isReadableFileName(segments.last()));
  }
  if (listable && path != QLatin1String(".")) {
    for (const QString& segment : segments) require(isReadableFolderName(segment));
  }
  return 0;
}
