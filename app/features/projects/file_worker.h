#pragma once

// The one worker thread on which the file tools and the journal do their blocking writes
// (fsync waits for the disk). One thread keeps them in order: a journal's load-change-save never
// interleaves with another's.

class QThreadPool;

namespace halvex::projects {

QThreadPool* projectFileWorker();

}  // namespace halvex::projects
