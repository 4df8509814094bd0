#pragma once

// Gives the heap's free pages back to the system. The C heap keeps what a process freed for its
// next allocations: after a long history's rows are released (scrolled far away, or the
// conversation left) the resident set would stay at its peak until the process ends.

namespace halvex {

void releaseFreeHeap();

// Keeps blocks of up to a few megabytes on the heap and its freed top in the process for reuse.
// A streaming reply copies texts of hundreds of kilobytes several times a frame; with the C
// library's defaults each of those blocks is mapped and unmapped, or the heap's top given back
// and taken again, at a page fault per page: most of a long reply's frame. Called once, early.
void keepLargeBlocksOnTheHeap();

}  // namespace halvex
