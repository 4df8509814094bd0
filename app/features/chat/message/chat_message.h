#pragma once

// ChatMessage: one message of a conversation — a user message bubble with its attachments, a
// stored assistant reply, or the reply of the turn running now. Built from ChatMessageInputs,
// plain data the row makes anew whenever anything changed (a streaming reply every frame);
// equal inputs change nothing. What the user does with it goes to the ChatMessageDelegate the
// list hands over once.
//
// Its parts are built in their own files: the header (author, skill line, progress, activity),
// the attachments, the body with the working trace and the row's cards, and the meta line.

#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <map>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/async/still_current.h"
#include "app/features/chat/message/chat_message_delegate.h"
#include "app/features/chat/message/chat_message_inputs.h"
#include "app/features/chat/message/chat_message_model.h"
#include "app/features/chat/message/chat_trace_views.h"
#include "app/features/chat/reply/reply_selection.h"
#include "app/features/chat/reply/reply_text_part.h"

class QVBoxLayout;

namespace halvex {

class AppIcon;
class HoverTracker;
struct BodyPart;

// The colour of chat action icons: on-surface-variant, else on-surface.
QColor chatIconColor(const QWidget* context);
// AppIcon NAME of 16 logical pixels in chatIconColor.
AppIcon* chatActionIcon(const QWidget* context, const QString& name, QWidget* parent = nullptr);

class ChatMessage : public QWidget {
  Q_OBJECT

 public:
  // DELEGATE is not owned and outlives the message; without one nothing the message offers
  // does anything.
  explicit ChatMessage(ChatMessageInputs inputs, ChatMessageDelegate* delegate = nullptr, QWidget* parent = nullptr);
  ~ChatMessage() override;

  // Cheap when only the growing reply text changed: the other sections are kept as they are.
  void setInputs(ChatMessageInputs inputs);
  const ChatMessageInputs& inputs() const { return inputs_; }
  const ChatMessageDerived& derived() const { return derived_; }
  // Every part of the body is built: a long trace builds the rest in later turns of the event loop.
  bool isComplete() const;
  // Every part is built and every text in it laid out whole (a long text is built a screen at a
  // time): only then does a finished reply show its meta line.
  bool isBodyShownWhole() const;
  // The row's prepared cards, shown below the body.
  void setCards(ChatMessageCards cards);

  // Puts the copy text on the clipboard and shows the tick for 1200 ms.
  void copy();

  bool isHovered() const;
  bool isMenuOpen() const { return menuOpen_; }
  bool isCopied() const { return copied_; }
  // The message menu's rows as shown; opens nothing (the view and tests read it).
  std::vector<ChatMenuEntry> menuEntries() const;
  // Opens the message menu below its button (non-blocking).
  void openMenu();
  QMenu* openedMenu() const { return menu_; }

  // heightForWidth answers for every message; hasHeightForWidth follows the column, because the
  // toolkit's layouts measure a widget with a layout through that layout, not through this class.
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 signals:
  // A detail section of the message opened or closed.
  void detailToggled();

 protected:
  bool event(QEvent* event) override;

 private:
  struct Sections;

  void rebuild(bool contentOnly);
  void rebuildHeader();
  void rebuildAttachments();
  void rebuildProgressAndActivity();
  void rebuildBody();
  // The body of a reply whose skill result shows as a profile card, a diagnosis or its text.
  QWidget* skillResultView(const SkillResult& result, const TextStyle& style, const QFont& font, const QColor& color,
                           QWidget* parent);
  void rebuildCards();
  void rebuildMetaLine();
  QWidget* attachmentEntry(const ChatAttachment& attachment, size_t index);
  // What a reply's image or link ADDRESS shows in its text: the thumbnail of the generated
  // picture it names, nothing (null) when that picture is one of the attachments, or none.
  std::optional<QWidget*> generatedThumbnail(const QString& address);
  QWidget* traceItemView(const TraceItem& item, QWidget* parent);
  QWidget* tracePartView(const TracePart& part, QWidget* parent);
  // The block of the body that holds part INDEX, made when the first part of it comes.
  QWidget* bodyChunk(size_t index);
  // Removes the body's parts from FROM on, and the blocks left empty.
  void dropBodyParts(size_t from);
  // Shows the blocks this step made (they are filled while hidden).
  void showNewChunks();
  // Builds the parts of a long trace that did not fit the last turn of the event loop.
  void continueBody();
  bool updateTranscript(BodyPart& existing, const TracePart& part);
  // The open state of a trace section by its key, kept while the message rebuilds its parts.
  SectionState sectionState(const QString& key, bool expandedAtFirst);
  TextStyle bodyStyle() const;
  void updateMetaVisibility();
  void updateCopyButton();
  void loadLocalSteps();
  // The delegate in effect: the list's, else one that does nothing.
  ChatMessageDelegate& delegate() const;
  // The reply page's look and hooks for this message; none: its text stays native.
  std::optional<ReplyTextPart::PageSetup> replyPageSetup(const TextStyle& style) const;
  // What the reply's selection offers, as the inputs allow it at the time of use.
  std::function<ReplySelection::Actions()> selectionActions();

  ChatMessageInputs inputs_;
  ChatMessageCards cards_;
  ChatMessageDelegate* delegate_;
  ChatMessageDerived derived_;
  std::vector<Json> localSteps_;
  std::vector<ShellEntry> loggedCommands_;  // a stored reply's commands, read with its local steps
  std::set<QString> collapsedSteps_;
  std::map<QString, bool> expandedSections_;
  HoverTracker* hover_ = nullptr;
  bool menuOpen_ = false;
  bool copied_ = false;
  QTimer tickTimer_;
  QPointer<QMenu> menu_;
  Generation localStepsGeneration_;  // advanced when the log changes: an older read is dropped
  std::unique_ptr<Sections> sections_;
};

}  // namespace halvex
