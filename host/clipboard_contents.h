#pragma once

// What the application may take from the system clipboard through the host: the copied files as
// local paths, and a copied picture as PNG bytes.

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

class QMimeData;

namespace halvex::host {

// The local files of DATA's uri list, as native paths in their order; entries that are not
// local files (web addresses and the like) and empty paths are left out. None when no path is left.
std::optional<std::vector<QString>> clipboardFilePaths(const QMimeData* data);

// DATA's picture as PNG: offered PNG bytes as they are, else any image the toolkit can read,
// encoded as PNG. None when DATA holds no picture.
std::optional<QByteArray> clipboardPng(const QMimeData* data);

}  // namespace halvex::host
