/*
 * Counts draft text in grapheme clusters, repairs and replaces the composer selection within the
 * draft limit, and runs cut, copy and paste between the system clipboard and a ComposerDraft.
 * editClipboard reads the draft's value once and repairs its selection with withUsableSelection.
 * It then uses the clipboard and checks again that the draft still exists, is unchanged and may be
 * edited. Only then does it apply replaceSelection, which refuses any result over the limit.
 */
#include "app/session/draft_editing.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextBoundaryFinder>

namespace halvex {

int userPerceivedLength(const QString& text) {
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

QString perceivedPrefix(const QString& text, qsizetype limit) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  qsizetype end = 0;
  // end stays on the last cluster boundary reached, so a cluster is never cut. A text shorter than
  // LIMIT comes back whole, and a LIMIT of 0 or less gives an empty string.
  while (count < limit) {
    const qsizetype next = finder.toNextBoundary();
    if (next <= 0) break;
    end = next;
    ++count;
  }
  return text.left(end);
}

ComposerValue withUsableSelection(ComposerValue value) {
  const int length = static_cast<int>(value.text.size());
  // A selection that ends past the text, such as one left from a longer value, is handled like an
  // invalid one and becomes a caret at the end.
  if (!value.selection.isValid() || value.selection.end > length) {
    value.selection = DraftSelection::collapsed(length);
  }
  return value;
}

std::optional<ComposerValue> replaceSelection(const ComposerValue& value, const QString& inserted) {
  const ComposerValue usable = withUsableSelection(value);
  const DraftSelection& selection = usable.selection;
  ComposerValue result;
  result.text = usable.text.left(selection.start) + inserted + usable.text.mid(selection.end);
  if (!fitsDraftLimit(result.text)) return std::nullopt;
  // The caret is counted in UTF-16 units: replacing selection 3..5 with "ab" gives text where the
  // caret sits at 5.
  result.selection = DraftSelection::collapsed(selection.start + static_cast<int>(inserted.size()));
  return result;
}


bool editClipboard(ClipboardCommand command, ComposerDraft* draft, const std::function<bool()>& mayApply) {
  if (!draft) return false;
  // This guard lets the later check notice a draft that was deleted while the clipboard call ran.
  const QPointer<ComposerDraft> guard(draft);
  const ComposerValue taken = draft->value();
  const ComposerValue usable = withUsableSelection(taken);
  QClipboard* clipboard = QGuiApplication::clipboard();

  QString inserted;
  if (command == ClipboardCommand::Paste) {
    inserted = clipboard->text();
    if (inserted.isEmpty()) return false;
  } else {
    if (usable.selection.isCollapsed()) return false;
    clipboard->setText(usable.text.mid(usable.selection.start, usable.selection.end - usable.selection.start));
    // Copy ends here and reports no change to the draft. Cut goes on and replaces the selection
    // with an empty string.
    if (command == ClipboardCommand::Copy) return false;
  }

  // The clipboard may have run the event loop (another program owns it); what was decided on
  // the value taken at the start holds only if nothing changed meanwhile.
  if (!guard || !(mayApply && mayApply()) || draft->value() != taken) return false;
  // This uses the value taken at the start, with its selection repaired, because the check above
  // has just shown the draft still equals it.
  const std::optional<ComposerValue> result = replaceSelection(usable, inserted);
  if (!result) return false;
  draft->setValue(*result);
  draft->focus();
  return true;
}

}  // namespace halvex
