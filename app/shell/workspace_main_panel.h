#pragma once

// WorkspaceMainPanel: the rounded panel beside the sidebar. Top to bottom: the page header (the
// conversation heading or a title, the search and right-pane buttons), the in-conversation
// search bar, the error line, the page of the current section and the notice under AI content;
// the right pane docks at its right edge (or covers it when the panel is narrower than 720 or
// the pane is expanded), and the message centre covers all of it while it is open.

#include <QMap>
#include <QPointer>
#include <QWidget>

#include "app/session/workspace_section.h"

class QLabel;

namespace halvex {

class ConversationSearchBar;
class StyledButton;
class WorkspaceResizeStrip;
class WorkspaceScreenState;
class WorkspaceWindow;

// An 8-wide strip with the left-right resize cursor; reports horizontal drags.
class WorkspaceResizeStrip : public QWidget {
  Q_OBJECT

 public:
  WorkspaceResizeStrip(const QString& key, QWidget* parent);

  bool isDragging() const { return dragging_; }

 signals:
  void dragStarted();
  void dragMoved(double dx);  // since the start of the drag
  void dragEnded();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool dragging_ = false;
  double startX_ = 0;
};

class WorkspaceMainPanel : public QWidget {
  Q_OBJECT

 public:
  WorkspaceMainPanel(WorkspaceWindow* window, WorkspaceScreenState* state, QWidget* parent);

  // Brings pages, header and pane in line with the state and the present size.
  void refresh();

  // ---- What is shown now ----
  bool isHeaderShown() const;
  bool isHeaderFloating() const { return headerFloating_; }
  double headerHeight() const;
  bool showsHeading() const { return headingShown_; }
  QWidget* header() const { return header_; }
  QLabel* headerTitle() const { return title_; }
  StyledButton* searchButton() const { return searchButton_; }
  StyledButton* paneButton() const { return paneButton_; }
  ConversationSearchBar* searchBar() const { return searchBar_; }
  QLabel* errorLine() const { return errorLine_; }
  QLabel* notice() const { return notice_; }
  QWidget* rightPane() const { return rightPane_; }
  WorkspaceResizeStrip* paneStrip() const { return paneStrip_; }
  QWidget* announcements() const { return announcements_; }
  // The page of SECTION while it exists (an empty page where no builder is registered).
  QWidget* page(WorkspaceSection section) const { return pages_.value(section); }
  QWidget* visiblePage() const;

  // Opens the right pane on its home page.
  void openRightPane();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ensurePages();
  void ensureRightPane();
  void placeChildren();
  void updateHeader();
  QWidget* emptyPage();

  WorkspaceWindow* window_;
  QPointer<WorkspaceScreenState> state_;

  QWidget* header_ = nullptr;
  StyledButton* remoteNavigation_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* heading_ = nullptr;
  QWidget* indicator_ = nullptr;
  StyledButton* searchButton_ = nullptr;
  StyledButton* paneButton_ = nullptr;
  ConversationSearchBar* searchBar_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QLabel* notice_ = nullptr;
  QMap<WorkspaceSection, QWidget*> pages_;
  QMap<WorkspaceSection, QString> pageKeys_;  // the account or token a page was made for
  QWidget* rightPane_ = nullptr;
  QWidget* browser_ = nullptr;
  QWidget* panePage_ = nullptr;
  WorkspaceResizeStrip* paneStrip_ = nullptr;
  QWidget* announcements_ = nullptr;
  bool headingShown_ = false;
  bool headerFloating_ = false;
  double paneDragStart_ = 0;
};

}  // namespace halvex
