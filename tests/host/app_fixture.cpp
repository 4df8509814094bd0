// A stand-in application library for the host's start tests.
//   FIXTURE_REPORTS:       writes what the host handed it, and the host's installedBuild answer,
//                          as JSON to $HALVEX_FIXTURE_REPORT, then ends the program.
//   FIXTURE_ENTRY_ANSWER:  the entry point answers this code.
//   FIXTURE_WITHOUT_ENTRY: the library has no entry point.

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include "channel/engine.h"
#include "channel/method_channel.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(FIXTURE_WITHOUT_ENTRY)

FIXTURE_EXPORT int someOtherFunction(halvex::HalvexEngine*) { return 0; }

#elif defined(FIXTURE_ENTRY_ANSWER)

FIXTURE_EXPORT int halvexAppMain(halvex::HalvexEngine*) { return FIXTURE_ENTRY_ANSWER; }

#else

namespace {

void writeReport(const QJsonObject& report) {
  QFile file(qEnvironmentVariable("HALVEX_FIXTURE_REPORT"));
  if (file.open(QIODevice::WriteOnly)) file.write(QJsonDocument(report).toJson());
}

}  // namespace

FIXTURE_EXPORT int halvexAppMain(halvex::HalvexEngine* engine) {
  using namespace halvex::channel;

  QJsonObject report;
  report["arguments"] = QJsonArray::fromStringList(engine->arguments);
  report["hasWindow"] = engine->window != nullptr;
  if (engine->window) {
    report["windowVisibleAtEntry"] = engine->window->isVisible();
    report["minimumWidth"] = engine->window->minimumWidth();
    report["minimumHeight"] = engine->window->minimumHeight();
  }

  // Lives as long as the process: the answer arrives on the host's event loop.
  auto* settings = new MethodChannel(*engine->messenger, halvex::kSettingsChannel);
  settings->invokeMethod("installedBuild", {}, [report](const MethodResponse& response) mutable {
    QJsonObject answer;
    answer["isSuccess"] = response.isSuccess();
    if (const auto* map = response.value.as<EncodableMap>()) {
      answer["size"] = static_cast<int>(map->size());
      if (auto it = map->find(EncodableValue("version")); it != map->end()) {
        if (const auto* text = it->second.as<std::string>()) {
          answer["version"] = QString::fromStdString(*text);
        }
      }
      if (auto it = map->find(EncodableValue("build")); it != map->end()) {
        if (const auto* build = it->second.as<int32_t>()) answer["build"] = *build;
      }
    }
    report["installedBuild"] = answer;
    writeReport(report);
    QCoreApplication::quit();
  });
  return 0;
}

#endif
