// The application's entry point, called by the host once its window exists.

#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <stdexcept>

#include "app/core/api/api.h"
#include "channel/engine.h"

extern "C" __attribute__((visibility("default"))) int halvexAppMain(halvex::HalvexEngine* engine) {
  if (!engine || !engine->window) return 1;

  // One ApiClient per process, alive as long as the window.
  halvex::ApiClient* api = nullptr;
  try {
    api = new halvex::ApiClient();
  } catch (const std::invalid_argument& refused) {
    std::fprintf(stderr, "%s\n", refused.what());
    return 2;
  }
  api->setParent(engine->window);

  // The workspace screens fill this root as they are built; until then it stays empty.
  auto* root = new QWidget(engine->window);
  root->setObjectName(QStringLiteral("halvexRoot"));
  auto* layout = engine->window->layout() ? engine->window->layout() : new QVBoxLayout(engine->window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(root);
  return 0;
}
