#pragma once

// The nine file tools: their names and the Chinese labels that the step trace and the
// confirmations show.

#include <QString>
#include <optional>

namespace halvex::projects {

struct FileToolName {
  const char* name;
  const char* label;
};

inline constexpr FileToolName kFileTools[] = {
    {"list_files", "列出目录"},       {"read_file", "读取文件"},
    {"search_project", "搜索代码"},   {"read_project_batch", "并行读取项目"},
    {"create_directory", "创建目录"}, {"create_file", "创建文件"},
    {"edit_file", "编辑文件"},        {"edit_file_batch", "批量编辑文件"},
    {"screenshot", "截取主屏幕"},
};

// The label of a file tool, or none for another name.
std::optional<QString> fileToolLabel(const QString& name);

}  // namespace halvex::projects
