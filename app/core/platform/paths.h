#pragma once

// Paths on this platform: the known folders, joining, the separator and case rule, and the
// containment checks every area uses. Nothing else compares paths as plain text or spells a
// separator.

#include <QString>

namespace halvex::paths {

enum class CaseRule { Sensitive, Insensitive };

// Case-insensitive on Windows, case-sensitive elsewhere.
CaseRule caseRule();
Qt::CaseSensitivity caseSensitivity();
// The native separator ('\\' on Windows, '/' elsewhere).
QChar separator();

// Known folders. An environment variable that is set wins, so tests can point each at a
// temporary folder.
QString localAppData();   // LOCALAPPDATA, else the XDG data folder (~/.local/share)
QString userProfile();    // USERPROFILE, else HOME
QString userCache();      // the XDG cache folder (~/.cache); private per-user scratch space
QString appSupport();     // the per-user application support folder of Halvex
QString runtimeFolder();  // XDG_RUNTIME_DIR when usable, else a private folder of the user's

// BASE and RELATIVE joined with one separator, cleaned ("." and ".." resolved lexically).
QString join(const QString& base, const QString& relative);
QString join(const QString& base, const QString& relative, const QString& more);

// Lexical comparison under the platform's case rule, after cleaning both.
bool samePath(const QString& a, const QString& b);
// True when PATH is ROOT or lies below it, lexically, under the platform's case rule.
// Callers that must not be led outside by links compare canonical forms (resolveExisting).
bool isInside(const QString& root, const QString& path);

// PATH with every link of its longest existing prefix resolved and the rest appended
// lexically; what a containment check must compare when links could lead elsewhere.
QString resolveExisting(const QString& path);

}  // namespace halvex::paths
