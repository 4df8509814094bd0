#pragma once

// The composer draft as the workspace edits it from outside the composer: its value (text and
// selection), the rule for when it may be edited, the 8000-character limit counted in
// user-perceived characters, and the clipboard commands of the edit menu.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>


namespace halvex {

// The draft holds at most this many user-perceived characters (grapheme clusters).
inline constexpr int kDraftCharacterLimit = 8000;

// The number of user-perceived characters of TEXT: an emoji built of several code points, or a
// letter with combining marks, counts once.
int userPerceivedLength(const QString& text);
// The first LIMIT user-perceived characters of TEXT.
QString perceivedPrefix(const QString& text, qsizetype limit);
inline bool fitsDraftLimit(const QString& text) { return userPerceivedLength(text) <= kDraftCharacterLimit; }

// The draft can be edited while no user operation runs, or while the visible conversation
// streams (its reply comes in; typing the next message is allowed); not during other operations.
inline bool canEditDraft(bool operationRunning, bool streaming) { return !operationRunning || streaming; }

// A selection by UTF-16 code units, as the text widgets count; start and end are ordered.
struct DraftSelection {
  int start = -1;
  int end = -1;

  bool isValid() const { return start >= 0 && end >= start; }
  bool isCollapsed() const { return start == end; }
  static DraftSelection collapsed(int at) { return {at, at}; }
  bool operator==(const DraftSelection& other) const = default;
};

struct ComposerValue {
  QString text;
  DraftSelection selection;

  bool operator==(const ComposerValue& other) const = default;
};

// VALUE with a usable selection: an invalid (or out of range) one becomes a caret at the end.
ComposerValue withUsableSelection(ComposerValue value);

// VALUE with its selection replaced by INSERTED and the caret right after it (by code units), or
// none when the result would pass the draft limit.
std::optional<ComposerValue> replaceSelection(const ComposerValue& value, const QString& inserted);

// The composer's text, selection and undo history, as the menu bar and the clipboard commands
// reach them. The composer implements it (or wraps its text field in TextEditDraft).
class ComposerDraft : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual ComposerValue value() const = 0;
  // Replaces text and selection as one step of the undo history.
  virtual void setValue(const ComposerValue& value) = 0;
  virtual bool canUndo() const = 0;
  virtual bool canRedo() const = 0;
  virtual void undo() = 0;
  virtual void redo() = 0;
  virtual void focus() = 0;

 signals:
  // Text, selection or undo history changed.
  void changed();
};


// The clipboard commands of the edit menu, by their names.
enum class ClipboardCommand { Cut, Copy, Paste };
std::optional<ClipboardCommand> clipboardCommandNamed(const QString& name);

// Runs COMMAND on DRAFT and the system clipboard. Cut and copy put the selected text on the
// clipboard (nothing without a selection); paste takes the clipboard's text (nothing without
// one). The draft changes only when MAY_APPLY still holds at the end and the draft is as it was
// at the start, and only within the limit; an over-long result is dropped without a message.
// Answers whether the draft changed.
bool editClipboard(ClipboardCommand command, ComposerDraft* draft, const std::function<bool()>& mayApply);

}  // namespace halvex
