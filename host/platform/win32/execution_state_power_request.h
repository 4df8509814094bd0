#pragma once

// Keeps the system awake on Windows through the UI thread's execution state: the continuous flag
// plus system-required while awake, the continuous flag alone otherwise. The display is never
// kept on. Call it on the UI thread: the state belongs to the calling thread.

namespace halvex::host::win32_platform {

class ExecutionStatePowerRequest {
 public:
  ~ExecutionStatePowerRequest() { release(); }

  // False when the system refused; the earlier state then stays.
  bool setAwake(bool awake);
  void release();
};

}  // namespace halvex::host::win32_platform
