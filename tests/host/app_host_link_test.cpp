// The application's host calls against the real host services, over the messenger as in the
// running program: the notices of a finished reply and the desktop control bar's round trip.

#include <QTest>

#include "app/session/completion_notices.h"
#include "app/session/workspace_host.h"
#include "host/control_bar_picture.h"
#include "tests/host/desktop_bus_fixture.h"

namespace halvex::host {
namespace {

using testing::DesktopBusTest;

TEST_F(DesktopBusTest, ReplyFinishedInTheBackground_PlaysSoundNotifiesAndRaisesBadge) {
  startServices();
  ChannelWorkspaceHost app(messengers.appEnd());
  const Preferences notifying = {{"notify", Json(true)}};
  notifyCompleted(app, notifying, {Json{{"id", "c1"}, {"title", "周报"}}}, {QStringLiteral("已整理好"), QStringLiteral("c1"), std::nullopt});
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return services->announcements().badgeCount() == 1; }));
  // The popup's own answer comes a little later; the mock is asked only once it is quiet.
  halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(300));
  const auto calls = notificationServer->calls("Notify");
  ASSERT_EQ(calls.size(), 1);
  const QVariantList notify = calls.constFirst();
  EXPECT_EQ(notify[3].toString(), "周报");
  EXPECT_EQ(notify[4].toString(), "已整理好");
  EXPECT_EQ(replySound->played.size(), 1);
  EXPECT_EQ(services->announcements().badgeCount(), 1u);

  // Without the notify setting only the badge goes up.
  notifyCompleted(app, {}, {}, {QStringLiteral("x"), std::nullopt, std::nullopt});
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return services->announcements().badgeCount() == 2; }));
  EXPECT_EQ(notificationServer->calls("Notify").size(), 1);
}

TEST_F(DesktopBusTest, RunsControlBar_ShowsAndItsButtonsReachTheRun) {
  startServices();
  ChannelWorkspaceHost app(messengers.appEnd());
  QStringList heard;
  app.setDesktopControlHandler([&](const QString& id, const QString& action) { heard << id + ":" + action; });
  app.desktopControls("t1", "电脑", false, false);
  ASSERT_TRUE(halvex::testing::spinUntil([&] {
    return services->controls().bar() && services->controls().bar()->isVisible();
  }));
  QTest::mouseClick(services->controls().bar(), Qt::LeftButton, {}, kControlBarPauseButton.center());
  app.desktopControls("t1", "电脑", true, false);
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return services->controls().bar()->isPaused(); }));
  QTest::mouseClick(services->controls().bar(), Qt::LeftButton, {}, kControlBarPauseButton.center());
  QTest::mouseClick(services->controls().bar(), Qt::LeftButton, {}, kControlBarStopButton.center());
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return heard.size() == 3; }));
  EXPECT_EQ(heard, (QStringList{"t1:pause", "t1:resume", "t1:stop"}));
  app.desktopControls("", "", false, false);
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return !services->controls().bar()->isVisible(); }));
}


}  // namespace
}  // namespace halvex::host

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>

#include "app/shell/host_drop_relay.h"
#include "host/drop_target.h"

namespace halvex::host {
namespace {

// A drop target of the application's, as the chat view is one.
struct DropRecorder : QWidget {
  explicit DropRecorder(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }
  void dragEnterEvent(QDragEnterEvent* event) override {
    ++enters;
    event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    for (const QUrl& url : event->mimeData()->urls()) dropped << url.toLocalFile();
    if (!event->mimeData()->hasUrls() && event->mimeData()->hasText()) texts << event->mimeData()->text();
  }
  int enters = 0;
  QStringList dropped;
  QStringList texts;
};

TEST(HostDropChain, FilesDroppedOnTheWindow_ReachTheApplicationsDropTarget) {
  // Before the window: the relay the window holds still talks to its messenger as it goes, as in
  // the host, whose window goes before the messenger.
  channel::MessengerPair messengers;
  QWidget window;
  window.resize(400, 300);
  auto* recorder = new DropRecorder(&window);
  recorder->setGeometry(0, 0, 400, 300);
  host::testing::FakeStartupEntry startupEntry;
  host::testing::FakePowerRequest powerRequest;
  SettingsChannel settings(messengers.hostEnd(), startupEntry, powerRequest);
  QTemporaryDir folder;
  DropTarget target(window, messengers.hostEnd(), settings, [&] { return folder.path(); });
  new HostDropRelay(window, messengers.appEnd());
  ChannelWorkspaceHost app(messengers.appEnd());
  // Text alone reaches the workspace's text drop, with the point and the host's overflow flag.
  QStringList texts;
  std::optional<bool> overflow;
  app.setDropTextHandler([&](const QString& text, double, double, bool tooLong) {
    texts << text;
    overflow = tooLong;
  });

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/data/周报.docx"), QUrl::fromLocalFile("/data/b.png")});
  QDragEnterEvent enter(QPoint(50, 60), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(recorder, &enter);
  QDropEvent drop(QPointF(50, 60), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(recorder, &drop);
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return !recorder->dropped.isEmpty(); }));
  EXPECT_EQ(recorder->dropped, (QStringList{"/data/周报.docx", "/data/b.png"}));
  EXPECT_GE(recorder->enters, 1);

  QMimeData text;
  text.setText("拖进来的文字");
  QDragEnterEvent textEnter(QPoint(50, 60), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(recorder, &textEnter);
  QDropEvent textDrop(QPointF(50, 60), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(recorder, &textDrop);
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return !texts.isEmpty(); }));
  EXPECT_EQ(texts, QStringList{"拖进来的文字"});
  EXPECT_EQ(overflow, std::optional<bool>(false));
  EXPECT_TRUE(recorder->texts.isEmpty());
}

TEST_F(DesktopBusTest, ImageMenusCopyAndReveal_ReachTheClipboardAndTheFileManager) {
  halvex::testing::DbusMock fileManager(session.busAddress(),
                                        {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                         "org.freedesktop.FileManager1"},
                                        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
  fileManager.addMethod("org.freedesktop.FileManager1", "ShowItems", "ass", "", "");
  startServices();
  ChannelWorkspaceHost app(messengers.appEnd());

  // Two pixels, red then half-transparent blue, as straight RGBA.
  halvex::testing::runTask(app.copyImage(2, 1, QByteArray("\xff\x00\x00\xff\x00\x00\xff\x80", 8)));
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(2, 1));
  EXPECT_EQ(copied.pixelColor(0, 0), QColor(255, 0, 0, 255));
  EXPECT_EQ(copied.pixelColor(1, 0).alpha(), 0x80);
  // Pixels that do not fill the picture are refused, and the refusal reaches the caller.
  EXPECT_THROW(halvex::testing::runTask(app.copyImage(2, 2, QByteArray(8, '\0'))), HostCallFailure);

  QTemporaryDir folder;
  const QString path = folder.filePath("图片-a.png");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  halvex::testing::runTask(app.revealImage(path));
  const auto calls = fileManager.calls("ShowItems");
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0][0].toStringList(), QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
  EXPECT_THROW(halvex::testing::runTask(app.revealImage(folder.filePath("missing.png"))), HostCallFailure);
}

}  // namespace
}  // namespace halvex::host
