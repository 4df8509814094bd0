/*
 * Finds a tool's label by a linear, case-sensitive scan of kFileTools, answering none for any name
 * not listed.
 */
#include "app/features/projects/file_tool_vocabulary.h"

namespace halvex::projects {

std::optional<QString> fileToolLabel(const QString& name) {
  for (const FileToolName& tool : kFileTools) {
    if (name == QLatin1String(tool.name)) return QString::fromUtf8(tool.label);
  }
  return std::nullopt;
}

}  // namespace halvex::projects
