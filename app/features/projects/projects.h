#pragma once

// Front door of the project folder area: the project folder and its path rules, the file tools,
// the file-change journal and its line diffs.

#include "app/features/projects/file_change_journal.h"
#include "app/features/projects/file_system_failure.h"
#include "app/features/projects/file_tool_vocabulary.h"
#include "app/features/projects/line_changes.h"
#include "app/features/projects/path_rules.h"
#include "app/features/projects/project_files.h"
