#pragma once

// The pages the workspace window places but other areas build: the sidebar and chat view of the
// conversation list and message view, the conversation heading, the composer's pages, the image
// page, the outside sections (materials, schedules, skills, remote devices), the right pane's
// pages and browser, the message centre, the call view and the welcome page. Each area registers
// its builder once at start-up; a page whose builder is not registered is left empty (its place
// in the layout stays, nothing pretends to be it).
//
// Every builder gets the workspace's state (pages read what they need of it and listen to its
// `changed`) and the parent to build into, and returns the page (owned by the parent) or null.

#include <QWidget>
#include <functional>

namespace halvex {

class WorkspaceScreenState;

struct WorkspacePageBuilders {
  using Builder = std::function<QWidget*(WorkspaceScreenState& state, QWidget* parent)>;
  using FlagBuilder = std::function<QWidget*(WorkspaceScreenState& state, bool flag, QWidget* parent)>;

  FlagBuilder sidebar;                 // flag: built for the drawer of the narrow layouts
  Builder conversationHeading;         // the chat section's heading of a recent conversation
  Builder desktopTargetIndicator;      // touch layouts, chat section, once the user id is known
  // The chat view; told whether a heading is shown and how far a floating header overlaps it.
  std::function<QWidget*(WorkspaceScreenState& state, bool headingShown, double headingOverlap, QWidget* parent)>
      chatView;
  Builder imageWorkspace;       // always alive; hidden outside its section
  Builder projectMaterials;     // signed in only; recreated for each account
  Builder scheduledTasks;       // signed in only; recreated when the token changes
  Builder skillMarketplace;     // always alive; recreated for each account
  Builder desktopDevices;       // touch platforms; recreated when the account or token changes
  Builder rightPanePage;        // the right pane's own pages (home, side chat, changes, folder)
  Builder browserPanel;         // the right pane's browser, kept while the pane lives
  std::function<QWidget*(WorkspaceScreenState& state, std::function<void()> close, QWidget* parent)>
      announcements;            // the message centre over the main panel
  Builder voiceCallScreen;      // the full-screen call view
  Builder welcomePage;          // the welcome page while the start-up restore runs
  FlagBuilder composer;         // the composer; flag: its in-conversation form (else the welcome form)

  // The builders registered for this process (set once, at start-up).
  static WorkspacePageBuilders& registered();
};

}  // namespace halvex
