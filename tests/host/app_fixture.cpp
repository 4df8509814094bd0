// A stand-in application library for the host's start tests.
//   FIXTURE_REPORTS:       writes what the host handed it, and the host's installedBuild answer,
//                          as JSON to $HALVEX_FIXTURE_REPORT, then ends the program, unless
//                          $HALVEX_FIXTURE_STAY is set. $HALVEX_FIXTURE_EVENTS names a file that
//                          gets one JSON line per show, hide and state change of the window;
//                          $HALVEX_FIXTURE_SCRIPT holds steps run 100 ms apart once the window
//                          was first shown: "move:X:Y:W:H", "maximize", "minimize", "hide",
//                          "close", "dialog" (opens a dialog titled "fixture dialog" over the
//                          window), separated by ";".
//   FIXTURE_ENTRY_ANSWER:  the entry point answers this code.
//   FIXTURE_WITHOUT_ENTRY: the library has no entry point.

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QTimer>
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

void runScript(QWidget* window, QStringList steps) {
  if (steps.isEmpty()) return;
  QTimer::singleShot(100, window, [window, steps]() mutable {
    const QStringList step = steps.takeFirst().split(':');
    if (step[0] == "move" && step.size() == 5) {
      window->setGeometry(step[1].toInt(), step[2].toInt(), step[3].toInt(), step[4].toInt());
    } else if (step[0] == "maximize") {
      window->showMaximized();
    } else if (step[0] == "minimize") {
      window->showMinimized();
    } else if (step[0] == "hide") {
      window->hide();
    } else if (step[0] == "close") {
      window->close();
    } else if (step[0] == "dialog") {
      auto* dialog = new QDialog(window);
      dialog->setWindowTitle(QStringLiteral("fixture dialog"));
      dialog->show();
    }
    runScript(window, steps);
  });
}

// Logs what happens to the host's window, and starts the script at its first showing.
class WindowWatcher : public QObject {
 public:
  explicit WindowWatcher(QWidget* window) : QObject(window), window_(window), log_(qEnvironmentVariable("HALVEX_FIXTURE_EVENTS")) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const char* name = event->type() == QEvent::Show               ? "show"
                       : event->type() == QEvent::Hide             ? "hide"
                       : event->type() == QEvent::WindowStateChange ? "state"
                                                                    : nullptr;
    if (watched != window_ || !name) return false;
    if (!log_.isEmpty()) {
      QJsonObject line{{"event", name},
                       {"visible", window_->isVisible()},
                       {"minimized", window_->isMinimized()},
                       {"maximized", window_->isMaximized()},
                       {"x", window_->geometry().x()},
                       {"y", window_->geometry().y()},
                       {"width", window_->width()},
                       {"height", window_->height()}};
      QFile file(log_);
      if (file.open(QIODevice::Append)) file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    }
    if (event->type() == QEvent::Show && !hasStarted_) {
      hasStarted_ = true;
      runScript(window_, qEnvironmentVariable("HALVEX_FIXTURE_SCRIPT").split(';', Qt::SkipEmptyParts));
    }
    return false;
  }

 private:
  QWidget* window_;
  QString log_;
  bool hasStarted_ = false;
};

}  // namespace

FIXTURE_EXPORT int halvexAppMain(halvex::HalvexEngine* engine) {
  using namespace halvex::channel;

  QJsonObject report;
  report["arguments"] = QJsonArray::fromStringList(engine->arguments);
  report["hasWindow"] = engine->window != nullptr;
  if (engine->window) {
    new WindowWatcher(engine->window);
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
    if (qEnvironmentVariableIsEmpty("HALVEX_FIXTURE_STAY")) QCoreApplication::quit();
  });
  return 0;
}

#endif
