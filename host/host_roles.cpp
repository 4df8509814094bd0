/*
 * Decides the process role from the decoded arguments, and decodes argv itself so the role sees
 * exactly what the application receives.
 */
#include "host/host_roles.h"

#include <QStringDecoder>

namespace halvex::host {

HostRole hostRoleFor(const QStringList& arguments) {
  if (arguments.isEmpty()) return HostRole::Main;
  // ["--browser-window", "x"] is BrowserWindow; "--browser-window" alone, or with two more
  // arguments, is Secondary.
  if (arguments.size() == 2 && arguments.front() == QLatin1String("--browser-window")) {
    return HostRole::BrowserWindow;
  }
  return HostRole::Secondary;
}

QStringList commandLineArguments(int argc, const char* const* argv) {
  QStringList arguments;
  for (int index = 1; index < argc; ++index) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString argument = decoder.decode(QByteArrayView(argv[index]));
    // An invalid argument stays as an empty entry, so later arguments keep their positions.
    if (decoder.hasError()) argument.clear();
    arguments.append(argument);
  }
  return arguments;
}

}  // namespace halvex::host
