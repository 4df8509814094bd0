// Preview of chat messages for screenshots under Xvfb: a user message with attachments, a
// finished reply with its meta line (hovered), and a running reply with its progress and trace.
//   --dark   dark theme
//   --menu   open the finished reply's message menu
//   --failed a failed reply (hovered) with the step that was running when it failed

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
#include "app/root/client_theme.h"
#include "app/root/interface_font.h"

using namespace halvex;

namespace {

QByteArray samplePng() {
  QImage image(320, 200, QImage::Format_ARGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 320, 200);
  gradient.setColorAt(0, QColor(0x4F, 0x8A, 0xD9));
  gradient.setColorAt(1, QColor(0xF2, 0xB8, 0x4B));
  painter.fillRect(image.rect(), gradient);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TextStyle chatStyle() {
  TextStyle style;
  style.size = 15;
  return style;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  registerInterfaceFont();
  const bool dark = application.arguments().contains(QStringLiteral("--dark"));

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
  user.attachments = {ChatAttachment{QStringLiteral("截图.png"), std::nullopt, std::nullopt, samplePng()},
                      ChatAttachment{QStringLiteral("2026年第一季度报告.pdf"), std::nullopt, std::nullopt, QByteArray("%PDF")}};
  user.actions = ChatMessageAction::OpenSentFile;
  user.skillName = QStringLiteral("报告分析");
  auto* userMessage = new ChatMessage(user, nullptr, &window);
  column->addWidget(userMessage);

  ChatMessageInputs finished;
  finished.chatStyle = chatStyle();
  finished.content = QStringLiteral(
      "报告的要点如下：\n\n1. **营收**同比增长 12%，主要来自华东区域。\n2. 毛利率下降 1.5 个百分点。\n3. 截图中的"
      "数据与报告第 4 页一致。\n\n如需更详细的分析，请告诉我。");
  finished.activity = QStringLiteral("读取文件 报告.pdf · 已读取 12 页\n读取文件 附录.xlsx · 已读取 3 张表");
  finished.modelName = QStringLiteral("Halvex Pro");
  finished.charged = QStringLiteral("3");
  finished.generationModelName = QStringLiteral("Seedream");
  finished.createdAt = QDateTime::currentDateTime();
  finished.requestId = QStringLiteral("req-1");
  finished.isLatestReply = true;
  finished.actions = ChatMessageAction::Feedback | ChatMessageAction::Branch | ChatMessageAction::DownloadFile;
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

  ChatMessageInputs thinking;
  thinking.chatStyle = chatStyle();
  thinking.status = QStringLiteral("正在思考");
  thinking.stopwatch.emplace();
  thinking.stopwatch->start();
  auto* thinkingMessage = new ChatMessage(thinking, nullptr, &window);
  column->addWidget(thinkingMessage);
  if (qEnvironmentVariableIsSet("HALVEX_PREVIEW_DEBUG")) {
    QTimer::singleShot(1000, &window, [=] {
      for (QWidget* w : {static_cast<QWidget*>(userMessage), static_cast<QWidget*>(finishedMessage),
                         static_cast<QWidget*>(runningMessage), static_cast<QWidget*>(thinkingMessage)}) {
        qInfo() << w->geometry() << w->sizeHint() << w->minimumSizeHint() << w->heightForWidth(920);
      }
    });
  }
  ChatMessage* failedMessage = nullptr;
  if (application.arguments().contains(QStringLiteral("--failed"))) {
    ChatMessageInputs failed;
    failed.chatStyle = chatStyle();
    failed.content = QStringLiteral("我先读取配置文件。");
    failed.modelName = QStringLiteral("Halvex Pro");
    failed.createdAt = QDateTime::currentDateTime();
    failed.activityEvents = {Json{{"kind", "tool"}, {"id", "f1"}, {"offset", 9}, {"label", "读取文件"},
                                  {"path", "config.yaml"}, {"state", "unconfirmed"}}};
    failedMessage = new ChatMessage(failed, nullptr, &window);
    auto* failure = new QLabel(QStringLiteral("回复连接中断，请重试"));
    failedMessage->setCards({.failure = failure});
    column->addWidget(failedMessage);
  }
  column->addStretch(1);

  window.show();
  const bool menu = application.arguments().contains(QStringLiteral("--menu"));
  QTimer::singleShot(200, &window, [finishedMessage, failedMessage, menu] {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(finishedMessage, &enter);
    if (menu) finishedMessage->openMenu();
    if (failedMessage) QApplication::sendEvent(failedMessage, &enter);
  });
  return application.exec();
}
