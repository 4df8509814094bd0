/*
 * Computes a line diff without context lines. Both texts are split into lines that keep their line
 * ends, and each distinct line is mapped to an integer. dtl then finds a shortest edit script on
 * the two integer sequences. Its delete and add flags are walked in step to emit hunks, each
 * listing its removed lines before its added ones.
 */
#include "app/features/projects/line_changes.h"

#include <QHash>
#include <QStringList>
#include <dtl/dtl.hpp>
#include <vector>

namespace halvex::projects {
namespace {

// Lines with their line ends; a last line without one counts when it is not empty.
QStringList linesWithEnds(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
    // A CR followed by LF is one line end and a lone CR also ends a line, so "a\r\nb\rc" gives
    // "a\r\n", "b\r" and "c".
    if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n')) ++i;
    lines.append(text.mid(start, i + 1 - start));
    start = i + 1;
  }
  // Text after the last line end becomes a final line; empty text gives no lines at all.
  if (start < size) lines.append(text.mid(start));
  return lines;
}

// All trailing CR and LF characters are cut for display only; since lines are compared with their
// ends, "a\n" against "a\r\n" still shows as -a and +a.
QStringView withoutLineEnd(const QString& line) {
  qsizetype end = line.size();
  while (end > 0 && (line.at(end - 1) == QLatin1Char('\n') || line.at(end - 1) == QLatin1Char('\r'))) --end;
  return QStringView(line).left(end);
}

}  // namespace

LineChanges lineChanges(const QString& oldText, const QString& newText) {
  const QStringList oldLines = linesWithEnds(oldText);
  const QStringList newLines = linesWithEnds(newText);

  // The diff runs on numbers: equal lines get equal numbers.
  QHash<QString, int> numbers;
  auto numbered = [&numbers](const QStringList& lines) {
    std::vector<int> sequence;
    sequence.reserve(lines.size());
    for (const QString& line : lines) {
      auto found = numbers.constFind(line);
      // One table serves both texts, so a line that occurs in both gets the same number in each
      // sequence, and the diff sees it as equal.
      if (found == numbers.constEnd()) found = numbers.insert(line, int(numbers.size()));
      sequence.push_back(*found);
    }
    return sequence;
  };
  const std::vector<int> oldSequence = numbered(oldLines);
  const std::vector<int> newSequence = numbered(newLines);

  std::vector<bool> removed(oldLines.size(), false);
  std::vector<bool> added(newLines.size(), false);
  dtl::Diff<int, std::vector<int>> diff(oldSequence, newSequence);
  diff.compose();
  for (const auto& [element, info] : diff.getSes().getSequence()) {
    // dtl's indices are 1-based, hence the minus one before marking the flag.
    if (info.type == dtl::SES_DELETE) removed[static_cast<std::size_t>(info.beforeIdx - 1)] = true;
    if (info.type == dtl::SES_ADD) added[static_cast<std::size_t>(info.afterIdx - 1)] = true;
  }

  LineChanges changes;
  const std::size_t oldCount = oldLines.size();
  const std::size_t newCount = newLines.size();
  std::size_t k = 0;
  std::size_t j = 0;
  // k and j walk the old and new lines together: a pair of kept lines is skipped, anything else
  // opens a hunk at the current 1-based positions. Old a,b,c against new a,x,c gives one hunk "@@
  // -2 +2 @@" with -b and +x, and deleted and added both end at 1.
  while (k < oldCount || j < newCount) {
    if (k < oldCount && j < newCount && !removed[k] && !added[j]) {
      ++k;
      ++j;
      continue;
    }
    const std::size_t hunkOld = k;
    const std::size_t hunkNew = j;
    changes.patch += QStringLiteral("@@ -") + QString::number(k + 1) + QStringLiteral(" +") + QString::number(j + 1) +
                     QStringLiteral(" @@\n");
    for (; k < oldCount && removed[k]; ++k) {
      changes.patch += QLatin1Char('-');
      changes.patch += withoutLineEnd(oldLines.at(k));
      changes.patch += QLatin1Char('\n');
      ++changes.deleted;
    }
    for (; j < newCount && added[j]; ++j) {
      changes.patch += QLatin1Char('+');
      changes.patch += withoutLineEnd(newLines.at(j));
      changes.patch += QLatin1Char('\n');
      ++changes.added;
    }
    // A diff pairs every kept line, so a hunk always takes a line; this only guards the loop.
    if (k == hunkOld && j == hunkNew) break;
  }
  return changes;
}

}  // namespace halvex::projects
