#pragma once

// Programs the client starts (terminal commands, MCP servers) start programs of their own, and
// some of those leave the process group or outlive the program (a daemon that calls setsid, a
// `nohup … &`, a loop that ignores SIGTERM). Such a program is started under a keeper: a copy of
// the client's child that never runs the program itself but waits for it as a child subreaper,
// so that every descendant that loses its parent becomes the keeper's. When the program ends,
// when the client asks, or when the client is gone, the keeper ends every descendant still
// running (SIGTERM, then SIGKILL after the grace period) and then exits as the program did.

#include <QtGlobal>
#include <chrono>

class QProcess;

namespace halvex::platform {

// Makes PROCESS, not yet started, start under a keeper in a session and process group of its
// own (the keeper's id is the group's). QProcess then sees the keeper: its id, and its end with
// the program's exit code, or the signal that ended the program. Takes the process's child
// modifier. Where there is no keeper (Windows), nothing changes.
void keepProcessTree(QProcess& process, std::chrono::milliseconds grace);

// Asks the keeper PROCESS_ID to end its tree: SIGTERM to every process in it, SIGKILL after the
// grace period to what is left; the keeper exits once they are all gone.
void endProcessTree(qint64 processId);
// The same at once: SIGKILL to every process in the tree.
void endProcessTreeNow(qint64 processId);
// The same for PROCESS, on its own thread; one started without a keeper is terminated or killed.
void endProcessTree(QProcess& process);
void endProcessTreeNow(QProcess& process);

}  // namespace halvex::platform
