// Shows the desktop control bar and the desktop edge as the running host does, for screenshots:
//
//   halvex_desktop_controls_preview [paused] [edge] [label]

#include <QApplication>
#include <QLabel>

#include "channel/engine.h"
#include "host/desktop_controls.h"
#include "tests/host/fake_services.h"

int main(int argc, char** argv) {
  using namespace halvex;
  QApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  const bool paused = arguments.contains("paused");
  const bool edge = arguments.contains("edge");
  QString label = QStringLiteral("电脑");
  // Every argument after the program name other than the two flags becomes the label, so the last
  // such argument wins; with none, the label stays 电脑.
  for (const QString& argument : arguments.mid(1)) {
    if (argument != "paused" && argument != "edge") label = argument;
  }

  // Something to operate, in front, under the bar.
  QLabel operated(QStringLiteral("被操作的窗口"));
  operated.setAlignment(Qt::AlignCenter);
  operated.resize(700, 420);
  operated.move(380, 240);
  operated.show();

  host::testing::FakeStartupEntry startupEntry;
  host::testing::FakePowerRequest powerRequest;
  channel::MessengerPair messengers;
  host::SettingsChannel settings(messengers.hostEnd(), startupEntry, powerRequest);
  // Built with an empty argument, where the test fixture passes a callback that records each
  // window it is handed.
  host::DesktopControls controls({});
  // This handler answers every call on the settings channel by returning true, so any method name
  // reaches desktopControls.
  settings.addServiceHandler([&](const channel::MethodCall& call, channel::MethodResult& result) {
    controls.desktopControls(call.arguments, std::move(result));
    return true;
  });
  channel::MethodChannel app(messengers.appEnd(), kSettingsChannel);
  // The state list is id, label, paused, edge in that order, the same four-entry shape the tests'
  // state() builds; its answer is not awaited.
  app.invokeMethod("desktopControls", channel::EncodableList{channel::EncodableValue("t1"),
                                                             channel::EncodableValue(label.toStdString()),
                                                             channel::EncodableValue(paused),
                                                             channel::EncodableValue(edge)});
  // The bar and edge stay up until the application quits.
  return application.exec();
}
