// Preview of chat messages for screenshots under Xvfb: a user message with attachments, a
// finished reply with its meta line (hovered), and a running reply with its progress and trace.
//   --dark   dark theme
//   --menu   open the finished reply's message menu
//   --failed a failed reply (hovered) with the step that was running when it failed
//   --trace  replies with working traces instead: web sources, a folded run of steps (opened with
//            --open), command transcripts (the first opened) and a command running now

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"
#include "app/features/chat/message/chat_message.h"
#include "app/features/chat/message/file_link_menu.h"
#include "app/features/chat/message/chat_message_trace.h"
#include "app/root/client_theme.h"
#include "app/root/interface_font.h"

using namespace halvex;

namespace {

// Builds a 320×200 PNG with a diagonal gradient between two colours and returns the encoded bytes.
// The image is encoded in memory, so it can serve as an attachment's data without a file on disk.
QByteArray samplePng() {
  QImage image(320, 200, QImage::Format_ARGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 320, 200);
  gradient.setColorAt(0, QColor(0x4F, 0x8A, 0xD9));
  gradient.setColorAt(1, QColor(0xF2, 0xB8, 0x4B));
  painter.fillRect(image.rect(), gradient);
  // The painter has to end before the image is saved, so every fill is in the image when it is
  // encoded.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Only the size is set. Every preview message uses this 15-point style, so all rows share one text
// size.
TextStyle chatStyle() {
  TextStyle style;
  style.size = 15;
  return style;
}

}  // namespace

// Builds a finished tool step as a JSON event. The offset is the character position in the reply
// content where the step sits between text runs. duration_ms feeds the step's time label, which
// the trace test shows turning 1500 into "1.5s".
Json doneStep(const std::string& id, const char* label, const char* path, int offset, int duration) {
  return Json{{"kind", "tool"}, {"id", id}, {"label", label}, {"path", path},
              {"state", "done"}, {"offset", offset}, {"duration_ms", duration}};
}

// Runs the --trace variant. It builds a frameless window on the heap holding three replies, enters
// the event loop and returns its exit code. Those replies carry their work as trace events with
// shell transcripts, as a running command, and as a plain activity string.
int traceMain(QApplication& application, bool dark) {
  auto* window = new QWidget;
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  window->resize(1000, 1100);
  window->move(0, 0);
  // The theme is installed on the window and its palette is set with auto fill, so the background
  // follows the light or dark choice rather than the platform default.
  AppTheme theme = clientTheme(Preferences{}, dark);
  AppTheme::install(window, theme);
  window->setAutoFillBackground(true);
  window->setPalette(theme.palette());
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(40, 16, 40, 8);
  column->setSpacing(8);

  ChatMessageInputs stored;
  stored.chatStyle = chatStyle();
  // The content is built from two named paragraphs so that their lengths can place the steps.
  const QString first = QStringLiteral("我先查了资料，再把项目读了一遍。\n\n");
  const QString second = QStringLiteral("问题出在 CMake 的最低版本，我改了一行并重新构建：\n\n");
  stored.content = first + second + QStringLiteral("构建通过了。");
  // a is the length of the first paragraph and b the length of the first two, counted in UTF-16
  // units. Here a is 18 and b is 48, so the four reads sit after the first paragraph. The edit,
  // the failed read and both commands sit after the second.
  const int a = static_cast<int>(first.size());
  const int b = static_cast<int>((first + second).size());
  // The search event has offset 0, so it comes before any text. Its three sources vary: two have
  // titles, one also has a coverage field, and one has only a URL.
  stored.activityEvents = {
      Json{{"kind", "search"}, {"query", "CMake 最新版本"}, {"offset", 0},
           {"sources", Json::array({Json{{"url", "https://cmake.org/download/"}, {"title", "Download CMake"}},
                                    Json{{"url", "https://cmake.org/cmake/help/latest/release/index.html"},
                                         {"title", "CMake Release Notes — 每个版本的变更说明"},
                                         {"coverage", "page_metadata"}},
                                    Json{{"url", "https://github.com/Kitware/CMake/releases"}}})}},
      doneStep("r1", "读取文件", "CMakeLists.txt", a, 40), doneStep("r2", "读取文件", "src/main.cpp", a, 52),
      doneStep("r3", "读取文件", "src/app.cpp", a, 61), doneStep("r4", "读取文件", "src/app.h", a, 75),
      Json{{"kind", "tool"}, {"id", "e1"}, {"label", "编辑文件"}, {"path", "CMakeLists.txt"}, {"state", "done"},
           {"offset", b}, {"duration_ms", 85}, {"added", 1}, {"deleted", 1}},
      Json{{"kind", "tool"}, {"id", "f1"}, {"label", "读取文件"}, {"path", "build/CMakeCache.txt"}, {"state", "failed"},
           {"offset", b}, {"duration_ms", 12}, {"detail", "文件不存在"}},
      Json{{"kind", "command"}, {"index", 0}, {"offset", b}},
      Json{{"kind", "command"}, {"index", 1}, {"offset", b}},
  };
  // The command events above carry index 0 and 1, which line up with the positions of these two
  // entries. The first entry's output ends in a configure error and has 1 in its third field; the
  // second has 0.
  stored.shellEntries = {
      ShellEntry{QStringLiteral("cmake -S . -B build"),
                 QStringLiteral("-- The CXX compiler identification is GNU 12.2.0\nCMake Error at CMakeLists.txt:1 "
                                "(cmake_minimum_required): CMake 3.30 or higher is required.  You are running version 3.25.1"),
                 1, false, false},
      ShellEntry{QStringLiteral("cmake --build build"), QStringLiteral("[1/2] Building CXX object main.o\n[2/2] Linking app"),
                 0, false, false}};
  stored.modelName = QStringLiteral("Halvex Pro");
  stored.createdAt = QDateTime::currentDateTime();
  // A null delegate is passed, and the window is the parent that owns the message.
  auto* storedMessage = new ChatMessage(stored, nullptr, window);
  column->addWidget(storedMessage);

  // A status together with a started stopwatch marks this reply as still running. terminalCommand
  // and terminalOutput give the command that is running now.
  ChatMessageInputs running;
  running.chatStyle = chatStyle();
  running.content = QStringLiteral("再跑一遍测试：\n\n");
  running.activityEvents = {doneStep("t1", "列出目录", "tests", 0, 20)};
  running.status = QStringLiteral("正在运行终端命令 · ctest --output-on-failure");
  running.terminalCommand = QStringLiteral("ctest --output-on-failure");
  running.terminalOutput = QStringLiteral("Test project /work/build\n    Start 1: parser\n1/3 Test #1: parser ....   Passed    0.02 sec");
  // The optional stopwatch must be constructed before start() is called on it. The progress view's
  // elapsed text reads from it.
  running.stopwatch.emplace();
  running.stopwatch->start();
  auto* runningMessage = new ChatMessage(running, nullptr, window);
  column->addWidget(runningMessage);

  ChatMessageInputs reads;
  reads.chatStyle = chatStyle();
  reads.content = QStringLiteral("这几个文件都看过了。");
  // Newline-separated steps, with " · " before each result. Because a directory step and a failed
  // edit are mixed in, the panel header counts items rather than distinct read paths, as the
  // ActivityPanel test shows for mixed runs.
  reads.activity = QStringLiteral("读取文件 a.txt · 完成\n读取文件 b.txt · 完成\n读取文件 a.txt · 完成\n创建目录 out\n编辑文件 c.txt · 失败 · 没有权限");
  auto* readsMessage = new ChatMessage(reads, nullptr, window);
  column->addWidget(readsMessage);
  // The stretch takes the spare height, so the messages stay packed at the top of the 1100-pixel
  // window.
  column->addStretch(1);
  window->show();

  const bool open = application.arguments().contains(QStringLiteral("--open"));
  // Waits 200 ms after show so the messages have built their children before they are searched.
  // The window is the timer's context, so the lambda does not run if the window is gone.
  QTimer::singleShot(200, window, [storedMessage, readsMessage, open] {
    // Open the first transcript and, when asked, the folded group and the activity panel.
    for (QWidget* widget : storedMessage->findChildren<QWidget*>()) {
      // Only the first transcript found is opened. The break leaves the second one closed.
      if (auto* shell = dynamic_cast<ShellTranscriptView*>(widget)) {
        shell->toggle();
        break;
      }
    }
    if (!open) return;
    // Unlike the transcript and the panel, every completed group in the stored reply is toggled,
    // not just the first.
    for (QWidget* widget : storedMessage->findChildren<QWidget*>()) {
      if (auto* group = dynamic_cast<CompletedToolGroupView*>(widget)) group->toggle();
    }
    for (QWidget* widget : readsMessage->findChildren<QWidget*>()) {
      if (auto* panel = dynamic_cast<ActivityPanelView*>(widget)) {
        panel->toggle();
        break;
      }
    }
  });
  return application.exec();
}

// The interface font is registered before any widget is built. --dark then applies to both the
// --trace path and the default column of user, finished, running and thinking messages.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  registerInterfaceFont();
  const bool dark = application.arguments().contains(QStringLiteral("--dark"));

