// The event stream's splitter and decoder on arbitrary bodies cut at arbitrary places:
// - the lines do not depend on where the body was cut, and match a plain reading of the framing;
// - decoding a line fails with ResponseFormatError and nothing else;
// - the order-keeping JSON reader agrees with the JSON library's own parser on every document
//   within the nesting limit and without a NUL, member order and duplicate members included.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/api/api_failure.h"
#include "app/core/api/event_stream.h"
#include "app/core/api/json_parse.h"

using namespace halvex;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Lines at LF, CR or CRLF, the last one kept when it has no terminator.
std::vector<std::string> plainLines(std::string_view body) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t at = 0; at < body.size(); ++at) {
    const char c = body[at];
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && at + 1 < body.size() && body[at + 1] == '\n') ++at;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> splitInChunks(std::string_view body, uint8_t seed) {
  SseLineSplitter splitter;
  std::vector<std::string> lines;
  uint32_t state = seed * 2654435761u + 1;
  for (size_t at = 0; at < body.size();) {
    state = state * 1103515245u + 12345u;
    const size_t size = std::min<size_t>(body.size() - at, seed == 0 ? body.size() : (state >> 16) % 17);
    splitter.append(body.substr(at, size));
    at += size;
    while (auto line = splitter.nextLine()) lines.emplace_back(*line);
  }
  if (auto last = splitter.finish()) lines.emplace_back(*last);
  return lines;
}

size_t depthOf(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') ++at;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

void checkDocument(std::string_view text) {
  const std::optional<Json> ours = parseJson(text);
  // The library parser stops at a NUL as if the text ended there; ours refuses it.
  if (text.find('\0') != std::string_view::npos || depthOf(text) > kMaximumJsonDepth) return require(!ours);
  const Json theirs = Json::parse(text.begin(), text.end(), nullptr, false);
  require(ours.has_value() == !theirs.is_discarded());
  if (ours) require(ours->dump() == theirs.dump());
}

void checkLine(std::string_view line) {
  try {
    decodeEventLine(line);
  } catch (const ResponseFormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::vector<std::string> lines = splitInChunks(body, seed);
  require(lines == plainLines(body));
  require(splitInChunks(body, 0) == lines);
  for (const std::string& line : lines) checkLine(line);
  checkDocument(body);
  return 0;
}
