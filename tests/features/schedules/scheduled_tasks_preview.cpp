// Shows the scheduled-task page against the demo scenario's tasks, for screenshots:
//   halvex_scheduled_tasks_preview --width 900 [--editor weekly|time|date] [--results]
//                                  [--history] [--batch] [--shot FILE.png]
// With --shot the window is saved after it settled and the program ends.

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/api/json_parse.h"
#include "app/features/schedules/scheduled_task_editor.h"
#include "app/features/schedules/scheduled_tasks_page.h"
#include "tests/service/test_service.h"
#include "tests/support/preview_arguments.h"

using namespace halvex;

// Runs until the window closes, or until the --shot timer quits.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  testing::PreviewArguments arguments;
  testing::TestService service;
  // The scenario path comes from the HALVEX_DEMO_SCENARIO build definition. The parsed JSON is
  // dereferenced without a check.
  QFile scenario(QStringLiteral(HALVEX_DEMO_SCENARIO));
  scenario.open(QIODevice::ReadOnly);
  service.loadScenario(*parseJson(scenario.readAll().toStdString()));
  // The client talks to the local test service with a fixed token, so its requests are signed.
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  api.setToken(QStringLiteral("demo-token"));

  // Defaults to 900 px wide; the height is fixed at 720.
  const int width = arguments.option(QStringLiteral("--width")).value_or(QStringLiteral("900")).toInt();
  QWidget window;
  window.resize(width, 720);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  ScheduledTasksPageLinks links;
  // The model list is fixed to one model; the captured service is not used.
  links.models = [&service] {
    Q_UNUSED(service);
    return std::vector<Json>{Json{{"id", "halvex-pro"}, {"display_name", "Halvex Pro"}}};
  };
  links.defaultModel = [] { return QStringLiteral("halvex-pro"); };
  auto* page = new ScheduledTasksPage(api, std::move(links), &window);
  layout->addWidget(page);
  window.show();

  const auto editor = arguments.option(QStringLiteral("--editor"));
  // After 800 ms the page has had time to load. The flags then turn on results, batch mode with
  // two tasks selected, the first task's history, or a new editor with no task and no preset.
  QTimer::singleShot(800, &window, [&] {
    if (arguments.flag(QStringLiteral("--results"))) page->state().showResults(true);
    if (arguments.flag(QStringLiteral("--batch"))) {
      page->state().setBatchMode(true);
      page->state().toggleSelected(QStringLiteral("demo-task-2"));
      page->state().toggleSelected(QStringLiteral("demo-task-3"));
    }
    if (arguments.flag(QStringLiteral("--history"))) {
      startDetached(page->state().history(page->state().tasks().front()), QStringLiteral("history"));
    }
    if (editor) startDetached(page->state().edit(std::nullopt, std::nullopt), QStringLiteral("editor"));
  });
  // After 1600 ms, fills any open editor with a weekly task. The prompt ends in "/" with the caret
  // at the end, so skill suggestions show. The --editor value then picks which picker is clicked
  // open.
  QTimer::singleShot(1600, &window, [&] {
    auto* open = window.findChild<ScheduledTaskEditor*>();
    if (!open) return;
    open->titleField()->setText(QStringLiteral("每周一整理周报"));
    open->promptField()->setPlainText(QStringLiteral("汇总上周的对话与资料，写成周报 /"));
    open->promptField()->moveCursor(QTextCursor::End);
    open->chooseRepeat(QStringLiteral("weekly"));
    if (*editor == QLatin1String("time")) open->field(QStringLiteral("时间"))->click();
    if (*editor == QLatin1String("date")) open->field(QStringLiteral("有效期"))->click();
    if (*editor == QLatin1String("repeat")) open->field(QStringLiteral("重复"))->click();
  });
  if (const auto shot = arguments.option(QStringLiteral("--shot"))) {
    // After 2600 ms, grabs the open editor, or a visible dialog in preference to it, else the
    // whole window. Saves the image to the path and quits.
    QTimer::singleShot(2600, &window, [&, path = *shot] {
      QWidget* target = &window;
      if (auto* open = window.findChild<ScheduledTaskEditor*>()) target = open;
      if (auto* dialog = window.findChild<QDialog*>(); dialog && dialog->isVisible()) target = dialog;
      target->grab().save(path);
      application.quit();
    });
  }
  // Returns once the window closes or the --shot timer quits the application.
  return application.exec();
}
