#pragma once

// Gives the heap's free pages back to the system. The C heap keeps what a process freed for its
// next allocations: after a long history's rows are released (scrolled far away, or the
// conversation left) the resident set would stay at its peak until the process ends.

namespace halvex {

void releaseFreeHeap();

}  // namespace halvex
