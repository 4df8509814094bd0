#pragma once

// What the home of a window is built from, and the builder the root calls for it. The shell
// makes the workspace's builder; the root asks for it and shows what it builds.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace halvex {

class ApiClient;
class ClientUpdates;

struct HomeRequest {
  ApiClient* api = nullptr;
  QString conversationId;
  std::optional<QString> browserAddress;
  ClientUpdates* updates = nullptr;  // none when the update state could not be established
  std::function<QCoro::Task<>(std::optional<QString> conversationId)> openWindow;
  // The workspace's chat font size, whenever it is set (at start-up and on every change): the
  // root scales the whole interface's text by it.
  std::function<void(int chatFontSize)> chatFontSizeChanged;
};
using HomeBuilder = std::function<QWidget*(const HomeRequest& request)>;

}  // namespace halvex
