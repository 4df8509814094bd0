#pragma once

// ChatView: the chat section's main pane. By the visible conversation's state it shows the
// loading spinner, the welcome page of a new conversation (slogan and composer), or the history
// list with the composer below it. It is the window's drop target for files (and for text, which
// goes to the composer when dropped on it), pages earlier history in near the top, follows the
// newest message while a reply grows, offers "回到最新" once the user has scrolled away, and marks
// the current hit of the in-conversation search.
//
// It keeps no state of its own beyond its widgets: it reads and sets the workspace's fields.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/features/chat/view/chat_pane_color.h"
#include "app/features/chat/view/repaint_coalescer.h"

class QLabel;
class QScrollArea;
class QStackedLayout;

namespace halvex {

struct ChatTurn;
class ChatMessageRows;
class ChatReplyActions;
class HistoryViewport;
class StyledButton;
class TurnEngine;
class GenerationModes;
class WorkspaceScreenState;
class WorkspaceState;

enum class ChatContentState { Loading, Welcome, Conversation };

// Which content the pane shows, checked in this order: a history load, the empty new
// conversation, else the conversation.
ChatContentState chatContentState(const WorkspaceState& state, bool hasPending);
// The name the welcome page greets: none signed out, else the personalization's user name, the
// nickname, or "朋友".
std::optional<QString> welcomeUserName(const WorkspaceState& state);
// The (list index, occurrence) hits of QUERY: case-insensitive literal matches in each history
// message, then in the pending turn's content, reply and queued turns when it has anything.
std::vector<std::pair<int, int>> conversationHits(const std::vector<Json>& messages, const ChatTurn* pending,
                                                  bool streaming, const QString& query);

class ChatView : public QWidget {
  Q_OBJECT

 public:
  ChatView(WorkspaceScreenState& screen, bool headingShown, double headingOverlap, QWidget* parent = nullptr);
  ~ChatView() override;

  ChatContentState contentState() const { return contentState_; }
  HistoryViewport* history() const { return history_; }
  ChatReplyActions* actions() const { return actions_.get(); }
  QWidget* composer() const { return composer_; }
  QLabel* emptyLabel() const { return emptyLabel_; }
  StyledButton* latestButton() const { return latestButton_; }
  QWidget* dropOverlay() const { return dropOverlay_; }
  QWidget* spinner() const { return spinner_; }
  // The pane's colour as the last refresh worked it out.
  const ChatPaneColors& paneColors() const { return paneColors_; }

  bool canAddFiles() const;
  // Adds files to the composer's attachments: FILES, or (none) those chosen in the open-files
  // dialog with TYPE_GROUPS as its filters.
  QCoro::Task<> addFiles(std::optional<QStringList> files = std::nullopt, QStringList typeGroups = {});
  // The handlers of a drop, shared by the toolkit's drag and drop and a host's drop channel.
  void dropFiles(const QStringList& paths);
  void dropNothing();
  // A drag with something droppable is over the view: the drop overlay shows.
  bool isDropHovering() const { return dropHovering_; }
  void setDropHovering(bool hovering);
  // Shows the workspace's state as it now is; answers a pending coalesced repaint as well.
  void refresh();
  // The clock of the streaming reply's repaint frames (tests move it by hand).
  void setRepaintTimer(std::unique_ptr<FrameTimer> timer) {
    repaints_.cancel();
    repaints_ = RepaintCoalescer(std::move(timer));
  }
  // Refreshes once the events already waiting are handled. Every change the view listens to
  // comes here: a stream hands over many events in one pass of the event loop, each announced
  // as a change, and they cost one refresh, not one each.
  void scheduleRefresh();
  // The step of a user scroll of the list: load earlier history near the top, and the button.
  void updateLatestButton(bool userScroll);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildPages();
  void ensureComposer(bool inConversation);
  void placeHistoryChildren();
  void onUserScrolled(int delta);
  // Loads the earlier page when the user moves towards older rows within reach of the top.
  void loadEarlierNearTop();
  void onMetricsChanged();
  void updateSearchHit();
  // One step of bringing the current search hit to the middle of the list (REVEAL: which move).
  void revealSearchHit(int reveal, int pass);
  static constexpr int kRevealPasses = 6;

  WorkspaceScreenState& screen_;
  QPointer<WorkspaceState> state_;
  QPointer<TurnEngine> turns_;
  double headingOverlap_;
  std::unique_ptr<ChatReplyActions> actions_;
  std::unique_ptr<ChatMessageRows> rows_;
  ChatContentState contentState_ = ChatContentState::Conversation;
  bool pagesShown_ = false;

  QStackedLayout* stack_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QWidget* spinner_ = nullptr;
  static constexpr int kWelcomeWideMargin = 32;
  static constexpr int kWelcomeNarrowMargin = 18;
  void fitWelcomeMargins();
  QWidget* welcomePage_ = nullptr;
  QScrollArea* welcomeScroll_ = nullptr;
  QWidget* welcomeColumn_ = nullptr;
  QWidget* welcomeComposerSlot_ = nullptr;
  GenerationModes* welcomeModes_ = nullptr;
  QWidget* conversationPage_ = nullptr;
  QWidget* historyArea_ = nullptr;
  QWidget* composerSlot_ = nullptr;
  HistoryViewport* history_ = nullptr;
  QWidget* topFade_ = nullptr;
  QLabel* emptyLabel_ = nullptr;
  StyledButton* latestButton_ = nullptr;
  QWidget* latestDots_ = nullptr;
  QWidget* dropOverlay_ = nullptr;
  QPointer<QWidget> composer_;
  bool composerInConversation_ = false;
  bool metricsStepQueued_ = false;
  bool refreshQueued_ = false;
  // A streaming reply's text repaints at most once a frame; any other change at once.
  RepaintCoalescer repaints_;
  bool dropHovering_ = false;
  int lastSearchGeneration_ = 0;
  std::pair<int, int> lastSearchPlace_{-1, -1};  // (row, occurrence) of the last current hit
  int revealGeneration_ = 0;
  ChatPaneColors paneColors_{QColor(Qt::transparent), std::nullopt};
};

// Registers the chat view's page builder for this process.
void installChatView();

}  // namespace halvex
