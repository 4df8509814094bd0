#pragma once

// The progress phrase that leads a run's status line: what the assistant is checking after its
// last step, in the words of the task (a step that failed, images saved so far against the count
// the task asked for, a page or an account to verify).

#include <QString>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex::runs {

// The phrase for the run's STEPS (at least one) whose last tool has LABEL.
QString businessProgress(const QString& instructions, const std::vector<Json>& steps, const QString& label);

// The saved image file names that the `generate_image` steps report, in order, once each.
std::vector<QString> savedImagePaths(const std::vector<Json>& steps);
// How many images the instructions ask for (the last count named), or none.
std::optional<qint64> requestedImageCount(const QString& instructions);
// The images the task should end with: the count asked for, else the sum of the steps' counts.
std::optional<qint64> imageTarget(const QString& instructions, const std::vector<Json>& steps);
// The instructions ask to analyse an account or a blogger.
bool accountAnalysis(const QString& instructions);
// A step's arguments as a map; anything that is not a JSON object reads as an empty map.
Json stepArguments(const Json& step);

}  // namespace halvex::runs
