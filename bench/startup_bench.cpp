// The real Halvex window's start beside a native Qt chat client's (Telegram Desktop, when it is
// installed), in one run on one private Xvfb, each on a fresh home folder as at its first start:
// the time from starting the program to its first mapped top-level window and to the first
// picture drawn into it, whether that first picture is blank (nearly all white), and the main
// process's memory (resident set and proportional share) and process count once the start has
// settled (Halvex then shows its sign-in screen). Each figure is the median of the iterations;
// the ratios are Halvex's over the reference's from the same run, so a loaded machine slows both.
//
// Arguments: 0 runs with a session bus of the run's own that starts the desktop's services on
// demand (as on a desktop), 1 without any session bus address (the bus library then autolaunches
// one, as under a bare X server).
// HALVEX_STARTUP_SHOTS=FOLDER keeps the first pictures of each window there as PPM files;
// HALVEX_STARTUP_DEBUG=1 names every top-level window as it is mapped. Here Telegram Desktop 4.6
// showed no window within the 30 s on the run's own bus (argument 0), only on an autolaunched one.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_tree.h"
#include "tests/support/xvfb_fixture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWindowLimit = 30s;
constexpr auto kFramesWatched = 1500ms;
constexpr auto kSettle = 3s;

using halvex::bench::procMegabytes;
using halvex::bench::processTree;

struct Start {
  double mapMs = 0;
  double firstFrameMs = 0;
  double firstFrameWhite = 0;  // share of pure white pixels in the first picture
  double rssMb = 0;
  double pssMb = 0;
  double treePssMb = 0;
  int processes = 0;
  bool ok = false;
};

// Share of the image's pixels that are pure white.
double whiteShare(XImage* image) {
  long white = 0;
  const long total = static_cast<long>(image->width) * image->height;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      if ((XGetPixel(image, x, y) & 0xFFFFFF) == 0xFFFFFF) ++white;
    }
  }
  return total > 0 ? static_cast<double>(white) / total : 0;
}

void savePpm(XImage* image, const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << image->width << ' ' << image->height << "\n255\n";
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xFF), static_cast<char>((pixel >> 8) & 0xFF),
                           static_cast<char>(pixel & 0xFF)};
      out.write(rgb, 3);
    }
  }
}

class Program {
 public:
  Program(std::string name, std::vector<std::string> arguments) : name_(std::move(name)), arguments_(std::move(arguments)) {}
  const std::string& name() const { return name_; }

  // Starts the program on a fresh home folder and watches its window come up; SHOTS keeps the
  // first pictures.
  Start run(const std::vector<std::string>& environment, const std::optional<fs::path>& shots, int round) {
    Start start;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return start;
    int damageEvent = 0, damageError = 0;
    const bool damage = XDamageQueryExtension(display, &damageEvent, &damageError);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const fs::path home = fs::temp_directory_path() / ("halvex-startup-" + std::to_string(getpid()) + "-" + name_);
    { std::error_code ignored; fs::remove_all(home, ignored); }
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    const auto set = [&env](const std::string& key, const std::string& value) {
      std::erase_if(env, [&](const std::string& each) { return each.rfind(key + "=", 0) == 0; });
      env.push_back(key + "=" + value);
    };
    set("HOME", home.string());
    set("XDG_CONFIG_HOME", (home / "config").string());
    set("XDG_DATA_HOME", (home / "data").string());
    set("XDG_CACHE_HOME", (home / "cache").string());
    set("LOCALAPPDATA", (home / "local").string());
    for (const std::string& each : environment) {
      const size_t equals = each.find('=');
      if (equals == std::string::npos) {
        std::erase_if(env, [&](const std::string& entry) { return entry.rfind(each + "=", 0) == 0; });
      } else {
        set(each.substr(0, equals), each.substr(equals + 1));
      }
    }
    std::vector<char*> argv;
    std::vector<std::string> arguments = arguments_;
    for (std::string& each : arguments) {
      if (each == "@HOME") each = (home / "workdir").string();
    }
    fs::create_directories(home / "workdir");
    for (std::string& each : arguments) argv.push_back(each.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& each : env) envp.push_back(each.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto launched = Clock::now();
    const int failed = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
      XCloseDisplay(display);
      return start;
    }

    Window window = 0;
    Damage watched = 0;
    std::optional<Clock::time_point> mapped, firstFrame;
    int frames = 0;
    const int fd = ConnectionNumber(display);
    while (Clock::now() - launched < kWindowLimit) {
      if (firstFrame && Clock::now() - *firstFrame > kFramesWatched) break;
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        const auto now = Clock::now();
        if (event.type == MapNotify && !window && !event.xmap.override_redirect && event.xmap.event == root) {
          XWindowAttributes attributes{};
          if (std::getenv("HALVEX_STARTUP_DEBUG")) {
            XGetWindowAttributes(display, event.xmap.window, &attributes);
            std::fprintf(stderr, "%s: mapped 0x%lx %dx%d\n", name_.c_str(), event.xmap.window, attributes.width, attributes.height);
          }
          if (XGetWindowAttributes(display, event.xmap.window, &attributes) && attributes.width >= 200 &&
              attributes.height >= 200) {
            window = event.xmap.window;
            mapped = now;
            if (damage) watched = XDamageCreate(display, window, XDamageReportNonEmpty);
          }
        } else if (damage && event.type == damageEvent + XDamageNotify && window &&
                   reinterpret_cast<XDamageNotifyEvent*>(&event)->drawable == window) {
          XDamageSubtract(display, watched, None, None);
          if (!firstFrame) firstFrame = now;
          XWindowAttributes attributes{};
          XGetWindowAttributes(display, window, &attributes);
          if (XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
            if (frames == 0) start.firstFrameWhite = whiteShare(image);
            if (shots && frames < 6) {
              savePpm(image, *shots / (name_ + "-round" + std::to_string(round) + "-frame" + std::to_string(frames) + ".ppm"));
            }
            XDestroyImage(image);
          }
          ++frames;
        }
      }
      pollfd wait{fd, POLLIN, 0};
      poll(&wait, 1, 10);
    }
    if (mapped && firstFrame) {
      start.mapMs = std::chrono::duration<double, std::milli>(*mapped - launched).count();
      start.firstFrameMs = std::chrono::duration<double, std::milli>(*firstFrame - launched).count();
      std::this_thread::sleep_for(kSettle);
      start.rssMb = procMegabytes(pid, "status", "VmRSS:");
      start.pssMb = procMegabytes(pid, "smaps_rollup", "Pss:");
      const std::vector<int> tree = processTree(pid);
      start.processes = static_cast<int>(tree.size());
      for (int each : tree) start.treePssMb += procMegabytes(each, "smaps_rollup", "Pss:");
      start.ok = true;
    }
    if (watched) XDamageDestroy(display, watched);
    XCloseDisplay(display);
    kill(-pid, SIGTERM);
    for (int tries = 0; tries < 50 && waitpid(pid, nullptr, WNOHANG) == 0; ++tries) std::this_thread::sleep_for(100ms);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    { std::error_code ignored; fs::remove_all(home, ignored); }
    return start;
  }

 private:
  std::string name_;
  std::vector<std::string> arguments_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A session bus of the run's own that starts the desktop's services on demand, as a desktop's
