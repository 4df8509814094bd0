// Not a test: shows the desktop composer, in a conversation and in the welcome form, with a
// referenced skill, an expert and attachments, for screenshots under Xvfb.

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/theme/app_theme.h"
#include "app/features/composer/composer_chips.h"
#include "app/features/composer/composer_view.h"
#include "app/root/client_theme.h"
#include "app/root/interface_font.h"
#include "app/session/workspace_state.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scripted_workspace_state.h"

// Builds two composers on one ApiClient, one in conversation c1 with text, files, a skill and an
// expert, and one in the welcome form. Optionally it opens the first attachment's preview card.
int main(int argc, char** argv) {
  using namespace halvex;
  QApplication application(argc, argv);
  registerInterfaceFont();
  const bool dark = application.arguments().contains(QStringLiteral("--dark"));
  // Allocated without a parent and shared by the scripted screen and both workspace states.
  auto* api = new ApiClient(QUrl(QStringLiteral("http://127.0.0.1:9")));
  api->setSecureStore(std::make_shared<testing::MemorySecureStore>());
  testing::ScriptedWorkspaceState screen(api);
  // Both states get a user id and have starting cleared.
  WorkspaceState state(api, QStringLiteral("c1"));
  state.visibleConversation = QStringLiteral("c1");
  state.userId = QStringLiteral("acct-1");
  state.starting = false;
  // A one-model catalogue with that model selected, so the composer has a model to show.
  state.models().setCatalog({Json{{"id", "model-a"}, {"display_name", "Halvex Pro"}}});
  state.models().selectModel(QStringLiteral("model-a"));
  state.composer().setText(QStringLiteral("把附件里的数据整理成季度报告，参考 https://example.com/q3-report。"));
  // A small CSV with content, a PNG with no bytes and a long file name, so the chips show these
  // cases side by side.
  state.composer().setFiles(std::make_shared<const std::vector<DraftFile>>(std::vector<DraftFile>{
      {QStringLiteral("销售数据.csv"), "月份,金额\n7,120\n8,135\n"},
      {QStringLiteral("趋势图.png"), QByteArray()},
      {QStringLiteral("很长很长的季度会议纪要文件名称.docx"), "doc"},
  }));
  // The referenced skill carries a per-call fee mode and a fee.
  state.composer().setReferencedSkill(Json{{"id", "s1"}, {"name", "报告撰写"}, {"feeMode", "per_call"}, {"fee", 3},
                               {"description", "按公司模板生成结构清晰的报告"}});
  state.composer().setExpert(QStringLiteral("c1"), Json{{"id", "e1"}, {"profile", {{"name", "财务顾问"}}}});

  QWidget window;
  AppTheme::install(&window, clientTheme({}, dark));
  window.setPalette(AppTheme::of(&window).palette());
  window.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(24);
  // true builds the in-conversation composer, and false below builds the welcome form from a state
  // with an empty conversation id.
  column->addWidget(new ComposerView(screen, state, nullptr, true, &window));
  WorkspaceState welcome(api, QString());
  welcome.userId = QStringLiteral("acct-1");
  welcome.starting = false;
  column->addWidget(new ComposerView(screen, welcome, nullptr, false, &window));
  column->addStretch(1);
  // Room below the composers for the preview card.
  column->insertStretch(0, 1);
  window.resize(760, 520);
  window.move(0, 0);
  window.show();
  if (application.arguments().contains(QStringLiteral("--card"))) {
    // The first chip's preview card, as a hover opens it.
    QTimer::singleShot(500, &window, [&window] {
      const auto chips = window.findChildren<ComposerAttachmentChip*>();
      if (chips.isEmpty()) return;
      QEvent enter(QEvent::Enter);
      QCoreApplication::sendEvent(chips.front()->body(), &enter);
    });
  }
  // --quit ends the run after 3 seconds so it can run unattended.
  if (application.arguments().contains(QStringLiteral("--quit"))) QTimer::singleShot(3000, &application, &QApplication::quit);
  return application.exec();
}
