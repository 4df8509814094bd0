#pragma once

// The account's project materials as the service keeps them, for the scripted test service: the
// project (library) names, the catalogue read in pages of 150, uploads kept by material id (a
// second upload of one id replaces the first), moves, removals, each material's content and the
// project of each conversation. Uploads can be made to fail, and every answer held back.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace halvex::testing {

struct RecordedRequest;

class ProjectMaterialsPlay {
 public:
  using Json = nlohmann::ordered_json;

  struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};
  };

  // MATERIALS: catalogue entries (kind, id, name, …, and optionally their "content" as text),
  // newest first; PROJECTS: the names.
  void play(Json materials, Json projects);
  // The next COUNT uploads fail with a 500 and INTERNAL_ERROR.
  void failUploads(int count);
  void setDelay(std::chrono::milliseconds delay);
  Json materials() const;
  Json projects() const;
  // The bytes each uploaded material holds, by id.
  std::optional<std::string> content(const std::string& id) const;

  // The answer for a request below /api/v1/project-materials, or none (not playing, other path).
  std::optional<Answer> answer(const RecordedRequest& request);

 private:
  mutable std::mutex mutex_;
  bool playing_ = false;
  Json materials_ = Json::array();
  Json projects_ = Json::array();
  Json contents_ = Json::object();  // id → base64 bytes of an upload
  std::map<std::string, std::string> texts_;  // id → the content a played entry brought
  int failingUploads_ = 0;
  std::chrono::milliseconds delay_{0};
};

}  // namespace halvex::testing
