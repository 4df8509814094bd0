#pragma once

// The project materials library in the workspace: the page of the materials section (recreated
// for each account), the library the composer opens to pick attachments, the files the library
// hands back (`useLibraryFiles`), and the window's material sync, which uploads what runs
// delivered now and every 45 s.

#include <QString>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/media/draft_file.h"

class QWidget;

namespace halvex {

class WorkspaceState;

// Registers the materials page builder; once, at start-up.
void registerProjectMaterials();

// Fills STATE's seams of the materials library and the material sync for the window WINDOW gives.
void installProjectMaterials(WorkspaceState& state, std::function<QWidget*()> window);

// Files chosen in the library become the composer's attachments: of the current task, or of a
// new task created for them when FRESH.
QCoro::Task<> useLibraryFiles(WorkspaceState& state, std::vector<DraftFile> files, bool fresh);

}  // namespace halvex
