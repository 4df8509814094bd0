#include "app/features/composer/text_edit_draft.h"

#include <QTextCursor>

namespace halvex {

TextEditDraft::TextEditDraft(QPlainTextEdit* field) : ComposerDraft(field), field_(field) {
  connect(field, &QPlainTextEdit::textChanged, this, &ComposerDraft::changed);
  connect(field, &QPlainTextEdit::selectionChanged, this, &ComposerDraft::changed);
  connect(field, &QPlainTextEdit::undoAvailable, this, &ComposerDraft::changed);
  connect(field, &QPlainTextEdit::redoAvailable, this, &ComposerDraft::changed);
}

ComposerValue TextEditDraft::value() const {
  if (!field_) return {};
  const QTextCursor cursor = field_->textCursor();
  return {field_->toPlainText(), {cursor.selectionStart(), cursor.selectionEnd()}};
}

void TextEditDraft::setValue(const ComposerValue& value) {
  if (!field_) return;
  const ComposerValue usable = withUsableSelection(value);
  QTextCursor cursor(field_->document());
  if (field_->toPlainText() != usable.text) {
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(usable.text);
    cursor.endEditBlock();
  }
  cursor.setPosition(usable.selection.start);
  cursor.setPosition(usable.selection.end, QTextCursor::KeepAnchor);
  field_->setTextCursor(cursor);
}

bool TextEditDraft::canUndo() const { return field_ && field_->document()->isUndoAvailable(); }
bool TextEditDraft::canRedo() const { return field_ && field_->document()->isRedoAvailable(); }

void TextEditDraft::undo() {
  if (field_) field_->undo();
}

void TextEditDraft::redo() {
  if (field_) field_->redo();
}

void TextEditDraft::focus() {
  if (field_) field_->setFocus(Qt::OtherFocusReason);
}

std::optional<ClipboardCommand> clipboardCommandNamed(const QString& name) {
  if (name == QStringLiteral("剪切")) return ClipboardCommand::Cut;
  if (name == QStringLiteral("复制")) return ClipboardCommand::Copy;
  if (name == QStringLiteral("粘贴")) return ClipboardCommand::Paste;
  return std::nullopt;
}

}  // namespace halvex
