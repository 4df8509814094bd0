// Whole runs of the desktop tool against the programs people would use instead, side by side on
// one private X server: "capture" of a 1920 x 1080 window against ImageMagick's `import -window`,
// and "click" against `xdotool click` (alone, with the pointer move that our click includes, and as
// bare button events).
// Each iteration starts the program, waits for it to end and reads all its output.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xvfb_fixture.h"

extern char** environ;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Runs ARGUMENTS to the end; answers the exit code and counts the bytes it wrote.
int runProgram(const std::vector<std::string>& arguments, std::size_t* outputBytes = nullptr) {
  int pipeDescriptors[2];
  if (pipe2(pipeDescriptors, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeDescriptors[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t process = -1;
  const int spawned = posix_spawnp(&process, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeDescriptors[1]);
  std::size_t total = 0;
  char buffer[65536];
  for (ssize_t count; spawned == 0 && (count = read(pipeDescriptors[0], buffer, sizeof buffer)) != 0;) {
    if (count > 0) total += static_cast<std::size_t>(count);
  }
  close(pipeDescriptors[0]);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(process, &status, 0);
  if (outputBytes) *outputBytes = total;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A desktop-like picture: a gradient, panels, lines of small text-like marks and a photo-like area,
// so that both encoders have real work.
std::vector<std::uint32_t> makePicture() {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
  std::uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t blue = 180 + y * 60 / kHeight;
      pixels[static_cast<std::size_t>(y) * kWidth + x] = (40 + x * 80 / kWidth) << 16 | (90 + y * 40 / kHeight) << 8 | blue;
    }
  }
  for (int panel = 0; panel < 24; ++panel) {
    const int left = static_cast<int>(next() % (kWidth - 300));
    const int top = static_cast<int>(next() % (kHeight - 200));
    const int width = 150 + static_cast<int>(next() % 500);
    const int height = 100 + static_cast<int>(next() % 400);
    const std::uint32_t colour = 0xA0A0A0 | (next() & 0x5F5F5F);
    for (int y = top; y < std::min(kHeight, top + height); ++y) {
      for (int x = left; x < std::min(kWidth, left + width); ++x) {
        std::uint32_t pixel = colour;
        // Text lines: 14-pixel rows of marks of random width.
        if ((y - top) % 18 < 12 && (y - top) > 20 && ((x - left) / 7 + (y - top) / 18 + panel) % 5 != 0 &&
            (next() & 3) != 0) {
          pixel = 0x202020;
        }
        pixels[static_cast<std::size_t>(y) * kWidth + x] = pixel;
      }
    }
  }
  for (int y = 600; y < 1000; ++y) {
    for (int x = 1200; x < 1800; ++x) {
      const std::uint32_t noise = next() >> 28;
      pixels[static_cast<std::size_t>(y) * kWidth + x] =
          ((x + y) % 256 + noise) << 16 | ((x * 3) % 256) << 8 | ((y * 2 + noise) % 256);
    }
  }
  return pixels;
}

// The measured window: full screen, focused, repainting itself when exposed and taking the
// clicks sent to it.
class BenchWindow {
 public:
  bool open() {
    XInitThreads();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    pixels_ = makePicture();
    XSetWindowAttributes attributes{};
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWEventMask, &attributes);
    image_ = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                          reinterpret_cast<char*>(pixels_.data()), kWidth, kHeight, 32, kWidth * 4);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XMapWindow(display_, window_);
    for (XEvent event;;) {
      XNextEvent(display_, &event);
      if (event.type == Expose) break;
    }
    paint();
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  void close() {
    isStopping_ = true;
    thread_.join();
    image_->data = nullptr;
    XDestroyImage(image_);
    XCloseDisplay(display_);
  }

  unsigned long id() const { return window_; }
  long clicks() const { return clicks_; }

 private:
  void paint() {
    XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, kWidth, kHeight);
    XFlush(display_);
  }
  void serve() {
    while (!isStopping_) {
      pollfd readable{ConnectionNumber(display_), POLLIN, 0};
      poll(&readable, 1, 10);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == Expose && event.xexpose.count == 0) paint();
        if (event.type == ButtonPress) ++clicks_;
      }
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  XImage* image_ = nullptr;
  std::vector<std::uint32_t> pixels_;
  std::thread thread_;
  std::atomic<bool> isStopping_{false};
  std::atomic<long> clicks_{0};
};

BenchWindow window;

void runEach(benchmark::State& state, const std::vector<std::string>& arguments) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (runProgram(arguments, &bytes) != 0) {
      state.SkipWithError("the program failed");
      return;
    }
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  halvex::testing::XvfbServer server;
  std::string failure;
  if (!server.start(&failure)) {
    std::fprintf(stderr, "no X server: %s\n", failure.c_str());
    return 1;
  }
  if (!window.open()) {
    std::fprintf(stderr, "no window\n");
    return 1;
  }
  const std::string id = std::to_string(window.id());
  const std::string process = std::to_string(getpid());
  const std::string tool = HALVEX_DESKTOP_TOOLS_PROGRAM;

  benchmark::RegisterBenchmark("capture/halvex_desktop_tools", runEach,
                               std::vector<std::string>{tool, "capture", id, process})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("capture/imagemagick_import", runEach,
                               std::vector<std::string>{"import", "-window", id, "jpg:-"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("click/halvex_desktop_tools", runEach,
                               std::vector<std::string>{tool, "click", id, process, "1920", "1080", "700", "400"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("click/xdotool_click", runEach, std::vector<std::string>{"xdotool", "click", "1"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  // `xdotool click` ends with a pause of its own; these are the same button events without it.
  benchmark::RegisterBenchmark("click/xdotool_mousedown_mouseup", runEach,
                               std::vector<std::string>{"xdotool", "mousemove", "700", "400", "mousedown", "1",
                                                        "mouseup", "1"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("click/xdotool_mousemove_click", runEach,
                               std::vector<std::string>{"xdotool", "mousemove", "700", "400", "click", "1"})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  window.close();
  std::fprintf(stderr, "clicks received: %ld\n", window.clicks());
  return 0;
}
