#pragma once

// The application root in a top-level window like the host's, with a service client that reaches
// nothing (a closed loopback port, the sign-in in memory): what preview programs and benchmarks
// put a dialog or page over.

#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "app/core/api/api_client.h"
#include "app/root/quendaris_app.h"
#include "tests/support/memory_secure_store.h"

namespace halvex::testing {

struct OfflineRootWindow {
  explicit OfflineRootWindow(Brightness systemBrightness = Brightness::Light, QSize size = QSize(1130, 760))
      : api(QUrl(QStringLiteral("http://127.0.0.1:9"))) {
    api.setSecureStore(std::make_shared<MemorySecureStore>());
    window.resize(size);
    root = new QuendarisApp(&api, WindowLaunch{}, nullptr, std::make_unique<FixedSystemBrightness>(systemBrightness),
                            &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
  }

  ApiClient api;
  QWidget window;
  QuendarisApp* root = nullptr;
};

}  // namespace halvex::testing
