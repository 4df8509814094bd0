#include <QPointer>

#include "app/core/api/api_client.h"
#include "app/session/workspace_state.h"

namespace halvex {

// Signed in, the size is stored on the account; otherwise it goes to the local "fontSize"
// preference. It is applied only if this state still exists and is mounted after the await.
QCoro::Task<> WorkspaceState::storeChatFontSize(int size) {
  QPointer<WorkspaceState> self(this);
  ApiClient* api = api_;
  if (!api) co_return;
  if (!api->token().isEmpty()) {
    RequestOptions options;
    options.method = QStringLiteral("PUT");
    options.data = Json{{"chat_font_size", size}};
    co_await api->request(QStringLiteral("/api/v1/me/appearance"), options);
  } else {
    co_await api->setPreference(QStringLiteral("fontSize"), size);
  }
  if (self && self->isMounted()) self->setChatFontSize(size);
}

}  // namespace halvex
