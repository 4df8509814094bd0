#pragma once

// The sections of the workspace's main panel and the pages of its right pane.

#include <QString>

namespace halvex {

// What the main panel shows; also the composer's generation mode (chat or image).
enum class WorkspaceSection { Chat, Image, Materials, Remote, Schedules, Skills };

// The page of the right pane.
enum class SidebarView { Home, Browser, Chat, Changes, Folder };

}  // namespace halvex
