/*
 * Reads and sets the default output's volume through the PulseAudio client library, loaded at run
 * time with dlopen. open connects a private main loop, asks the server for the default sink's name
 * and checks that the sink exists. read fetches and caches the sink's channel volumes, and write
 * scales that cached copy, so write fails until a read has succeeded. Each request runs
 * synchronously, driving the loop until its operation ends or the exchange limit passes.
 */
#include "desktop_tools/linux/pulse_output_volume.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace halvex::desktop_tools::linux_desktop {

// The functions of the client library this class uses, looked up when it is loaded.
struct PulseLibrary {
  void* handle = nullptr;
// Each listed name becomes a function-pointer member whose type comes from the header's
// declaration of that function.
#define HALVEX_PULSE_FUNCTION(name) decltype(&::name) name = nullptr;
#define HALVEX_PULSE_FUNCTIONS(X)                                                              \
  X(pa_mainloop_new) X(pa_mainloop_free) X(pa_mainloop_get_api) X(pa_mainloop_prepare)         \
  X(pa_mainloop_poll) X(pa_mainloop_dispatch) X(pa_context_new) X(pa_context_connect)          \
  X(pa_context_disconnect) X(pa_context_unref) X(pa_context_get_state)                         \
  X(pa_context_get_server_info) X(pa_context_get_sink_info_by_name)                            \
  X(pa_context_set_sink_volume_by_name) X(pa_operation_get_state) X(pa_operation_cancel)       \
  X(pa_operation_unref) X(pa_cvolume_valid) X(pa_cvolume_max) X(pa_cvolume_scale)
  HALVEX_PULSE_FUNCTIONS(HALVEX_PULSE_FUNCTION)
#undef HALVEX_PULSE_FUNCTION

  bool load() {
    handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    bool isComplete = true;
#define HALVEX_PULSE_LOOKUP(name)                                             \
  name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));             \
  isComplete = isComplete && name != nullptr;
    // Looks up every function, and any missing one makes load return false.
    HALVEX_PULSE_FUNCTIONS(HALVEX_PULSE_LOOKUP)
#undef HALVEX_PULSE_LOOKUP
    return isComplete;
  }
  // Never unloaded: the library's own threads and handlers may outlive the calls.
};

namespace {

using Clock = std::chrono::steady_clock;

// Each exchange with the server is bounded, so that the caller's 8 s limit is never what ends it.
constexpr std::chrono::milliseconds kExchangeLimit{2000};

struct SinkQuery {
  bool isDone = false;
  bool isFound = false;
  pa_cvolume volume{};
};

// The callback runs once per matching sink, then once more with isLast nonzero, negative on error.
// So isFound, not isDone, tells whether a sink was seen.
void onSinkInfo(pa_context*, const pa_sink_info* info, int isLast, void* data) {
  auto* query = static_cast<SinkQuery*>(data);
  if (isLast != 0) {
    query->isDone = true;
    return;
  }
  if (info) {
    query->isFound = true;
    query->volume = info->volume;
  }
}

struct ServerQuery {
  bool isDone = false;
  std::string defaultSink;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* query = static_cast<ServerQuery*>(data);
  // A null default sink leaves defaultSink empty, which open treats as failure.
  if (info && info->default_sink_name) query->defaultSink = info->default_sink_name;
  query->isDone = true;
}

struct SetQuery {
  bool isDone = false;
  bool isSuccess = false;
};

void onSuccess(pa_context*, int success, void* data) {
  auto* query = static_cast<SetQuery*>(data);
  query->isSuccess = success != 0;
  query->isDone = true;
}

}  // namespace

PulseOutputVolume::PulseOutputVolume() : library_(std::make_unique<PulseLibrary>()) {}

PulseOutputVolume::~PulseOutputVolume() {
  if (context_) {
    library_->pa_context_disconnect(context_);
    library_->pa_context_unref(context_);
  }
  if (loop_) library_->pa_mainloop_free(loop_);
}

template <typename Done>
bool PulseOutputVolume::iterateUntil(Done done) {
  // The deadline starts at this call, so each exchange gets its own two seconds.
  const Clock::time_point deadline = Clock::now() + kExchangeLimit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    // Blocks until something happens; a short poll keeps the deadline honest.
    if (library_->pa_mainloop_prepare(loop_, 20'000) < 0 || library_->pa_mainloop_poll(loop_) < 0 ||
        library_->pa_mainloop_dispatch(loop_) < 0) {
      return false;
    }
    const pa_context_state_t state = library_->pa_context_get_state(context_);
    // A failed or closed context can never finish the wait, so it ends at once.
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return false;
  }
  return true;
}

bool PulseOutputVolume::waitFor(pa_operation* operation) {
  // A null operation means the request was not sent.
  if (!operation) return false;
  const bool isFinished =
      iterateUntil([&] { return library_->pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  // Cancelling stops the callback from later writing into the caller's query, which lives on the
  // caller's stack.
  if (!isFinished) library_->pa_operation_cancel(operation);
  library_->pa_operation_unref(operation);
  return isFinished;
}

bool PulseOutputVolume::open() {
  if (!library_->load()) return false;
  loop_ = library_->pa_mainloop_new();
  if (!loop_) return false;
  context_ = library_->pa_context_new(library_->pa_mainloop_get_api(loop_), "halvex_desktop_tools");
  if (!context_) return false;
  // No server is started if none runs, so either connect or the ready wait fails.
  if (library_->pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  if (!iterateUntil([&] { return library_->pa_context_get_state(context_) == PA_CONTEXT_READY; })) return false;

  ServerQuery server;
  if (!waitFor(library_->pa_context_get_server_info(context_, onServerInfo, &server)) || !server.isDone ||
      server.defaultSink.empty()) {
    return false;
  }
  sinkName_ = server.defaultSink;
  // The default may name a device that has gone away.
  SinkQuery sink;
  return waitFor(library_->pa_context_get_sink_info_by_name(context_, sinkName_.c_str(), onSinkInfo, &sink)) &&
         sink.isFound;
}

std::optional<float> PulseOutputVolume::read() {
  SinkQuery sink;
  if (!waitFor(library_->pa_context_get_sink_info_by_name(context_, sinkName_.c_str(), onSinkInfo, &sink)) ||
      !sink.isFound || !library_->pa_cvolume_valid(&sink.volume)) {
    return std::nullopt;
  }
  // Kept so that write can keep the balance between channels.
  channels_ = sink.volume;
  hasChannels_ = true;
  // The loudest channel sets the level, relative to PA_VOLUME_NORM, and a boost above norm reads
  // as 1.0.
  const double level = static_cast<double>(library_->pa_cvolume_max(&sink.volume)) / PA_VOLUME_NORM;
  return static_cast<float>(std::clamp(level, 0.0, 1.0));
}

bool PulseOutputVolume::write(float volume) {
  if (!hasChannels_) return false;
  const auto level = static_cast<pa_volume_t>(
      std::lround(std::clamp(static_cast<double>(volume), 0.0, 1.0) * PA_VOLUME_NORM));
  pa_cvolume channels = channels_;
  library_->pa_cvolume_scale(&channels, level);  // keeps the balance; all channels alike when all were 0
  SetQuery set;
  return waitFor(library_->pa_context_set_sink_volume_by_name(context_, sinkName_.c_str(), &channels, onSuccess, &set)) &&
         set.isSuccess;
}

}  // namespace halvex::desktop_tools::linux_desktop