  if (application.arguments().contains(QStringLiteral("--trace"))) return traceMain(application, dark);
  // Unlike traceMain, this window lives on the stack, so its messages are destroyed when main
  // returns.
  QWidget window;
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  window.resize(1000, 1100);
  window.move(0, 0);
  AppTheme theme = clientTheme(Preferences{}, dark);
  AppTheme::install(&window, theme);
  window.setAutoFillBackground(true);
  window.setPalette(theme.palette());
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(40, 16, 40, 8);
  column->setSpacing(8);

  ChatMessageInputs user;
  user.isUser = true;
  user.chatStyle = chatStyle();
  user.content = QStringLiteral("帮我看看这份季度报告，总结一下要点，并对照截图检查数据是否一致。");
  user.createdAt = QDateTime::currentDateTime();
  // The image attachment carries real PNG bytes, while the PDF carries only four header bytes.
  // Both leave the second and third fields empty.
  user.attachments = {ChatAttachment{QStringLiteral("截图.png"), std::nullopt, std::nullopt, samplePng()},
                      ChatAttachment{QStringLiteral("2026年第一季度报告.pdf"), std::nullopt, std::nullopt, QByteArray("%PDF")}};
  user.actions = ChatMessageAction::OpenSentFile;
  user.skillName = QStringLiteral("报告分析");
  auto* userMessage = new ChatMessage(user, nullptr, &window);
  column->addWidget(userMessage);

