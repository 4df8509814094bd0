// Preview of a reply's file-changes card for screenshots under Xvfb: the card opened on its
// rows and, beside it, the diff of its files with a few lines selected.
//   --dark   dark theme

#include <QApplication>
#include <QHBoxLayout>
#include <QTimer>

#include "app/core/theme/app_theme.h"
#include "app/features/chat/view/diff_text_view.h"
#include "app/features/chat/view/file_changes_card.h"
#include "app/features/chat/view/file_changes_preview.h"
#include "app/root/client_theme.h"
#include "app/root/interface_font.h"

using namespace halvex;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  registerInterfaceFont();
  // The theme is picked from the arguments alone, so running without "--dark" gives the light
  // theme.
  const bool dark = application.arguments().contains(QStringLiteral("--dark"));

  QWidget window;
  // A frameless window placed at the origin starts its pixels at the screen's top-left corner, so
  // a screenshot of the screen shows it whole.
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  window.resize(1300, 640);
  window.move(0, 0);
  AppTheme theme = clientTheme(Preferences{}, dark);
  AppTheme::install(&window, theme);
  // Auto-fill together with the theme's palette paints the window's background in the theme's
  // colour instead of the default.
  window.setAutoFillBackground(true);
  window.setPalette(theme.palette());
  auto* row = new QHBoxLayout(&window);
  row->setContentsMargins(24, 24, 24, 24);
  row->setSpacing(24);

  FileChangesCardInputs inputs;
  inputs.changesAddress = QStringLiteral("/api/v1/conversations/c/desktop-actions/m/changes");
  inputs.completed = true;
  const char* paths[] = {"src/app/main.cpp", "src/app/配置说明.md", "docs/guide/getting-started-with-the-build.md",
                         "CMakeLists.txt", "tests/app/main_test.cpp"};
  Json files = Json::array();
  int index = 0;
  for (const char* path : paths) {
    // Each entry is path, added, deleted, so the counts grow with the index: the first file shows
    // 3 and 0, the fifth shows 7 and 4.
    inputs.fileChanges.push_back({QString::fromUtf8(path), 3 + index, index});
    // The hunk's start line moves with the index (10 to 14), so each file's diff differs in its
    // header while the body stays the same.
    files.push_back(Json{{"path", path},
                         {"patch", "@@ -" + std::to_string(10 + index) + ",4 +" + std::to_string(10 + index) +
                                       ",5 @@\n int main(int argc, char** argv) {\n-  return run(argc, argv);\n"
                                       "+  Service service(\"服务\");\n+  service.setTimeout(std::chrono::seconds(30));\n"
                                       "+  return service.run(argc, argv);\n }\n"}});
    ++index;
  }
  auto* card = new FileChangesCard(nullptr, inputs, &window);
  // Collapsed, the card shows three of the five rows; toggling once opens all five for the
  // picture.
  card->toggleExpanded();
  row->addWidget(card, 0, Qt::AlignTop);
  // The preview gets its result directly, under the same "files" key of path and patch that the
  // card's diff lines read.
  auto* preview = new FileChangesPreview(nullptr, QString(), Json{{"files", files}}, &window);
  preview->setFixedSize(720, 560);
  row->addWidget(preview, 0, Qt::AlignTop);
  row->addStretch(1);
  // The selection waits for completed so that it lands on diff lines that are already shown; the
  // preview is the receiver, so the connection ends with it.
  QObject::connect(preview, &FileChangesPreview::completed, preview, [preview] {
    preview->textBox()->select({3, 3}, {5, 20});
    preview->textBox()->setFocus();
  });
  window.show();
  return application.exec();
}
