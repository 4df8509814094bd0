/*
 * Plays the project-materials endpoints of the scripted test service: a project list, a material
 * catalog, uploads and reading content back. `answer` splits the path after the root into segments
 * and chooses a branch by method and segment shape, all under one mutex. Played text content sits
 * in `texts_`, and uploaded base64 sits in `contents_`. Reads look at `texts_` first, and an
 * upload clears the text for its id. `failUploads` and `setDelay` change later answers: the first
 * makes the next uploads fail, and the second adds its delay to every answer.
 */
#include "tests/service/project_materials_play.h"

#include <ctime>
#include <vector>

#include "tests/service/test_service.h"

namespace halvex::testing {

namespace {

const std::string kRoot = "/api/v1/project-materials";
// The most catalog entries one GET returns.
constexpr size_t kPage = 150;

// UTC time with the milliseconds always .000.
std::string nowText() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&now));
  return text;
}

// Characters outside the alphabet are skipped, so '=' padding and line breaks need no special
// case. Each character adds 6 bits, and a byte is emitted whenever 8 are held. Four characters
// give 24 bits, three bytes; "xx==" gives 12 bits, one byte, and the last 4 bits are dropped.
std::string decodeBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (const char character : text) {
    const size_t index = alphabet.find(character);
    if (index == std::string::npos) continue;  // padding and line breaks
    value = (value << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return bytes;
}

// "/catalog/file/7" gives ["catalog", "file", "7"]. Empty pieces from leading, trailing or doubled
// slashes are dropped, so "" gives none.
std::vector<std::string> parts(const std::string& path) {
  std::vector<std::string> list;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) list.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return list;
}

ProjectMaterialsPlay::Answer data(const nlohmann::ordered_json& value) {
  return ProjectMaterialsPlay::Answer{200, nlohmann::ordered_json{{"data", value}}.dump()};
}
ProjectMaterialsPlay::Answer failure(int status, const std::string& code) {
  return ProjectMaterialsPlay::Answer{status, nlohmann::ordered_json{{"error", {{"code", code}}}}.dump()};
}

}  // namespace

// Non-array inputs become empty. The text of an entry's string `content` moves into `texts_` under
// the entry's id and is removed from the entry; other entries are kept as given.
void ProjectMaterialsPlay::play(Json materials, Json projects) {
  std::lock_guard lock(mutex_);
  playing_ = true;
  materials_ = materials.is_array() ? std::move(materials) : Json::array();
  projects_ = projects.is_array() ? std::move(projects) : Json::array();
  // A played entry may bring its content as text ("content"), which the service keeps apart.
  for (Json& entry : materials_) {
    if (!entry.is_object() || !entry.value("content", Json()).is_string()) continue;
    texts_[entry.value("id", std::string())] = entry["content"].get<std::string>();
    entry.erase("content");
  }
}

// Only upload requests use up this count.
void ProjectMaterialsPlay::failUploads(int count) {
  std::lock_guard lock(mutex_);
  failingUploads_ = count;
}

void ProjectMaterialsPlay::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

ProjectMaterialsPlay::Json ProjectMaterialsPlay::materials() const {
  std::lock_guard lock(mutex_);
  return materials_;
}

ProjectMaterialsPlay::Json ProjectMaterialsPlay::projects() const {
  std::lock_guard lock(mutex_);
  return projects_;
}

// Played text wins; otherwise an upload's base64 is decoded. An id with neither gives none.
std::optional<std::string> ProjectMaterialsPlay::content(const std::string& id) const {
  std::lock_guard lock(mutex_);
  if (const auto text = texts_.find(id); text != texts_.end()) return text->second;
  if (!contents_.contains(id)) return std::nullopt;
  return decodeBase64(contents_[id].get<std::string>());
}

