#pragma once

// The right pane's own pages beside the browser: a header (back, title, "收起右侧栏") over the
// home list of tools, the file changes of the visible conversation (the list, or one change set)
// and the project folder browser. Which page shows follows the screen state's `sidebarView` and
// the visible conversation: a folder or change set of another conversation gives way to the home
// list or the change list.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

class QLabel;
class QVBoxLayout;

namespace halvex {
class StyledButton;
class WorkspaceScreenState;
}

namespace halvex::browser {

// The open change set: the file (none for the whole set), its changes address and conversation.
struct ChangeView {
  std::optional<QString> file;
  QString address;
  QString conversationId;
  // A tool step's change set, already read (its address has the scheme "step"); none: loaded from
  // the address.
  std::optional<Json> changes;
};

class RightPanePages : public QWidget {
  Q_OBJECT

 public:
  RightPanePages(WorkspaceScreenState& screen, QWidget* parent = nullptr);

  // Opens the project folder of the visible conversation in the pane (creating its default
  // folder when it has none), or with TERMINAL a terminal in it.
  QCoro::Task<> openSidebarDirectory(bool terminal = false);
  // Shows the change set at ADDRESS (FILE: one file of it) of the visible conversation, or
  // CHANGES when they were read already.
  void showChanges(const QString& address, std::optional<QString> file, std::optional<Json> changes = std::nullopt);
  // Shows CHANGES, the diff of PATH by the tool step STEP_ID, as a change set of the visible
  // conversation.
  void showStepChanges(const QString& path, const QString& stepId, Json changes);

  QString title() const;
  StyledButton* backButton() const { return back_; }
  StyledButton* closeButton() const { return close_; }
  QWidget* body() const { return body_; }
  // Which page the pane shows now: "home", "changes", "changeSet", "folder".
  QString shownPage() const { return shownPage_; }

  // How a previewable file the folder page opens reaches the browser; set by the browser area.
  static std::function<void(const QString& file)>& openPreview();
  // The side chat page, built by the chat area: whether the visible conversation has a side
  // chat, and its panel.
  struct SideChatSlot {
    std::function<bool(WorkspaceScreenState& screen)> has;
    std::function<QWidget*(WorkspaceScreenState& screen, QWidget* parent)> build;
  };
  static SideChatSlot& sideChat();

 private:
  void rebuild();
  QWidget* homeList();
  QWidget* changesList();
  void back();

  WorkspaceScreenState& screen_;
  StyledButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  StyledButton* close_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  QString shownPage_;
  QString shownKey_;
  std::optional<QString> folderRoot_;
  QString folderConversation_;
  std::optional<ChangeView> changeView_;
};

}  // namespace halvex::browser
