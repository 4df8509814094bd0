#pragma once

// The rules of the model chooser that need no widget: catalogue entry fields, brand grouping,
// interface status, tag colours, the context window options and the reasoning effort values.

#include <QColor>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/theme/color_scheme.h"
#include "app/session/context_window.h"
#include "app/session/workspace_state.h"

namespace halvex {

// ---- catalogue entries ----
QString modelId(const Json& entry);
// The string member NAME, or empty when it is absent or no string.
QString modelText(const Json& entry, const char* name);
// The first entry with ID, or null.
const Json* findModel(const std::vector<Json>& models, const QString& id);

// ---- brands ----
// brand_id, else brand_name, else "other".
QString brandKey(const Json& entry);

struct ModelBrand {
  QString key;
  std::vector<Json> models;  // catalogue order; never empty
  // The first model's brand_name, or "其他".
  QString name() const;
  const Json& first() const { return models.front(); }
};

// Brands in the order of their first model; models keep catalogue order.
std::vector<ModelBrand> modelsByBrand(const std::vector<Json>& models);

// ---- interface status and tags ----
struct ModelStatus {
  QString label;
  QColor color;
};
ModelStatus modelStatus(const ColorScheme& scheme, const Json& entry);
// Sample count, success rate, first-token time and last completion, joined by " · ".
QString statusDetails(const Json& entry);

// picker_tag_color when it is "#" and six hexadecimal digits; none otherwise.
std::optional<QColor> tagColor(const Json& entry);
// Black on light backgrounds (relative luminance above 0.179), else white.
QColor tagTextColor(const QColor& background);
double relativeLuminance(const QColor& color);

// ---- context window ----
// "300K", "1M", or the plain number.
QString contextLabel(qint64 tokens);
QString contextMenuTitle(const Json* entry);

// ---- reasoning effort ----
inline constexpr std::array<ReasoningEffort, 3> kReasoningEfforts{ReasoningEffort::Low, ReasoningEffort::High,
                                                                  ReasoningEffort::XHigh};
// "low", "high", "xhigh": what the service receives.
QString effortName(ReasoningEffort effort);
// "低", "高", "极致".
QString effortLabel(ReasoningEffort effort);
// "ReasoningEffort." and the name.
QString effortToString(ReasoningEffort effort);
// The value whose name or label equals the entry's reasoning_level.
std::optional<ReasoningEffort> defaultEffort(const Json& entry);

}  // namespace halvex
