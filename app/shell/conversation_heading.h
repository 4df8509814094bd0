#pragma once

// The title row of the visible conversation in the window's header: whether media is being
// generated for it, its title, and the menu "对话操作" (input mode, rename, pin, copy, a new
// window, delete). Copying the whole conversation as text happens here; the other entries ask the
// conversation operations and the desktop pickers.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace halvex {

class WorkspaceScreenState;

class ConversationHeading : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCopiedMs = 1200;

  ConversationHeading(WorkspaceScreenState& screen, QWidget* parent = nullptr);

  // The recent-list record of the visible conversation; none outside the list.
  std::optional<Json> record() const;
  // Opens the menu "对话操作" under its button.
  QMenu* openMenu();
  // Carries out the menu entry IDENTIFIER for the shown record.
  QCoro::Task<> select(QString identifier);
  // Puts RECORD's title and messages on the clipboard (inside the workspace's perform).
  QCoro::Task<> copyConversation(Json record);
  // Whose text was copied within the last 1.2 s.
  const QString& copiedConversationId() const { return copiedId_; }

  QToolButton* menuButton() const { return menuButton_; }

 private:
  void refresh();

  QPointer<WorkspaceScreenState> screen_;
  QStackedWidget* mark_;
  QLabel* title_;
  QToolButton* menuButton_;
  QPointer<QMenu> menu_;
  QString copiedId_;
  QTimer copiedTimer_;
};

void registerConversationHeading();

}  // namespace halvex
