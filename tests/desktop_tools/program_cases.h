#pragma once

// The command lines that the desktop tool decides without reaching a window or a sound device,
// with the exit code and the whole standard-error text a caller sees. The Linux and the Windows
// program tests run the same table, so both builds answer bad arguments in the same words.

#include <string>
#include <vector>

namespace halvex::desktop_tools::program_tests {

struct ProgramCase {
  std::vector<std::string> arguments;
  int exitCode;
  std::string error;
};

// Runs without a display that knows handle 12 and without a playback device.
inline const std::vector<ProgramCase>& programCases() {
  static const std::vector<ProgramCase> cases{
      {{}, 1, "invalid_args"},
      {{"click", "1"}, 1, "invalid_args"},
      {{"capture", "1"}, 1, "invalid_args"},
      {{"click", "abc", "1"}, 1, "invalid stoull argument"},
      {{"click", "99999999999999999999", "1"}, 1, "stoull argument out of range"},
      // No handle 12 names a window.
      {{"click", "12", "34", "800", "600", "1", "2"}, 1, "window_changed"},
      {{"capture", "12", "not-a-pid"}, 1, "window_changed"},
      {{"Click", "12", "34"}, 1, "window_changed"},
      {{"volume"}, 1, "audio_unavailable"},
      {{"volume", "101"}, 1, "audio_unavailable"},
      {{"volume", "1", "2"}, 1, "invalid_volume"},
      {{"ice-pointer", "1"}, 1, "invalid_pointer_args"},
      {{"ice-pointer", "1", "2", "3"}, 1, "invalid_pointer_args"},
      {{"ice-pointer", "abc", "1"}, 1, "invalid stoul argument"},
      {{"ice-pointer", "4294967296", "1"}, 1, "stoul argument out of range"},
      {{"ice-pointer", "1", "x"}, 1, "invalid stoull argument"},
      {{"ice-pointer", "1", "2"}, 0, ""},
  };
  return cases;
}

inline std::string commandLineOf(const ProgramCase& testCase) {
  std::string text;
  for (const std::string& argument : testCase.arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
}

}  // namespace halvex::desktop_tools::program_tests