std::optional<ProjectMaterialsPlay::Answer> ProjectMaterialsPlay::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // Returning none while not playing or off the root lets other plays answer.
  if (!playing_ || request.path.rfind(kRoot, 0) != 0) return std::nullopt;
  const std::vector<std::string> segments = parts(request.path.substr(kRoot.size()));
  const std::string& method = request.method;
  std::optional<Answer> answered;
  // Parsed without exceptions. An unparsable body is not an object, so the body checks below
  // refuse it or treat its project as null.
  const Json body = Json::parse(request.body, nullptr, false);
  // Only a string is kept as a project; anything else unassigns it.
  const auto projectOf = [&](const Json& value) { return value.is_string() ? value : Json(nullptr); };

  if (segments.empty() && method == "GET") {
    answered = data(projects_);
  } else if (segments.empty() && method == "PUT") {
    // PUT on the root with ?project=name adds the name. An empty or existing name gets a 409.
    const std::string name = request.query("project").value_or(std::string());
    bool taken = name.empty();
    for (const Json& project : projects_) taken = taken || project == name;
    if (taken) {
      answered = failure(409, "CONFLICT");
    } else {
      projects_.push_back(name);
      answered = data(nullptr);
    }
  } else if (segments.size() == 1 && segments[0] == "catalog" && method == "GET") {
    // Offset 300 returns entries 300–449, or fewer near the end.
    const size_t offset = std::stoul(request.query("offset").value_or("0"));
    Json page = Json::array();
    for (size_t index = offset; index < materials_.size() && page.size() < kPage; ++index) page.push_back(materials_[index]);
    answered = data(page);
  } else if (segments.size() == 3 && segments[0] == "catalog" && (method == "PUT" || method == "DELETE")) {
    for (auto entry = materials_.begin(); entry != materials_.end(); ++entry) {
      if (entry->value("kind", std::string()) != segments[1] || entry->value("id", std::string()) != segments[2]) continue;
      if (method == "DELETE") {
        materials_.erase(entry);
      } else {
        (*entry)["project"] = projectOf(body.is_object() ? body.value("project", Json()) : Json());
      }
      answered = data(nullptr);
      break;
    }
    if (!answered) answered = failure(404, "NOT_FOUND");
  } else if (segments.size() == 2 && segments[0] == "tasks" && method == "PUT") {
    answered = data(nullptr);
  } else if (segments.size() == 1 && method == "PUT") {
    // Pending failures are used up before the body is checked, so even a malformed upload consumes
    // one.
    if (failingUploads_ > 0) {
      --failingUploads_;
      answered = failure(500, "INTERNAL_ERROR");
    } else if (!body.is_object() || !body.value("name", Json()).is_string() || !body.value("bytes", Json()).is_string()) {
      answered = failure(400, "BAD_REQUEST");
    } else {
      const std::string& id = segments[0];
      const std::string bytes = body["bytes"].get<std::string>();
      // `size` is the decoded byte count. The project and task come from the query, not the body.
      Json entry{{"kind", "file"},
                 {"id", id},
                 {"name", body["name"]},
                 {"size", decodeBase64(bytes).size()},
                 {"project", request.query("project") ? Json(*request.query("project")) : Json(nullptr)},
                 {"created_at", nowText()}};
      if (const auto task = request.query("task")) entry["conversation_id"] = *task;
      // An earlier file with the same id is removed and the new entry goes to the front, so the
      // catalog lists the newest first.
      for (auto old = materials_.begin(); old != materials_.end(); ++old) {
        if (old->value("kind", std::string()) == "file" && old->value("id", std::string()) == id) {
          materials_.erase(old);
          break;
        }
      }
      materials_.insert(materials_.begin(), std::move(entry));
      contents_[id] = bytes;
      texts_.erase(id);
      answered = data(nullptr);
    }
  } else if (segments.size() == 2 && segments[1] == "content" && method == "GET" && texts_.count(segments[0]) > 0) {
    answered = Answer{200, texts_[segments[0]], "application/octet-stream"};
  } else if (segments.size() == 2 && segments[1] == "content" && method == "GET") {
    if (!contents_.contains(segments[0])) {
      answered = failure(404, "NOT_FOUND");
    } else {
      answered = Answer{200, decodeBase64(contents_[segments[0]].get<std::string>()), "application/octet-stream"};
    }
  }
  // The delay goes on every answer, refusals included.
  if (answered) answered->delay = delay_;
  return answered;
}

}  // namespace halvex::testing
