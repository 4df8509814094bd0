#pragma once

// Where a workspace window's pictures and attachments meet the service and the host: the chat
// view's attachment loads (the account's MediaLoads) and saves (the save dialog), the host's
// clipboard and file manager behind the image menu, the full preview of a picture's chip above
// the composer, and the workspace's own image actions (add to the composer, the account's local
// file of a picture) for every picture shown in the window.

class QWidget;

namespace halvex {

class WorkspaceState;

// Links WINDOW's pictures and attachments to STATE (its service client and host) until WINDOW goes.
void linkWorkspaceMedia(QWidget* window, WorkspaceState& state);

}  // namespace halvex
