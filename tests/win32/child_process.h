#pragma once

// Another process of the running test program, started with a helper mode's arguments, and ended
// by the test (or on destruction).

#include <windows.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvex::win32_tests {

class ChildProcess {
 public:
  // Runs PROGRAM (empty: this test program) with ARGUMENTS, each quoted.
  ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool isStarted() const { return process_.hProcess != nullptr; }
  DWORD id() const { return process_.dwProcessId; }
  HANDLE handle() const { return process_.hProcess; }
  void terminate();
  // The exit code, or nothing when it did not end within TIMEOUT.
  std::optional<DWORD> wait(DWORD milliseconds);
  // Everything it wrote to its standard output and error (read after it ended).
  std::string output() const;
  std::string error() const;

 private:
  PROCESS_INFORMATION process_{};
  HANDLE outputRead_ = nullptr;
  HANDLE errorRead_ = nullptr;
  std::string output_;
  std::string error_;
  void drain();
};

std::wstring thisProgram();
std::wstring uniqueName(const wchar_t* prefix);

}  // namespace halvex::win32_tests
