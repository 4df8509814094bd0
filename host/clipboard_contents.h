#pragma once

// What the application may take from the system clipboard through the host: the copied files as
// local paths, and a copied picture as PNG bytes.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>
#include <vector>

#include "channel/encodable_value.h"

class QMimeData;

namespace halvex::host {

// The local files of DATA's uri list, as native paths in their order; entries that are not
// local files (web addresses and the like) and empty paths are left out. None when no path is left.
std::optional<std::vector<QString>> clipboardFilePaths(const QMimeData* data);

// DATA's picture as PNG: offered PNG bytes as they are, else any image the toolkit can read,
// encoded as PNG. None when DATA holds no picture.
std::optional<QByteArray> clipboardPng(const QMimeData* data);

// The picture of a copyImage argument: [width int32 > 0, height int32 > 0, exactly width x height
// x 4 bytes of RGBA, rows from the top]. None for any other argument.
std::optional<QImage> imageToCopy(const channel::EncodableValue& argument);

}  // namespace halvex::host
