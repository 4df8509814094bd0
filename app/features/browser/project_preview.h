#pragma once

// Which project files the sidebar browser previews and how: an HTML file as a web page, a text
// or source file as read-only text (with the code view's language when it has one), and reading
// such a text: at most 1 MiB of strict UTF-8 without a zero byte.

#include <QString>
#include <optional>

namespace halvex::browser {

enum class ProjectPreviewType { Html, Source };

// The preview type for a file NAME (no folders), or none when it is not previewed.
std::optional<ProjectPreviewType> previewTypeForName(const QString& name);
// The same for the last segment of PATH.
std::optional<ProjectPreviewType> previewTypeForFile(const QString& path);

// The code view's language for a file NAME, or none (shown as plain text).
std::optional<QString> sourceLanguageForName(const QString& name);

inline constexpr qint64 kSourcePreviewLimit = 1048576;
// The text of the file at PATH; throws FormatFailure with "文件超过 1 MB，请使用「打开方式」查看"
// or "此文件无法作为 UTF-8 文本预览", or LocalFailure when it cannot be opened. Reads at most
// one byte past the limit.
QString readSource(const QString& path);

}  // namespace halvex::browser
