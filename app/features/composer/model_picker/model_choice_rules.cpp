/*
 * Turns the service's model catalogue entries, which are JSON objects, into what the model chooser
 * shows: ids and text fields, brand groups, an interface status label and colour, hover details,
 * tag colours, context window labels and reasoning effort names. Every function here is free and
 * keeps no state, so calls can come in any order. String fields are read through modelText, so an
 * absent or non-string member reads as empty and callers test for emptiness rather than for
 * presence.
 */
#include "app/features/composer/model_picker/model_choice_rules.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <map>

#include "app/core/api/json_members.h"

namespace halvex {

QString modelText(const Json& entry, const char* name) { return jsonTextOrEmpty(entry, name); }

QString modelId(const Json& entry) { return modelText(entry, "id"); }

const Json* findModel(const std::vector<Json>& models, const QString& id) {
  for (const Json& entry : models) {
    // On duplicate ids the first entry in catalogue order wins.
    if (modelId(entry) == id) return &entry;
  }
  return nullptr;
}

QString brandKey(const Json& entry) {
  // An empty brand_id still counts as a key, as the service sent it.
  if (entry.is_object() && entry.contains("brand_id") && entry["brand_id"].is_string()) return modelText(entry, "brand_id");
  if (entry.is_object() && entry.contains("brand_name") && entry["brand_name"].is_string()) return modelText(entry, "brand_name");
  return QStringLiteral("other");
}

QString ModelBrand::name() const {
  const QString name = modelText(first(), "brand_name");
  return name.isEmpty() ? QStringLiteral("其他") : name;
}

std::vector<ModelBrand> modelsByBrand(const std::vector<Json>& models) {
  std::vector<ModelBrand> brands;
  std::map<QString, std::size_t> positions;
  for (const Json& entry : models) {
    const QString key = brandKey(entry);
    // The map holds each key's position in brands, so a brand's place is fixed by its first model:
    // with A (brand x), B (brand y) and C (brand x) the result is x:{A, C}, then y:{B}.
    auto [position, added] = positions.emplace(key, brands.size());
    if (added) brands.push_back(ModelBrand{key, {}});
    brands[position->second].models.push_back(entry);
  }
  return brands;
}

ModelStatus modelStatus(const ColorScheme& scheme, const Json& entry) {
  const QString status = modelText(entry, "api_status");
  const bool dark = scheme.isDark();
  // Each known status has its own colour for dark and light schemes; an absent or unknown
  // api_status gives "暂无数据" in the scheme's variant text colour.
  if (status == QStringLiteral("idle")) return {QStringLiteral("空闲"), QColor::fromRgba(dark ? 0xFF6ADE9A : 0xFF128044)};
  if (status == QStringLiteral("congested")) return {QStringLiteral("拥挤"), QColor::fromRgba(dark ? 0xFFFFD34D : 0xFF927000)};
  if (status == QStringLiteral("busy")) return {QStringLiteral("繁忙"), QColor::fromRgba(dark ? 0xFFFF8E8E : 0xFFC33434)};
  return {QStringLiteral("暂无数据"), scheme.onSurfaceVariant()};
}

namespace {

std::optional<QDateTime> parsedTime(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  QString normalised = text.trimmed();
  // The date and time may be separated by a blank as well as by "T".
  if (normalised.size() > 10 && normalised.at(10) == QLatin1Char(' ')) normalised[10] = QLatin1Char('T');
  // The form with milliseconds is tried first, then the plain ISO form; text that fails both gives
  // none and no completion part.
  QDateTime time = QDateTime::fromString(normalised, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(normalised, Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  return time;
}

}  // namespace

QString statusDetails(const Json& entry) {
  if (!entry.is_object()) return {};
  QStringList parts;
  // Each part appears only when its member yields text, so sample_count 42 and success_percent 95
  // alone give "已统计 42/60 次 · 成功率 95%"; with no parts the result is empty.
  if (auto count = jsonScalarText(entry, "sample_count")) parts << QStringLiteral("已统计 ") + *count + QStringLiteral("/60 次");
  if (auto rate = jsonScalarText(entry, "success_percent")) parts << QStringLiteral("成功率 ") + *rate + QStringLiteral("%");
  if (auto firstToken = jsonScalarText(entry, "avg_first_token_ms")) {
    parts << QStringLiteral("平均首 Token ") + *firstToken + QStringLiteral(" ms");
  }
  if (auto time = parsedTime(modelText(entry, "api_status_at"))) {
    parts << QStringLiteral("最近完成 ") + time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  return parts.join(QStringLiteral(" · "));
}

std::optional<QColor> tagColor(const Json& entry) {
  static const QRegularExpression pattern(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
  const QString text = modelText(entry, "picker_tag_color");
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  // The six digits are read as hexadecimal and forced fully opaque: "#336699" becomes 0x336699 |
  // 0xFF000000.
  return QColor::fromRgb(text.mid(1).toUInt(nullptr, 16) | 0xFF000000u);
}

double relativeLuminance(const QColor& color) {
  auto linear = [](double channel) {
    // Linearises one channel in 0..1: 0.5 gives ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214.
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

QColor tagTextColor(const QColor& background) {
  // Mid-grey (0.5, 0.5, 0.5) has luminance ≈ 0.214, above 0.179, so its tag text is black.
  return relativeLuminance(background) > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

QString contextLabel(qint64 tokens) {
  // The largest exact unit wins: 2000000 gives "2M", 300000 gives "300K", and 128500 stays
  // "128500".
  if (tokens % 1000000 == 0) return QString::number(tokens / 1000000) + QLatin1Char('M');
  if (tokens % 1000 == 0) return QString::number(tokens / 1000) + QLatin1Char('K');
  return QString::number(tokens);
}

QString contextMenuTitle(const Json* entry) {
  const qint64 limit = modelContextLimit(entry);
  // At or above the last value of kContextOptions the title names no limit; below it, it tells
  // whether context_tokens was an integer in the entry and shows the limit's label.
  if (limit >= kContextOptions.back()) return QStringLiteral("上下文窗口");
  const bool configured = entry && entry->is_object() && entry->contains("context_tokens") &&
                          (*entry)["context_tokens"].is_number_integer();
  return QStringLiteral("上下文窗口 · ") + (configured ? QStringLiteral("平台配置上限") : QStringLiteral("平台默认上限")) +
         QLatin1Char(' ') + contextLabel(limit);
}

QString effortName(ReasoningEffort effort) {
  switch (effort) {
    case ReasoningEffort::Low: return QStringLiteral("low");
    case ReasoningEffort::High: return QStringLiteral("high");
    case ReasoningEffort::XHigh: return QStringLiteral("xhigh");
  }
  // Reached only for a value outside the three enumerators; effortLabel does the same.
  return {};
}

QString effortLabel(ReasoningEffort effort) {
  switch (effort) {
    case ReasoningEffort::Low: return QStringLiteral("低");
    case ReasoningEffort::High: return QStringLiteral("高");
    case ReasoningEffort::XHigh: return QStringLiteral("极致");
  }
  return {};
}

QString effortToString(ReasoningEffort effort) { return QStringLiteral("ReasoningEffort.") + effortName(effort); }

std::optional<ReasoningEffort> defaultEffort(const Json& entry) {
  const QString level = modelText(entry, "reasoning_level");
  if (level.isEmpty()) return std::nullopt;
  for (ReasoningEffort effort : kReasoningEfforts) {
    // Either the service name or the Chinese label is accepted, so "high" and "高" both give High;
    // an empty or unmatched level gives none.
    if (effortName(effort) == level || effortLabel(effort) == level) return effort;
  }
  return std::nullopt;
}

}  // namespace halvex
