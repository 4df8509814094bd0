#pragma once

// Front door of the task tools area: the step dispatch, terminal commands and the screen capture.

#include "app/features/tasks/screen_capture.h"
#include "app/features/tasks/terminal_runner.h"
#include "app/features/tasks/tool_step_executor.h"
#include "app/features/tasks/windows_environment.h"
