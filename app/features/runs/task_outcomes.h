#pragma once

// What a project run has produced so far, read from the turn's task instructions and the run's
// executed steps (maps with `name`, `path`, `arguments` as JSON text and `result`): the images
// saved, how many the task wants, the workbooks of a row merge, whether the task analyses an
// account and which profile was confirmed, and the progress text after a step. Pure functions:
// nothing here touches the disk or the service.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex::runs {

// Saved image names of the `generate_image` steps, in order, without duplicates.
QStringList savedImagePaths(const std::vector<Json>& steps);
// The image count the instructions ask for ("生成 3 张海报" → 3), the last one named.
std::optional<int> requestedImageCount(const QString& instructions);
// The step's arguments as a map; empty when absent or not an object.
Json stepArguments(const Json& step);
// The count asked for, else the sum of the positive `count` arguments of the image steps.
std::optional<int> imageTarget(const QString& instructions, const std::vector<Json>& steps);

struct RowMerge {
  QStringList sources;
  QString output;
  bool operator==(const RowMerge&) const = default;
};
// The workbooks that "按行合并为 …" names: 2 to 16 sources before it and one output after it.
std::optional<RowMerge> requestedRowMerge(const QString& instructions);

bool accountAnalysis(const QString& instructions);
// The one profile address that a page read confirmed against the address or "@name" the
// instructions give.
std::optional<QString> verifiedProfile(const QString& instructions, const std::vector<Json>& steps);

// The progress text after the last of STEPS (not empty); LABEL is the step tool's label.
QString businessProgress(const QString& instructions, const std::vector<Json>& steps, const QString& label);

// "已保存图片：a、b。" for a failure summary; empty when no image was saved.
QString savedImagesLine(const std::vector<Json>& steps);

}  // namespace halvex::runs
