#pragma once

// The composer draft over a plain text field, for the menu bar and the clipboard commands.

#include <QPlainTextEdit>
#include <QPointer>

#include "app/session/draft_editing.h"

namespace halvex {

// ComposerDraft over a plain text field.
class TextEditDraft : public ComposerDraft {
  Q_OBJECT

 public:
  explicit TextEditDraft(QPlainTextEdit* field);

  QPlainTextEdit* field() const { return field_; }

  ComposerValue value() const override;
  void setValue(const ComposerValue& value) override;
  bool canUndo() const override;
  bool canRedo() const override;
  void undo() override;
  void redo() override;
  void focus() override;

 private:
  QPointer<QPlainTextEdit> field_;
};

}  // namespace halvex
