// Whole runs of the desktop tool against the programs people would use instead, side by side on
// one private X server: "capture" of a 1920 x 1080 window against ImageMagick's `import -window`,
// and "click" against `xdotool click` (alone, with the pointer move that our click includes, and as
// bare button events).
// Each iteration starts the program, waits for it to end and reads all its output.

// Qt before Xlib: Xlib's macros (Bool, Status, CursorShape) break Qt's headers.
#include <QCoreApplication>

#include "app/features/desktop/desktop_surface.h"
#include "tests/support/coro_test.h"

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
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/desktop_picture.h"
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

// The measured window: full screen, focused, repainting itself when exposed and taking the
// clicks sent to it.
class BenchWindow {
 public:
  bool open() {
    XInitThreads();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    pixels_ = halvex::bench::makeDesktopPicture(kWidth, kHeight);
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

// The Windows build's side, run under Wine on the same X server: the tests' Wine prefix in the
// Windows build folder, and its benchmark window kept open for the runs.
struct WineWindow {
  pid_t process = -1;
  int input = -1;
  std::string handle;
  std::string processId;

  bool start(const std::string& program) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<std::string> copies{"wine", program, "serve"};
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&process, "wine", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    std::string line;
    char unit = 0;
    while (spawned == 0 && read(fromChild[0], &unit, 1) == 1 && unit != '\n') line.push_back(unit);
    close(fromChild[0]);
    const std::size_t space = line.find(' ');
    if (spawned != 0 || space == std::string::npos) return false;
    handle = line.substr(0, space);
    processId = line.substr(space + 1);
    return true;
  }
  void stop() {
    if (input >= 0) close(input);
    if (process > 0) waitpid(process, nullptr, 0);
  }
};

// One in-process capture of the Windows benchmark window per iteration, timed by that process.
void captureInsideWine(benchmark::State& state, const std::string& program) {
  for (auto _ : state) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<std::string> copies{"wine", program, "capture-once"};
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t process = -1;
    const int spawned = posix_spawnp(&process, "wine", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string text;
    char buffer[256];
    for (ssize_t count; spawned == 0 && (count = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, count);
    close(output[0]);
    if (spawned == 0) waitpid(process, nullptr, 0);
    long long microseconds = 0;
    std::size_t bytes = 0;
    if (std::sscanf(text.c_str(), "%lld %zu", &microseconds, &bytes) != 2) {
      state.SkipWithError("the Windows capture failed");
      return;
    }
    state.SetIterationTime(static_cast<double>(microseconds) / 1e6);
    state.counters["output_bytes"] = static_cast<double>(bytes);
  }
}

QCoro::Task<> submitAtOnce(halvex::desktop::DesktopSurface::Submit submit) { co_await submit(); }

// The run's view of the same window: `observe_app` end to end (the tool's capture, its JPEG read
// back and kept as the frame's Base64) and `click_point` on the latest frame.
void surfaceSteps(benchmark::State& state, bool click) {
  using halvex::desktop::DesktopSurface;
  DesktopSurface surface(QString::fromStdString(HALVEX_DESKTOP_TOOLS_PROGRAM));
  const DesktopSurface::Windows windows{
      {QStringLiteral("w1"), halvex::Json{{"handle", window.id()}, {"process", getpid()}, {"app", "bench"},
                                                   {"title", "bench"}}}};
  const halvex::Json observe{{"window", "w1"}};
  std::size_t frameCharacters = 0;
  for (auto _ : state) {
    if (click) state.PauseTiming();
    try {
      halvex::testing::runTask(surface.execute(QStringLiteral("observe_app"), observe, windows, submitAtOnce));
      frameCharacters = surface.frameImage() ? static_cast<std::size_t>(surface.frameImage()->size()) : 0;
      if (click) {
        const halvex::Json at{{"frame", surface.frameId()->toStdString()}, {"x", 500}, {"y", 300}};
        state.ResumeTiming();
        halvex::testing::runTask(surface.execute(QStringLiteral("click_point"), at, windows, submitAtOnce));
      }
    } catch (const std::exception& failure) {
      state.SkipWithError(failure.what());
      return;
    }
  }
  state.counters["frame_base64_characters"] = static_cast<double>(frameCharacters);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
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
  benchmark::RegisterBenchmark("capture/desktop_surface_observe_app", surfaceSteps, false)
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
  benchmark::RegisterBenchmark("click/desktop_surface_click_point", surfaceSteps, true)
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

  // The same tool built for Windows, under Wine on this X server, when the Windows build and its
  // tests' Wine prefix exist (scripts/build-windows, then its tests).
  const char* windowsFolder = std::getenv("HALVEX_WINDOWS_BUILD_DIR");
  const std::string windowsBuild = windowsFolder ? windowsFolder : HALVEX_WINDOWS_BUILD_DIR;
  const std::string windowsTool = windowsBuild + "/halvex_desktop_tools.exe";
  const std::string windowsWindow = windowsBuild + "/bench/halvex_win32_bench_window.exe";
  const std::string prefix = windowsBuild + "/wine/prefix";
  WineWindow wineWindow;
  if (access(windowsTool.c_str(), X_OK) == 0 && access((prefix + "/system.reg").c_str(), R_OK) == 0) {
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winealsa.drv=d", 1);
    if (wineWindow.start(windowsWindow)) {
      // Wine's PrintWindow paints only windows of the capturing process: this run's picture is
      // empty, so it measures the whole process with a lighter encoding than the real one.
      benchmark::RegisterBenchmark("capture/halvex_desktop_tools_exe_under_wine", runEach,
                                   std::vector<std::string>{"wine", windowsTool, "capture", wineWindow.handle,
                                                            wineWindow.processId})
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      // The capture with the real picture, inside one Wine process, without its start.
      benchmark::RegisterBenchmark("capture/win32_capture_inside_wine", captureInsideWine, windowsWindow)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      // What starting a Windows program costs under Wine: a run that ends at once ("ice-pointer"
      // for a host that does not exist), beside the same run of the Linux build.
      benchmark::RegisterBenchmark("start/halvex_desktop_tools_exe_under_wine", runEach,
                                   std::vector<std::string>{"wine", windowsTool, "ice-pointer", "0", "0"})
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("start/halvex_desktop_tools", runEach,
                                   std::vector<std::string>{tool, "ice-pointer", "0", "0"})
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    } else {
      std::fprintf(stderr, "the Windows benchmark window did not start under Wine\n");
    }
  } else {
    std::fprintf(stderr, "no Windows build with a Wine prefix in %s: its runs are left out\n", windowsBuild.c_str());
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  wineWindow.stop();
  window.close();
  std::fprintf(stderr, "clicks received: %ld\n", window.clicks());
  return 0;
}
