/*
 * Holds the help page's address and the function that opens addresses, each a function-local
 * static shared by the whole process. openHalvexHelp reads the address, passes only http and https
 * addresses to the opener, and shows a notice when nothing opened and the context widget is still
 * visible.
 */
#include "app/features/settings/halvex_help.h"

#include <QDesktopServices>
#include <QPointer>
#include <QWidget>

#include "app/core/api/service_address.h"
#include "app/core/widgets/app_notice.h"

namespace halvex {

namespace {

// Empty until set; helpPageAddress treats empty as the default.
QUrl& storedAddress() {
  static QUrl address;
  return address;
}

ExternalOpener& opener() {
  static ExternalOpener current = [](const QUrl& address) { return QDesktopServices::openUrl(address); };
  return current;
}

}  // namespace

QUrl helpPageAddress() {
  const QUrl& stored = storedAddress();
  return stored.isEmpty() ? publicWebAddress(QStringLiteral("/help")) : stored;
}

void setHelpPageAddress(QUrl address) { storedAddress() = std::move(address); }

// Swaps in the replacement and returns the previous opener, so a caller can put it back later.
ExternalOpener setExternalOpener(ExternalOpener replacement) {
  ExternalOpener previous = std::move(opener());
  opener() = std::move(replacement);
  return previous;
}

void openHalvexHelp(QWidget* context) {
  const QPointer<QWidget> guard(context);
  const QUrl address = helpPageAddress();
  // Only a web page is handed to the desktop: whatever else the setting held is not run.
  const bool web = address.isValid() && (address.scheme() == QStringLiteral("https") ||
                                         address.scheme() == QStringLiteral("http"));
  // An empty opener counts as a failure instead of being called.
  const bool opened = web && opener() && opener()(address);
  if (!opened && guard && guard->isVisible()) AppNotice::show(guard, QStringLiteral("无法打开帮助页面"));
}

}  // namespace halvex
