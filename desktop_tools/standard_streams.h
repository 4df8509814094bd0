#pragma once

// The tool's standard output and error. Callers compare what arrives on them as a whole, so while
// the tool runs the libraries it uses must not write into them (a sound or display library may
// print warnings); only the run's own result is written, at the end.

#include <string>

namespace halvex::desktop_tools {

// From now on, what the libraries write to the standard streams is discarded.
void divertLibraryOutput();
// Writes to the caller's streams; true when every byte was written.
bool writeStandardOutput(const std::string& bytes);
void writeStandardError(const std::string& text);

}  // namespace halvex::desktop_tools