  ChatMessageInputs finished;
  finished.chatStyle = chatStyle();
  // The content holds a numbered list, bold text and two relative links, one to a file and one to
  // a directory. The FileLink action lets those links be acted on, and --link-menu targets the
  // file link.
  finished.content = QStringLiteral(
      "报告的要点如下：\n\n1. **营收**同比增长 12%，主要来自华东区域。\n2. 毛利率下降 1.5 个百分点。\n3. 截图中的"
      "数据与报告第 4 页一致。\n\n整理好的说明在 [说明.md](docs/说明.md)，原始数据在 [data/](data/)。\n\n如需更详细的分析，请告诉我。");
  finished.activity = QStringLiteral("读取文件 报告.pdf · 已读取 12 页\n读取文件 附录.xlsx · 已读取 3 张表");
  finished.modelName = QStringLiteral("Halvex Pro");
  // The charge appears in the hover meta line as the credits text, as the first test checks.
  finished.charged = QStringLiteral("3");
  finished.generationModelName = QStringLiteral("Seedream");
  finished.createdAt = QDateTime::currentDateTime();
  finished.requestId = QStringLiteral("req-1");
  // As the latest reply, its action row shows without hover. The credits still wait for hover.
  finished.isLatestReply = true;
  finished.actions = ChatMessageAction::Feedback | ChatMessageAction::Branch | ChatMessageAction::DownloadFile |
                     ChatMessageAction::FileLink;
  // This attachment has an id. Together with the DownloadFile action, that gives it a download
  // button.
  finished.attachments = {ChatAttachment{QStringLiteral("要点摘要.docx"), std::nullopt, QStringLiteral("a1"), std::nullopt}};
  auto* finishedMessage = new ChatMessage(finished, nullptr, &window);
  column->addWidget(finishedMessage);

