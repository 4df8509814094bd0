#pragma once

// The process's resident set size, read from /proc (Linux), for tests and benchmarks that check
// what memory a step keeps.

#include <fstream>
#include <unistd.h>

namespace halvex::testing {

inline double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace halvex::testing
