// Runs the scripted test service from a scenario file, for trying the client by hand:
//   halvex_test_service --scenario FILE [--port N] [--client-release FILE]
// prints the base address on one line and serves until SIGINT or SIGTERM. A client release file
// ({"platform", "version", "build", "notes", "package_type", "sha256", "package", "signature",
// "piece_bytes", "pace_ms"}, the last two optional) makes it offer that release as a release
// server does: the check's answer with its own download address, the package (by byte range too)
// and its detached signature.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/service/test_service.h"

namespace {

// Exit 2 for bad arguments or input files, 1 when the service cannot run, 0 after a stop signal.
constexpr int kBadInput = 2;
constexpr int kCannotServe = 1;

// Returns `kBadInput` so argument checks can end with `return usage(...)`.
int usage(const std::string& problem) {
  std::cerr << "halvex_test_service: " << problem
            << " (usage: halvex_test_service --scenario FILE [--port N] [--client-release FILE])" << std::endl;
  return kBadInput;
}

// Reads the whole file as bytes. None means it could not be opened; an empty file gives "".
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Serves the release RELEASE describes; throws std::invalid_argument naming what is wrong.
void offerClientRelease(halvex::testing::TestService& service, const halvex::testing::Json& release) {
  using halvex::testing::Json;
  // Throws for a member that is missing or not a string. The member is read only when needed, so
  // the first bad one is named.
  const auto text = [&](const char* name) {
    if (!release.contains(name) || !release[name].is_string()) {
      throw std::invalid_argument(std::string("\"") + name + "\" must be a text");
    }
    return release[name].get<std::string>();
  };
  // Also rejects a release that is not an object, before any member is read.
  if (!release.is_object() || !release.contains("build") || !release["build"].is_number_integer()) {
    throw std::invalid_argument("a client release needs an integer \"build\"");
  }
  const auto package = readWhole(text("package"));
  const auto signature = readWhole(text("signature"));
  if (!package || !signature) throw std::invalid_argument("cannot read the package or its signature");
  const std::string digest = text("sha256");
  // With build 42, digest "ab12" and package_type "zip", the package is served at
  // /packages/halvex-update-42-ab12.zip and the signature at /client-signatures/ab12.sig.
  const std::string name = "halvex-update-" + std::to_string(release["build"].get<long long>()) + "-" + digest + "." +
                           text("package_type");
  halvex::testing::PackageServing serving;
  // Absent members give 0, which sends the package at once.
  serving.pieceBytes = release.value("piece_bytes", std::size_t(0));
  serving.pace = std::chrono::milliseconds(release.value("pace_ms", 0));
  service.servePackage("/packages/" + name, *package, serving);
  service.on("GET", "/client-signatures/" + digest + ".sig").body(*signature, "application/octet-stream");
  // `download_url` points at this service itself. `file_size_bytes` is the size of the package
  // actually read, not a value from the release file.
  service.on("GET", "/api/v1/client-release")
      .data(Json{{"platform", text("platform")},
                 {"version", text("version")},
                 {"build", release["build"]},
                 {"notes", text("notes")},
                 {"download_url", service.baseUrl() + "/packages/" + name},
                 {"sha256", digest},
                 {"file_size_bytes", package->size()},
                 {"package_type", text("package_type")}});
}

}  // namespace

// Options may come in any order, and a repeated option keeps its last value. A value-taking option
// in last place is a usage error.
int main(int argc, char** argv) {
  std::string scenarioPath;
  std::string releasePath;
  int port = 0;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if ((argument == "--scenario" || argument == "--port" || argument == "--client-release") && index + 1 >= argc) {
      return usage(argument + " needs a value");
    }
    if (argument == "--scenario") {
      scenarioPath = argv[++index];
    } else if (argument == "--client-release") {
      releasePath = argv[++index];
    } else if (argument == "--port") {
      const std::string value = argv[++index];
      char* end = nullptr;
      // The end-pointer check rejects trailing text such as "80x". An empty value or one outside
      // 0–65535 is refused.
      const long parsed = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || parsed < 0 || parsed > 65535) {
        return usage("--port must be a number from 0 to 65535, got \"" + value + "\"");
      }
      port = static_cast<int>(parsed);
    } else {
      return usage("unknown argument \"" + argument + "\"");
    }
  }
  if (scenarioPath.empty()) return usage("--scenario is required");

  std::ifstream file(scenarioPath, std::ios::binary);
  if (!file) return usage("cannot read scenario file " + scenarioPath);
  std::stringstream text;
  text << file.rdbuf();

  halvex::testing::Json scenario;
  try {
    scenario = halvex::testing::Json::parse(text.str());
  } catch (const nlohmann::json::parse_error& failure) {
    std::cerr << "halvex_test_service: " << scenarioPath << " is not valid JSON: " << failure.what()
              << std::endl;
    return kBadInput;
  }
  // `release` stays null without --client-release, which is what decides whether one is offered. A
  // file holding just `null` is treated the same way.
  halvex::testing::Json release;
  if (!releasePath.empty()) {
    const auto releaseText = readWhole(releasePath);
    if (!releaseText) return usage("cannot read client release file " + releasePath);
    try {
      release = halvex::testing::Json::parse(*releaseText);
    } catch (const nlohmann::json::parse_error& failure) {
      std::cerr << "halvex_test_service: " << releasePath << " is not valid JSON: " << failure.what() << std::endl;
      return kBadInput;
    }
  }

  // Blocked before the service starts its threads, so only sigwait below ever sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    // A `std::runtime_error` while the service is built or loaded ends with `kCannotServe`.
    // Scenario and release errors are caught inside and give `kBadInput`.
    halvex::testing::TestService service(port);
    try {
      service.loadScenario(scenario);
    } catch (const std::invalid_argument& failure) {
      std::cerr << "halvex_test_service: " << scenarioPath << ": " << failure.what() << std::endl;
      return kBadInput;
    }
    if (!release.is_null()) {
      try {
        offerClientRelease(service, release);
      } catch (const std::exception& failure) {
        std::cerr << "halvex_test_service: " << releasePath << ": " << failure.what() << std::endl;
        return kBadInput;
      }
    }
    // `endl` flushes, so a script reading stdout gets the address before the wait below blocks.
    std::cout << service.baseUrl() << std::endl;
    int received = 0;
    // Blocks until SIGINT or SIGTERM. Leaving the block destroys the service before exiting with
    // 0.
    sigwait(&stopSignals, &received);
  } catch (const std::runtime_error& failure) {
    std::cerr << "halvex_test_service: " << failure.what() << std::endl;
    return kCannotServe;
  }
  return 0;
}
