#pragma once

// SkillVideo: a video that a skill returned, found in the skill result's data, and
// SkillVideoCard, its player under the reply with buttons that copy the video's and the cover's
// addresses.

#include <QString>
#include <QWidget>
#include <optional>

#include "app/core/api/json.h"

namespace halvex {

struct SkillVideo {
  QString url;                  // http or https
  std::optional<QString> cover;  // http or https
  QString title;

  // The video of a skill result's data (a JSON object); none without a usable address.
  static std::optional<SkillVideo> fromResult(const std::optional<Json>& data);
  // The value when it is an http or https address with a host and no user information.
  static std::optional<QString> httpUrl(const Json* value);
  // The player page: one video element on a near-black ground, with its failure overlay.
  QString playerHtml() const;
  bool operator==(const SkillVideo& other) const = default;
};

class SkillVideoCard : public QWidget {
  Q_OBJECT

 public:
  SkillVideoCard(SkillVideo video, QWidget* parent = nullptr);
  const SkillVideo& video() const { return video_; }

 private:
  SkillVideo video_;
};

}  // namespace halvex
