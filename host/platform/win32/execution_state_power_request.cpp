/*
 * Each call replaces the thread's execution-state flags rather than adding to them, so awake and
 * not awake simply alternate.
 */
#include "host/platform/win32/execution_state_power_request.h"

#include <windows.h>

namespace halvex::host::win32_platform {

bool ExecutionStatePowerRequest::setAwake(bool awake) {
  const EXECUTION_STATE state = ES_CONTINUOUS | (awake ? ES_SYSTEM_REQUIRED : 0);
  return SetThreadExecutionState(state) != 0;
}

void ExecutionStatePowerRequest::release() { SetThreadExecutionState(ES_CONTINUOUS); }

}  // namespace halvex::host::win32_platform
