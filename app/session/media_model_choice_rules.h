#pragma once

// The rules of the media model choice, without widgets: which offered model is highlighted
// first, what the highlighted model costs for the present settings, how a request the user made
// beforehand in the conversation shapes the first settings, and what a switch of model or the
// start of generation writes into the settings.

#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/session/chat_turn.h"

namespace halvex {

// The ratios offered when the event names none.
const std::vector<QString>& defaultMediaRatios();

// The id of the first offered model marked `preferred`, else of the first model; none without.
std::optional<QString> preselectedMediaModel(const std::vector<Json>& models);

// A price (a number or a text) as text; none for anything else.
std::optional<QString> mediaPriceText(const Json& price);

// PRICE for COUNT items: a range "a–b" is multiplied part by part; a part that is no decimal
// number makes the whole price unknown. One item keeps the text as it stands.
std::optional<QString> batchPrice(const std::optional<QString>& price, int count);

// The resolutions a video model offers ("480p", "720p", "1080p" when it names none).
std::vector<QString> mediaModelResolutions(const Json& model);

// What the card shows for the highlighted model and the settings.
struct MediaQuote {
  int seconds = 15;
  std::optional<int> count;  // none: the settings' count is no whole number
  QString resolution;        // the effective resolution (video)
  std::vector<QString> resolutions;
  std::optional<QString> rate;  // per second, at the effective resolution
  std::optional<QString> total;
  QString priceText;
  // "2 算力/秒 × 10 秒 × 2 条 = 40 算力", only for a model priced per second.
  std::optional<QString> rateLine;
};
MediaQuote quoteMediaModel(const QString& kind, const Json* model, const MediaChoice& settings);

// The settings after the user taps MODEL: a video resolution the model lacks falls back to
// "720p". None when nothing changes.
std::optional<MediaChoice> settingsForModelSwitch(const QString& kind, const Json& model, const MediaChoice& settings);

// The settings sent with the start of generation with MODEL.
MediaChoice settingsToStart(const QString& kind, const Json* model, const MediaChoice& settings);

// The first settings with the values of the conversation's media REQUEST (kind, count, ratio,
// duration, resolution, mode, gender) laid over them, when the request is for this kind.
MediaChoice applyMediaRequest(const QString& kind, MediaChoice settings, const MediaChoice& request,
                              const std::vector<QString>& counts, const std::vector<QString>& ratios);

}  // namespace halvex
