// Runs the scripted test service from a scenario file, for trying the client by hand:
//   halvex_test_service --scenario FILE [--port N]
// prints the base address on one line and serves until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/service/test_service.h"

namespace {

constexpr int kBadInput = 2;
constexpr int kCannotServe = 1;

int usage(const std::string& problem) {
  std::cerr << "halvex_test_service: " << problem
            << " (usage: halvex_test_service --scenario FILE [--port N])" << std::endl;
  return kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenarioPath;
  int port = 0;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if ((argument == "--scenario" || argument == "--port") && index + 1 >= argc) {
      return usage(argument + " needs a value");
    }
    if (argument == "--scenario") {
      scenarioPath = argv[++index];
    } else if (argument == "--port") {
      const std::string value = argv[++index];
      char* end = nullptr;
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

  // Blocked before the service starts its threads, so only sigwait below ever sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    halvex::testing::TestService service(port);
    try {
      service.loadScenario(scenario);
    } catch (const std::invalid_argument& failure) {
      std::cerr << "halvex_test_service: " << scenarioPath << ": " << failure.what() << std::endl;
      return kBadInput;
    }
    std::cout << service.baseUrl() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::runtime_error& failure) {
    std::cerr << "halvex_test_service: " << failure.what() << std::endl;
    return kCannotServe;
  }
  return 0;
}
