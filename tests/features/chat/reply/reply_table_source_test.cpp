// The source a reply table hands to its actions: the table as written, out of quotes and lists.

#include <gtest/gtest.h>

#include <QApplication>

#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/reply/reply_table.h"

namespace halvex {
namespace {

// Builds a fresh view with table actions on, builds every pending block and returns its tables.
// Each call deletes the previous view, so the returned pointers are valid only until the next
// call.
std::vector<markdown::TableBlock*> tablesOf(const QString& text) {
  static ReplyMarkdownView* view = nullptr;
  delete view;
  view = new ReplyMarkdownView;
  view->setTableActions({});
  view->resize(600, 400);
  view->setMarkdown(text);
  view->buildPendingBlocks();
  const auto found = view->findChildren<markdown::TableBlock*>();
  return {found.begin(), found.end()};
}

// A table's source is its own lines only: no surrounding paragraphs, no quote markers, and no list
// indentation, even for a quote nested in a list.
TEST(ReplyTableSourceTest, TablesKeepTheirLinesWithoutQuoteOrListPrefixes) {
  const struct {
    const char* markdown;
    const char* source;
  } cases[] = {
      {"前言\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n\n后记", "| a | b |\n|---|:-:|\n| 1 | 2 |"},
      {"> | a | b |\n> |---|---|\n> | 1 | 2 |", "| a | b |\n|---|---|\n| 1 | 2 |"},
      {"- 项\n\n  | a |\n  |---|\n  | 1 |", "| a |\n|---|\n| 1 |"},
      {"1. > | 甲 | 乙 |\n   > |---|---|\n   > | 丙 | 丁 |", "| 甲 | 乙 |\n|---|---|\n| 丙 | 丁 |"},
  };
  for (const auto& c : cases) {
    const auto tables = tablesOf(QString::fromUtf8(c.markdown));
    ASSERT_EQ(tables.size(), 1u) << c.markdown;
    EXPECT_EQ(tables[0]->source().toStdString(), c.source) << c.markdown;
    // Turning on table actions gives every table a ReplyTableActions child.
    EXPECT_NE(tables[0]->findChild<ReplyTableActions*>(), nullptr);
  }
}

TEST(ReplyTableSourceTest, AMismatchedDelimiterRowIsNoTableAndTwoTablesKeepTheirOwnSources) {
  // A delimiter row with fewer columns than the header makes no table.
  EXPECT_TRUE(tablesOf(QStringLiteral("| a | b |\n|---|\n| 1 | 2 |")).empty());
  const auto two = tablesOf(QStringLiteral("| a |\n|---|\n| 1 |\n\n| b |\n|---|\n| 2 |"));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]->source(), QStringLiteral("| a |\n|---|\n| 1 |"));
  EXPECT_EQ(two[1]->source(), QStringLiteral("| b |\n|---|\n| 2 |"));
}

// Without setTableActions, no table gets a toolbar child.
TEST(ReplyTableSourceTest, WithoutTableActionsTablesHaveNoToolbar) {
  ReplyMarkdownView view;
  view.resize(600, 400);
  view.setMarkdown(QStringLiteral("| a |\n|---|\n| 1 |"));
  const auto tables = view.findChildren<markdown::TableBlock*>();
  ASSERT_EQ(tables.size(), 1);
  EXPECT_EQ(tables[0]->findChild<ReplyTableActions*>(), nullptr);
}

}  // namespace
}  // namespace halvex
