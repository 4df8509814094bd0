#pragma once

// The help document in the system's browser: `openHalvexHelp`, used by the workspace's help
// command and the settings' help page.

#include <QUrl>
#include <functional>

class QWidget;

namespace halvex {

// The help page's address: a setting whose default is "/help" on the service's public web
// address. An empty address given to the setter returns it to that default.
QUrl helpPageAddress();
void setHelpPageAddress(QUrl address);

// How an address is handed to the platform; answers whether something opened it. The default
// asks the desktop (xdg-open on Linux).
using ExternalOpener = std::function<bool(const QUrl& address)>;
ExternalOpener setExternalOpener(ExternalOpener opener);

// Opens the help page; shows "无法打开帮助页面" when that fails and CONTEXT is still on screen.
void openHalvexHelp(QWidget* context);

}  // namespace halvex