// bus does (the settings portal among them).
class SessionBus {
 public:
  SessionBus() {
    folder_ = fs::temp_directory_path() / ("halvex-startup-bus-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    std::ofstream(folder_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><standard_session_servicedirs/><listen>unix:dir="
        << folder_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string command = "dbus-daemon --config-file=" + (folder_ / "bus.conf").string() +
                                " --fork --print-address=1 --print-pid=1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[512];
      if (fgets(line, sizeof line, pipe)) address_ = std::string(line, strcspn(line, "\n"));
      if (fgets(line, sizeof line, pipe)) pid_ = std::atoi(line);
      pclose(pipe);
    }
  }
  ~SessionBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::string& address() const { return address_; }

 private:
  fs::path folder_;
  std::string address_;
  int pid_ = -1;
};

void BM_FirstWindowBesideReference(benchmark::State& state) {
  const bool withBus = state.range(0) == 0;
  std::optional<SessionBus> bus;
  std::vector<std::string> environment{"QTWEBENGINE_DISABLE_SANDBOX=1", "HALVEX_SERVICE_URL=http://127.0.0.1:9"};
  if (withBus) {
    bus.emplace();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
  } else {
    environment.push_back("DBUS_SESSION_BUS_ADDRESS");  // unset
  }
  std::optional<fs::path> shots;
  if (const char* folder = std::getenv("HALVEX_STARTUP_SHOTS")) {
    shots = fs::path(folder);
    fs::create_directories(*shots);
  }
  Program halvex("halvex", {HALVEX_PROGRAM});
  std::optional<Program> reference;
  if (fs::exists("/usr/bin/telegram-desktop")) reference.emplace("telegram", std::vector<std::string>{"/usr/bin/telegram-desktop", "-many", "-workdir", "@HOME"});

  std::map<std::string, std::vector<double>> figures;
  int round = 0;
  for (auto _ : state) {
    const Start own = halvex.run(environment, shots, round);
    if (!own.ok) {
      state.SkipWithError("Halvex showed no window");
      return;
    }
    figures["map_ms"].push_back(own.mapMs);
    figures["first_frame_ms"].push_back(own.firstFrameMs);
    figures["first_frame_white"].push_back(own.firstFrameWhite);
    figures["rss_mb"].push_back(own.rssMb);
    figures["pss_mb"].push_back(own.pssMb);
    figures["tree_pss_mb"].push_back(own.treePssMb);
    figures["processes"].push_back(own.processes);
    if (reference) {
      const Start other = reference->run(environment, shots, round);
      if (other.ok) {
        figures["ref_map_ms"].push_back(other.mapMs);
        figures["ref_first_frame_ms"].push_back(other.firstFrameMs);
        figures["ref_rss_mb"].push_back(other.rssMb);
        figures["ref_pss_mb"].push_back(other.pssMb);
        figures["map_ratio"].push_back(own.mapMs / other.mapMs);
        figures["first_frame_ratio"].push_back(own.firstFrameMs / other.firstFrameMs);
      }
    }
    state.SetIterationTime(own.firstFrameMs / 1000.0);
    ++round;
  }
  for (const auto& [name, values] : figures) state.counters[name] = median(values);
}
BENCHMARK(BM_FirstWindowBesideReference)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  halvex::testing::XvfbServer server("1600x1000x24");
  std::string failure;
  if (!server.start(&failure)) {
    std::fprintf(stderr, "Xvfb: %s\n", failure.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
