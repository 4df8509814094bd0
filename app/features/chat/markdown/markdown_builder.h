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
// Brings OLD (a top-level list built before) up to the list NODE, keeping its items up to the
// first one whose source changed. False when OLD cannot take NODE (another kind or shape).
bool updateList(BlockWidget* old, cmark_node* node, const RenderContext& context, const SourceOf& sourceOf);
// The same for a table still growing row by row.
bool updateTable(BlockWidget* old, cmark_node* node, const RenderContext& context, const SourceOf& sourceOf);

}  // namespace halvex::markdown
