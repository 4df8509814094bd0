/*
 * Computes the media card's choices and prices from the offered model JSON and a key/value
 * settings map. quoteMediaModel reads duration, count and resolution from the settings. It picks a
 * base price from a per-second rate, a fixed cost or a generation_fees table, scales that price by
 * count through batchPrice, and builds the display texts. settingsToStart and
 * settingsForModelSwitch reuse the same resolution rules. applyMediaRequest copies only those
 * request values that the given kind accepts.
 */
#include "app/session/media_model_choice_rules.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace halvex {

namespace {

const QString kImage = QStringLiteral("图片");
const QString kVideo = QStringLiteral("视频");
const QString kMusic = QStringLiteral("音乐");
// Separates the two ends of a price range; batchPrice splits on it and joins again with it.
const QChar kRangeDash(0x2013);

bool contains(const std::vector<QString>& list, const QString& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<QString> valueOf(const MediaChoice& settings, const QString& key) {
  const auto found = settings.find(key);
  if (found == settings.end()) return std::nullopt;
  return found->second;
}

// Four decimals at most, without trailing zeros or a trailing point.
QString decimalText(double value) {
  // For example, 2.5 × 3 gives "7.5000" and then "7.5", and 40 gives "40.0000" and then "40". A
  // tiny negative product rounds to "-0".
  QString text = QString::number(value, 'f', 4);
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  if (text == QStringLiteral("-0")) text = QStringLiteral("0");
  return text;
}

std::optional<double> readDecimal(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  // Infinity and NaN are rejected, so a later product stays finite.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> readWhole(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

bool hasFeeTable(const Json& model) {
  const auto fees = model.find("generation_fees");
  return fees != model.end() && fees->is_object();
}

// Fee keys are strings, such as "1", "10" or "720p/10", built by the caller.
std::optional<QString> feeUnder(const Json& model, const QString& key) {
  if (!hasFeeTable(model)) return std::nullopt;
  const Json& fees = model["generation_fees"];
  const auto fee = fees.find(key.toStdString());
  if (fee == fees.end()) return std::nullopt;
  return mediaPriceText(*fee);
}

std::optional<QString> memberPrice(const Json& model, const std::string& key) {
  const auto found = model.find(key);
  if (found == model.end()) return std::nullopt;
  return mediaPriceText(*found);
}

}  // namespace

const std::vector<QString>& defaultMediaRatios() {
  static const std::vector<QString> ratios{QStringLiteral("1:1"),  QStringLiteral("3:2"), QStringLiteral("2:3"),
                                           QStringLiteral("16:9"), QStringLiteral("9:16"), QStringLiteral("4:3"),
                                           QStringLiteral("3:4")};
  return ratios;
}

std::optional<QString> preselectedMediaModel(const std::vector<Json>& models) {
  const Json* chosen = nullptr;
  for (const Json& model : models) {
    const auto preferred = model.find("preferred");
    // Only a JSON true counts as preferred. A preferred model without a string id gives none, with
    // no fallback to another model.
    if (preferred != model.end() && preferred->is_boolean() && preferred->get<bool>()) {
      chosen = &model;
      break;
    }
  }
  if (!chosen && !models.empty()) chosen = &models.front();
  if (!chosen) return std::nullopt;
  const auto id = chosen->find("id");
  if (id == chosen->end() || !id->is_string()) return std::nullopt;
  return QString::fromStdString(id->get<std::string>());
}

std::optional<QString> mediaPriceText(const Json& price) {
  if (price.is_string()) return QString::fromStdString(price.get<std::string>());
  if (price.is_number_integer()) return QString::number(price.get<qint64>());
  if (price.is_number_unsigned()) return QString::number(price.get<quint64>());
  if (price.is_number_float()) {
    const double value = price.get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    // Fifteen significant digits print 0.1 as "0.1" rather than with binary noise.
    return QString::number(value, 'g', 15);
  }
  return std::nullopt;
}

std::optional<QString> batchPrice(const std::optional<QString>& price, int count) {
  if (!price) return std::nullopt;
  // A single item keeps the text even when it is not numeric. For example, "1.5–3" with a count of
  // 2 becomes "3–6", and a count of 0 gives "0".
  if (count == 1) return price;
  QStringList parts = price->split(kRangeDash);
  for (QString& part : parts) {
    const auto value = readDecimal(part);
    if (!value) return std::nullopt;
    part = decimalText(*value * count);
  }
  return parts.join(kRangeDash);
}

std::vector<QString> mediaModelResolutions(const Json& model) {
  std::vector<QString> resolutions;
  if (model.is_object()) {
    const auto listed = model.find("resolutions");
    if (listed != model.end() && listed->is_array()) {
      for (const Json& entry : *listed) {
        if (entry.is_string()) resolutions.push_back(QString::fromStdString(entry.get<std::string>()));
      }
    }
  }
  // Used both when the list is missing and when it has no string entries.
  if (resolutions.empty()) resolutions = {QStringLiteral("480p"), QStringLiteral("720p"), QStringLiteral("1080p")};
  return resolutions;
}

MediaQuote quoteMediaModel(const QString& kind, const Json* model, const MediaChoice& settings) {
  MediaQuote quote;
  // A missing duration keeps 15, and an unreadable one also becomes 15.
  if (const auto duration = valueOf(settings, QStringLiteral("duration"))) quote.seconds = readWhole(*duration).value_or(15);
  const auto count = valueOf(settings, QStringLiteral("count"));
  // A missing count means 1. An unreadable count becomes none, which leaves total unset.
  quote.count = count ? readWhole(*count) : std::optional<int>(1);
  const Json none = Json::object();
  const Json& entry = model && model->is_object() ? *model : none;
  quote.resolutions = mediaModelResolutions(entry);
  const auto chosen = valueOf(settings, QStringLiteral("resolution"));
  // A resolution the model does not list falls back to "720p", even when "720p" is not listed
  // either.
  quote.resolution = chosen && contains(quote.resolutions, *chosen) ? *chosen : QStringLiteral("720p");
  quote.rate = memberPrice(entry, "rate_" + quote.resolution.toStdString());
  const bool feeTable = hasFeeTable(entry);
  const QString seconds = QString::number(quote.seconds);

  std::optional<QString> base;
  // The order of preference is a per-second rate at the resolution, then fixed_cost when there is
  // no fee table, then the table. For video the table is searched by "resolution/seconds" and then
  // by "seconds"; for other kinds by "1". For example, rate "2" for 10 s gives a base of "20".
  if (quote.rate) {
    if (const auto rate = readDecimal(*quote.rate)) base = decimalText(*rate * quote.seconds);
  } else if (!feeTable) {
    base = memberPrice(entry, "fixed_cost");
  } else if (kind == kVideo) {
    base = feeUnder(entry, quote.resolution + QLatin1Char('/') + seconds);
    if (!base) base = feeUnder(entry, seconds);
  } else {
    base = feeUnder(entry, QStringLiteral("1"));
  }

  if (quote.count) {
    const int n = *quote.count;
    // A batch of images has a price of its own in the table; other kinds multiply.
    quote.total = kind == kImage && n > 1 ? feeUnder(entry, QString::number(n)) : batchPrice(base, n);
  }
  if (quote.total) {
    quote.priceText = *quote.total + QStringLiteral(" 算力");
  } else if (feeTable && quote.count) {
    quote.priceText = QStringLiteral("按实际用量计费");
  } else {
    quote.priceText = QStringLiteral("费用待确认");
  }
  if (quote.rate && quote.total) {
    QString line = *quote.rate + QStringLiteral(" 算力/秒 × ") + seconds + QStringLiteral(" 秒");
    // A total exists only when count was read, so dereferencing the count here is sound.
    if (*quote.count >= 2) line += QStringLiteral(" × ") + QString::number(*quote.count) + QStringLiteral(" 条");
    quote.rateLine = line + QStringLiteral(" = ") + *quote.total + QStringLiteral(" 算力");
  }
  return quote;
}

std::optional<MediaChoice> settingsForModelSwitch(const QString& kind, const Json& model, const MediaChoice& settings) {
  // Only video has a resolution to correct, so other kinds never change.
  if (kind != kVideo) return std::nullopt;
  const auto chosen = valueOf(settings, QStringLiteral("resolution"));
  if (chosen && contains(mediaModelResolutions(model), *chosen)) return std::nullopt;
  // When no resolution is set, chosen differs from "720p" and "720p" gets written. A "720p" the
  // model lacks is kept.
  if (chosen == QStringLiteral("720p")) return std::nullopt;
  MediaChoice changed = settings;
  changed[QStringLiteral("resolution")] = QStringLiteral("720p");
  return changed;
}

MediaChoice settingsToStart(const QString& kind, const Json* model, const MediaChoice& settings) {
  MediaChoice started = settings;
  const MediaQuote quote = quoteMediaModel(kind, model, settings);
  // Writes the effective resolution and rate from the quote, so the start uses what the card
  // priced.
  if (kind == kVideo) started[QStringLiteral("resolution")] = quote.resolution;
  if (quote.rate) started[QStringLiteral("rate")] = *quote.rate;
  if (valueOf(settings, QStringLiteral("mode")) == QStringLiteral("instrumental")) {
    started[QStringLiteral("gender")] = QStringLiteral("auto");
  }
  return started;
}

MediaChoice applyMediaRequest(const QString& kind, MediaChoice settings, const MediaChoice& request,
                              const std::vector<QString>& counts, const std::vector<QString>& ratios) {
  const auto requested = valueOf(request, QStringLiteral("kind"));
  // A request for another kind leaves the settings as they are. Music also accepts a second kind
  // name.
  if (!requested || !(*requested == kind || (kind == kMusic && *requested == QStringLiteral("音频")))) return settings;
  // A count is taken only when it is one of the offered counts.
  if (const auto count = valueOf(request, QStringLiteral("count")); count && contains(counts, *count)) {
    settings[QStringLiteral("count")] = *count;
  }
  if (kind == kImage || kind == kVideo) {
    // Video ratios are limited to these three, while images use the list the caller offers.
    static const std::vector<QString> videoRatios{QStringLiteral("1:1"), QStringLiteral("9:16"), QStringLiteral("16:9")};
    const auto ratio = valueOf(request, QStringLiteral("ratio"));
    if (ratio && contains(kind == kVideo ? videoRatios : ratios, *ratio)) settings[QStringLiteral("ratio")] = *ratio;
  }
  if (kind == kVideo) {
    // Duration and resolution are copied without checks. quoteMediaModel later falls back to 15 s
    // and 720p.
    if (const auto duration = valueOf(request, QStringLiteral("duration"))) settings[QStringLiteral("duration")] = *duration;
    if (const auto resolution = valueOf(request, QStringLiteral("resolution"))) {
      settings[QStringLiteral("resolution")] = *resolution;
    }
  }
  if (kind == kMusic) {
    // Mode defaults to song. Gender is auto for instrumental mode or when the request names none.
    const QString mode = valueOf(request, QStringLiteral("mode")).value_or(QStringLiteral("song"));
    settings[QStringLiteral("mode")] = mode;
    settings[QStringLiteral("gender")] = mode == QStringLiteral("instrumental")
                                             ? QStringLiteral("auto")
                                             : valueOf(request, QStringLiteral("gender")).value_or(QStringLiteral("auto"));
  }
  return settings;
}

}  // namespace halvex
