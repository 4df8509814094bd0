// Event-stream framing and decoding throughput, for typical delta events (~100 bytes) and for
// 64 KB events, fed in 16 KB network-sized chunks; and the decoding of one event that is a single
// large object, against the JSON library's own order-keeping parser, which inserts every member
// through a linear search.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/core/api/event_stream.h"

namespace {

// Builds one event line: a "data: " prefix, then a JSON delta whose text repeats a mixed multibyte
// and ASCII pattern until the line is at least size bytes long. The pattern is added whole, so the
// line can run past size by up to one pattern's UTF-8 length.
std::string eventLine(size_t size) {
  const std::string head = R"(data: {"type":"delta","text":")";
  const std::string tail = "\"}";
  std::string text;
  const std::string pattern = "回复内容 reply text ";
  while (head.size() + text.size() + tail.size() < size) text += pattern;
  return head + text + tail;
}

// Each event ends with "\n\n", and the body is cut into fixed slices regardless of content, so a
// line, or even a multibyte character, can straddle two chunks. The last chunk may be shorter: 200
// events of about 64 KB make roughly 13 MB, or about 800 chunks of 16 KB.
std::vector<std::string> bodyChunks(size_t eventSize, size_t events, size_t chunkSize = 16 * 1024) {
  std::string body;
  const std::string line = eventLine(eventSize);
  for (size_t i = 0; i < events; ++i) body += line + "\n\n";
  std::vector<std::string> chunks;
  for (size_t at = 0; at < body.size(); at += chunkSize) chunks.push_back(body.substr(at, chunkSize));
  return chunks;
}

size_t totalSize(const std::vector<std::string>& chunks) {
  size_t size = 0;
  for (const auto& chunk : chunks) size += chunk.size();
  return size;
}

void framing(benchmark::State& state) {
  const size_t eventSize = static_cast<size_t>(state.range(0));
  // Small events get 20,000 per iteration (about 2 MB of body) and 64 KB events get 200 (about 13
  // MB).
  const size_t events = eventSize < 1024 ? 20000 : 200;
  const auto chunks = bodyChunks(eventSize, events);
  for (auto _ : state) {
    // A new splitter for each iteration, so no partial line is carried from one pass over the body
    // into the next.
    halvex::SseLineSplitter splitter;
    size_t lines = 0;
    for (const auto& chunk : chunks) {
      splitter.append(chunk);
      while (auto line = splitter.nextLine()) lines += !line->empty();
    }
    benchmark::DoNotOptimize(lines);
  }
  // Bytes are the whole body as fed in, separators included.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalSize(chunks)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events));
}

void framingAndDecoding(benchmark::State& state) {
  const size_t eventSize = static_cast<size_t>(state.range(0));
  const size_t events = eventSize < 1024 ? 20000 : 200;
  const auto chunks = bodyChunks(eventSize, events);
  for (auto _ : state) {
    halvex::SseLineSplitter splitter;
    size_t decoded = 0;
    for (const auto& chunk : chunks) {
      splitter.append(chunk);
      while (auto line = splitter.nextLine()) {
        // Lines that do not decode add nothing; summing sizes only keeps the results in use.
        if (auto event = halvex::decodeEventLine(*line)) decoded += event->size();
      }
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalSize(chunks)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events));
}

// With members = 3 the line ends in {"member-0":0,"member-1":1,"member-2":2}}, nested under
// "event".
std::string largeObjectLine(size_t members) {
  std::string line = R"(data: {"type":"activity","event":{)";
  for (size_t i = 0; i < members; ++i) {
    if (i > 0) line += ',';
    line += "\"member-" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return line + "}}";
}

void decodeLargeObject(benchmark::State& state) {
  const std::string line = largeObjectLine(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(halvex::decodeEventLine(line));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}

void libraryParseLargeObject(benchmark::State& state) {
  const std::string line = largeObjectLine(static_cast<size_t>(state.range(0)));
  // Skipping 6 characters drops "data: ", so the library parses only the JSON; the view borrows
  // line, which outlives the loop.
  const std::string_view document = std::string_view(line).substr(6);
  for (auto _ : state) benchmark::DoNotOptimize(halvex::Json::parse(document));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}

void utf8Validation(benchmark::State& state) {
  const std::string line = eventLine(static_cast<size_t>(state.range(0)));
  // The whole line is checked, its "data: " prefix included.
  for (auto _ : state) benchmark::DoNotOptimize(halvex::isValidUtf8(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

}  // namespace

// Arguments are event sizes in bytes: 100 and 65,536.
BENCHMARK(framing)->Arg(100)->Arg(64 * 1024);
BENCHMARK(framingAndDecoding)->Arg(100)->Arg(64 * 1024);
// Arguments are member counts of the single large object.
BENCHMARK(decodeLargeObject)->Arg(1000)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryParseLargeObject)->Arg(1000)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(utf8Validation)->Arg(100)->Arg(64 * 1024);

BENCHMARK_MAIN();