  ChatMessageInputs running;
  running.chatStyle = chatStyle();
  running.content = QStringLiteral("我先检查项目结构，然后运行测试。\n\n项目使用 CMake 构建，测试位于 tests/ 目录。");
  running.status = QStringLiteral("正在运行终端命令 · ctest");
  running.stopwatch.emplace();
  running.stopwatch->start();
  running.expertName = QStringLiteral("代码助手");
  // The first step sits at offset 0, before any text. The edit and the compaction sit at offset
  // 16, right after the first sentence's full stop and before the blank line.
  running.activityEvents = {
      Json{{"kind", "tool"}, {"id", "t1"}, {"offset", 0}, {"label", "列出目录"}, {"path", "."},
           {"state", "done"}, {"duration_ms", 230}},
      Json{{"kind", "tool"}, {"id", "t2"}, {"offset", 16}, {"label", "编辑文件"}, {"path", "src/main.cpp"},
           {"state", "done"}, {"duration_ms", 1500}, {"added", 12}, {"deleted", 3}},
      Json{{"kind", "context_compaction"}, {"offset", 16}},
  };
  running.shellEntries = {ShellEntry{QStringLiteral("cmake --build build"), QStringLiteral("[12/12] Linking app"), 0,
                                     false, false}};
  running.status = QStringLiteral("正在读取文件 tests/CMakeLists.txt");
  auto* runningMessage = new ChatMessage(running, nullptr, &window);
  column->addWidget(runningMessage);

  // With only a status and a stopwatch and no content, the progress stands above where text would
  // go, as ThinkingReplyHasHeaderAndProgress checks.
  ChatMessageInputs thinking;
  thinking.chatStyle = chatStyle();
  thinking.status = QStringLiteral("正在思考");
  thinking.stopwatch.emplace();
  thinking.stopwatch->start();
  auto* thinkingMessage = new ChatMessage(thinking, nullptr, &window);
  column->addWidget(thinkingMessage);
  // With this environment variable set, the layout sizes are logged after one second.
  if (qEnvironmentVariableIsSet("HALVEX_PREVIEW_DEBUG")) {
    QTimer::singleShot(1000, &window, [=] {
      for (QWidget* w : {static_cast<QWidget*>(userMessage), static_cast<QWidget*>(finishedMessage),
                         static_cast<QWidget*>(runningMessage), static_cast<QWidget*>(thinkingMessage)}) {
        // Logs each message's geometry and its size hints for comparison. The width 920 is the
        // 1000-pixel window less its 40-pixel side margins.
        qInfo() << w->geometry() << w->sizeHint() << w->minimumSizeHint() << w->heightForWidth(920);
      }
    });
  }
  // Starts null so the hover lambda below can skip the failed reply when --failed is absent.
  ChatMessage* failedMessage = nullptr;
  if (application.arguments().contains(QStringLiteral("--failed"))) {
    ChatMessageInputs failed;
    failed.chatStyle = chatStyle();
    failed.content = QStringLiteral("我先读取配置文件。");
    failed.modelName = QStringLiteral("Halvex Pro");
    failed.createdAt = QDateTime::currentDateTime();
    // The offset 9 equals the length of the content, so the unconfirmed step stands after the
    // whole sentence.
    failed.activityEvents = {Json{{"kind", "tool"}, {"id", "f1"}, {"offset", 9}, {"label", "读取文件"},
                                  {"path", "config.yaml"}, {"state", "unconfirmed"}}};
    failedMessage = new ChatMessage(failed, nullptr, &window);
    auto* failure = new QLabel(QStringLiteral("回复连接中断，请重试"));
    // A failure card ends the reply. The tests show it hides the action row and model line even
    // under hover.
    failedMessage->setCards({.failure = failure});
    column->addWidget(failedMessage);
  }
  column->addStretch(1);

  window.show();
  const bool menu = application.arguments().contains(QStringLiteral("--menu"));
  // "--link-menu": the menu of the reply's file link, as a right click on it opens it.
  if (application.arguments().contains(QStringLiteral("--link-menu"))) {
    // Fires at 600 ms, after the 200 ms hover below, so the menu opens over an already hovered
    // reply. The callback ignores the chosen action.
    QTimer::singleShot(600, &window, [finishedMessage] {
      openFileLinkMenu(finishedMessage, finishedMessage->mapToGlobal(QPoint(360, 150)), QStringLiteral("docs/说明.md"),
                       [](const QString&, FileLinkAction) {});
    });
  }
  // A synthetic QEnterEvent makes the meta line show as it would under the pointer. The same event
  // object is sent again to the failed reply.
  QTimer::singleShot(200, &window, [finishedMessage, failedMessage, menu] {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(finishedMessage, &enter);
    // The menu is opened after the enter event, so it appears over the hovered reply.
    if (menu) finishedMessage->openMenu();
    if (failedMessage) QApplication::sendEvent(failedMessage, &enter);
  });
  return application.exec();
}
