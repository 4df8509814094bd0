#pragma once

// Turns one parsed block (and what it holds) into its widget. Containers nest as widgets only up
// to kMaxNestingDepth; anything deeper is shown as its plain text, so hostile nesting neither
// overflows the stack nor builds thousands of nested widgets.

#include <QString>
#include <functional>

struct cmark_node;
class QWidget;

namespace halvex::markdown {

class BlockWidget;
struct RenderContext;

inline constexpr int kMaxNestingDepth = 6;

BlockWidget* buildBlock(cmark_node* node, const RenderContext& context, QWidget* parent, int depth = 0,
                        int listDepth = 0);

// The source text of a top-level node, for telling unchanged list items apart.
using SourceOf = std::function<QString(cmark_node*)>;
// A top-level block built with SOURCE_OF: lists remember their items' sources.
BlockWidget* buildTopBlock(cmark_node* node, const RenderContext& context, QWidget* parent, const SourceOf& sourceOf);
// Whether a part of a block (a list item, a table row, a line of code) starting on source line
// LINE (1-based, of the parse) is built now.
using PartFilter = std::function<bool(int line)>;
// A top-level block with only the leading parts MORE agrees to (always its first); COMPLETE says
// whether every part is in. Only lists, tables and code blocks come in parts.
BlockWidget* buildTopBlockPart(cmark_node* node, const RenderContext& context, QWidget* parent,
                               const SourceOf& sourceOf, const PartFilter& more, bool* complete);
// Adds the next parts MORE agrees to (at least one) to WIDGET, built in part from NODE; true when
// it holds all of NODE, which is then what one build would have given.
bool growTopBlock(BlockWidget* widget, cmark_node* node, const RenderContext& context, const SourceOf& sourceOf,
                  const PartFilter& more);
// Brings OLD (a top-level list built before) up to the list NODE, keeping its items up to the
// first one whose source changed. False when OLD cannot take NODE (another kind or shape).
// With MORE, only the new items it agrees to (at least one) are added; COMPLETE then says whether
// all of NODE is in.
bool updateList(BlockWidget* old, cmark_node* node, const RenderContext& context, const SourceOf& sourceOf,
                const PartFilter* more = nullptr, bool* complete = nullptr);
// The same for a table still growing row by row.
bool updateTable(BlockWidget* old, cmark_node* node, const RenderContext& context, const SourceOf& sourceOf,
                 const PartFilter* more = nullptr, bool* complete = nullptr);
// The code of the code block NODE as far as MORE agrees, going on from SHOWN (at least one line
// more); all of it when MORE agrees to every line.
QString leadingCodeLines(cmark_node* node, const QString& shown, const PartFilter& more);

}  // namespace halvex::markdown
