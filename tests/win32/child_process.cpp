/*
 * Starts a Windows process with its standard output and error on pipes and collects what it
 * writes. The constructor quotes the program and each argument by the command-line splitter's
 * rules. It creates inheritable pipes, keeps its read ends uninheritable, and closes its copies of
 * the write ends after CreateProcessW, so reading ends once the child's copies close. wait drains
 * both pipes on a helper thread while it waits, and the destructor ends a child that is still
 * running before it closes the handles.
 */
#include "tests/win32/child_process.h"

#include <atomic>

namespace halvex::win32_tests {
namespace {

std::wstring quoted(const std::wstring& argument) {
  // The command-line splitter's rules: backslashes before a quotation mark are doubled.
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(unit);
  }
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

// Reads until ReadFile fails or returns zero bytes, which happens once every write end of the pipe
// has closed.
std::string readAll(HANDLE pipe) {
  std::string bytes;
  char buffer[65536];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) bytes.append(buffer, count);
  return bytes;
}

}  // namespace

std::wstring thisProgram() {
  wchar_t path[32768];
  // Sized for the longest wide path; the length returned leaves out the terminator.
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  return std::wstring(path, length);
}

// The process id plus a counter shared by all threads; for example prefix P, process 1234 and the
// third call give P1234.3.
std::wstring uniqueName(const wchar_t* prefix) {
  static std::atomic<int> counter{0};
  return std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()) + L"." +
         std::to_wstring(++counter);
}

ChildProcess::ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  const std::wstring path = program.empty() ? thisProgram() : program;
  std::wstring commandLine = quoted(path);
  for (const std::wstring& argument : arguments) commandLine += L" " + quoted(argument);

  // Makes both pipe ends inheritable; the read ends are made uninheritable below, so the child
  // holds only the write ends.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE outputWrite = nullptr;
  HANDLE errorWrite = nullptr;
  CreatePipe(&outputRead_, &outputWrite, &inheritable, 0);
  CreatePipe(&errorRead_, &errorWrite, &inheritable, 0);
  SetHandleInformation(outputRead_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errorRead_, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outputWrite;
  startup.hStdError = errorWrite;
  // Handle inheritance must be TRUE for the child to receive the pipe ends. On failure process_ is
  // zeroed, so isStarted answers false and the destructor skips the process handles.
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process_)) {
    process_ = {};
  }
  // Without closing these copies, the pipes would never report their end and readAll would block
  // after the child exits.
  CloseHandle(outputWrite);
  CloseHandle(errorWrite);
}

// A child still running is terminated with exit code 9 and waited on for up to five seconds before
// its handles are closed.
ChildProcess::~ChildProcess() {
  if (process_.hProcess) {
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 9);
    WaitForSingleObject(process_.hProcess, 5000);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  if (outputRead_) CloseHandle(outputRead_);
  if (errorRead_) CloseHandle(errorRead_);
}

void ChildProcess::terminate() {
  TerminateProcess(process_.hProcess, 9);
  WaitForSingleObject(process_.hProcess, 5000);
}

void ChildProcess::drain() {
  // Both pipes at once: a child that fills one while the other is read would never end.
  std::thread errors([this] { error_ = readAll(errorRead_); });
  output_ = readAll(outputRead_);
  errors.join();
}

// The pipes are drained at the same time, because a child blocked writing to a full pipe would
// never exit within the wait. On a timeout the child is terminated, so its pipes close and the
// reader thread can join.
std::optional<DWORD> ChildProcess::wait(DWORD milliseconds) {
  std::optional<DWORD> result;
  std::thread reader([this] { drain(); });
  if (WaitForSingleObject(process_.hProcess, milliseconds) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    result = code;
  } else {
    TerminateProcess(process_.hProcess, 9);
  }
  reader.join();
  return result;
}

std::string ChildProcess::output() const { return output_; }
std::string ChildProcess::error() const { return error_; }

}  // namespace halvex::win32_tests
