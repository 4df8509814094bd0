#pragma once

// ComposerView: the desktop composer — the rounded box with the referenced skill, the attachment
// strip, the text field and the toolbar (add menu, expert chip, model picker, send/stop button),
// and in the welcome form the row below the box for the task-group and permission drop-downs.
// It keeps no state of its own: it shows the workspace state and the turn engine, and refreshes
// when they change.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/media/draft_file.h"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace halvex {

class ComposerActions;
class ComposerAddMenu;
class ComposerCatalogs;
class ComposerSkillPicker;
class ComposerDesktopMenus;
class ComposerTextField;
class MediaModelChoiceCard;
class TextEditDraft;
class TurnEngine;
class WorkspaceScreenState;
class WorkspaceState;

// The round send/stop button: a filled circle; a click leaves the focus where it is.
class ComposerSendButton : public QWidget {
  Q_OBJECT

 public:
  explicit ComposerSendButton(QWidget* parent = nullptr);
  void setStopMode(bool stop);
  bool isStopMode() const { return stop_; }
  QSize sizeHint() const override;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool stop_ = false;
};

class ComposerView : public QWidget {
  Q_OBJECT

 public:
  ComposerView(WorkspaceScreenState& screen, WorkspaceState& state, TurnEngine* engine, bool inConversation,
               QWidget* parent = nullptr);
  ~ComposerView() override;

  bool isInConversation() const { return inConversation_; }
  ComposerActions& actions() const { return *actions_; }
  ComposerTextField* field() const { return field_; }
  ComposerSendButton* sendButton() const { return sendButton_; }
  ComposerAddMenu* addButton() const { return addButton_; }
  ComposerSkillPicker* skillPicker() const { return picker_; }
  QToolButton* agentOptionsButton() const { return settingsButton_; }
  ComposerCatalogs& catalogs() const { return *catalogs_; }
  QWidget* attachmentStrip() const;
  // The composer's text field as the edit commands reach it.
  TextEditDraft* draft() const { return draft_; }

  // Shows the state as it now is.
  void refresh();
  // In a conversation a toolbar narrower than the scaled 560 gives the expert chip its own line.
  bool isNarrowToolbar() const { return narrow_; }
  QWidget* expertChipHolder() const { return expertHolder_; }
  // Shown above the box while the visible turn waits for a media model choice.
  MediaModelChoiceCard* mediaChoiceCard() const { return mediaCard_; }
  // The task-group and permission drop-downs.
  ComposerDesktopMenus* desktopMenus() const { return desktopMenus_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void pressSend();
  void rebuildAttachments();
  void rebuildSkillRow();
  void rebuildExpert();
  void updateControls();
  void refreshPicker();
  void chooseSuggestedSkill(const Json& skill);
  QCoro::Task<> installSuggestedSkill(Json skill);
  void placeCaret(std::optional<int> caret);
  void arrangeToolbar();
  void refreshMediaChoice();

  WorkspaceScreenState& screen_;
  QPointer<WorkspaceState> state_;
  QPointer<TurnEngine> engine_;
  bool inConversation_;
  ComposerActions* actions_;
  TextEditDraft* draft_;

  QWidget* box_;
  QWidget* skillRow_;
  QScrollArea* attachmentScroll_;
  QWidget* attachmentRow_ = nullptr;
  ComposerTextField* field_;
  QWidget* toolbar_;
  ComposerAddMenu* addButton_;
  ComposerSkillPicker* picker_;
  QToolButton* settingsButton_;
  std::unique_ptr<ComposerCatalogs> catalogs_;
  QHBoxLayout* tools_;
  QWidget* expertLine_;
  QWidget* expertHolder_;
  QHBoxLayout* expertSlot_;
  bool narrow_ = false;
  QWidget* modelPicker_ = nullptr;
  ComposerSendButton* sendButton_;
  MediaModelChoiceCard* mediaCard_ = nullptr;
  ComposerDesktopMenus* desktopMenus_ = nullptr;

  DraftFiles shownFiles_;
  std::optional<Json> shownSkill_;
  std::optional<Json> shownExpert_;
  bool skillShown_ = false;
};

// Registers the composer's page builder for this process.
void installComposer();

}  // namespace halvex
