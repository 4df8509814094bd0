#pragma once

// The rules for one segment of a relative project path, and the test that decides which reading
// steps need no confirmation. Pure text rules: where the segments lead is checked by
// ProjectFiles::resolve.

#include <QString>
#include <QStringList>

namespace halvex::projects {

// True when SEGMENT may not appear in a project path: empty, ending in a dot or a blank, ".git",
// characters that are not allowed in file names on Windows, a Windows device name, or a name
// that a compatibility normalisation (NFKC) would turn into path syntax or into one of those
// names (fullwidth dots and slashes, "．git", "ｎｕｌ").
bool isRefusedSegment(const QString& segment);

// PATH with "\" taken as "/", split at "/" (empty segments kept, so the rules see them).
QStringList projectPathSegments(const QString& path);

// Whether a reading step of ACTION on PATH runs without asking the user.
bool canReadWithoutApproval(const QString& action, const QString& path);

// The part of canReadWithoutApproval that looks at the last segment alone, for walks that have
// already checked the folders above: NAME is a folder (list) or a file (read) name, lower case
// not required.
bool isReadableFolderName(const QString& name);
bool isReadableFileName(const QString& name);

}  // namespace halvex::projects
