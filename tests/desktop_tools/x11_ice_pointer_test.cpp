// "ice-pointer" of the real tool under Xvfb: the arrow of an application window of the test's own
// (loaded by name from a cursor theme the test provides) turns into the ice pointer while the
// host's edge window lives, and is the theme's arrow again afterwards, also when a previous run
// died with the ice pointer showing.

// Qt before Xlib, whose macros clash with Qt's names.
#include "tests/desktop_tools/tool_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/desktop_tools/x11_desktop_fixture.h"

#include <X11/Xcursor/Xcursor.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace halvex::desktop_tools::testing {
namespace {

enum class Arrow { Theme, Ice, Other };

const char* describe(Arrow arrow) {
  switch (arrow) {
    case Arrow::Theme: return "theme arrow";
    case Arrow::Ice: return "ice pointer";
    default: return "other pointer";
  }
}

class X11IcePointer : public X11DesktopTest {
 protected:
  static constexpr int kCursorSize = 24;

  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir();
    QDir().mkpath(folder_->filePath("screen"));
    startServer({"-fbdir", folder_->filePath("screen").toStdString()});
    // The user's theme: a plain red arrow, so that it cannot be mistaken for the ice pointer.
    const QString cursors = folder_->filePath("icons/halvex-test/cursors");
    QDir().mkpath(cursors);
    XcursorImages* images = XcursorImagesCreate(1);
    XcursorImage* image = XcursorImageCreate(kCursorSize, kCursorSize);
    image->xhot = 1;
    image->yhot = 1;
    for (int y = 0; y < kCursorSize; ++y) {
      for (int x = 0; x < kCursorSize; ++x) image->pixels[y * kCursorSize + x] = x <= y ? 0xFFFF0000 : 0;
    }
    images->images[0] = image;
    images->nimage = 1;
    XcursorFilenameSaveImages((cursors + "/left_ptr").toUtf8().constData(), images);
    XcursorImagesDestroy(images);
    setenv("XCURSOR_PATH", folder_->filePath("icons").toUtf8().constData(), 1);
    setenv("XCURSOR_THEME", "halvex-test", 1);
    setenv("XCURSOR_SIZE", "24", 1);
    QDir().mkpath(folder_->filePath("runtime"));
    QFile::setPermissions(folder_->filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", folder_->filePath("runtime").toUtf8().constData(), 1);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    X11DesktopTest::TearDownTestSuite();
  }

  void SetUp() override {
    X11DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    Display* display = desktop().display();
    application_ = desktop().createWindow(200, 200, 400, 300, WindowPicture::solid(0x404040));
    XDefineCursor(display, application_, XcursorLibraryLoadCursor(display, "left_ptr"));
    XWarpPointer(display, None, application_, 0, 0, 0, 0, 100, 100);
    XSync(display, False);
    ASSERT_TRUE(comesToShow(Arrow::Theme, 1000));
  }

  Window createEdge(const char* className = "HalvexDesktopEdge") {
    const Window edge = desktop().createWindow(0, 0, 4, 4);
    desktop().setClass(edge, className);
    return edge;
  }

  std::unique_ptr<QProcess> startSwap(Window edge, const QString& host = ownProcess()) {
    return startTool({"ice-pointer", host, id(edge)});
  }

  // What the screen shows around the pointer (at 300, 300), read from the file in which Xvfb keeps
  // its screen with the pointer drawn in (lifted now and then while the screen changes, so callers
  // wait for a picture rather than take one look). Asking the server for the pointer's picture would not
  // do: once the tool has ended, the arrow it put back belongs to no living client, and the
  // server then shows that picture to nobody.
  static Arrow shownArrow() {
    QFile file(folder_->filePath("screen/Xvfb_screen0"));
    if (!file.open(QIODevice::ReadOnly)) return Arrow::Other;
    const QByteArray screen = file.readAll();
    const auto field = [&](int index) -> std::uint32_t {
      if (screen.size() < (index + 1) * 4) return 0;
      const auto* bytes = reinterpret_cast<const unsigned char*>(screen.constData()) + index * 4;
      return std::uint32_t{bytes[0]} << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];  // the header is big-endian
    };
    const std::uint32_t headerSize = field(0);
    const std::uint32_t bitsPerPixel = field(11);
    const std::uint32_t bytesPerLine = field(12);
    const std::uint32_t colours = field(19);
    if (bitsPerPixel != 32) return Arrow::Other;
    const qsizetype pixels = static_cast<qsizetype>(headerSize + colours * 12);
    int red = 0, ice = 0;
    for (int y = 296; y < 324; ++y) {
      for (int x = 296; x < 324; ++x) {
        const qsizetype at = pixels + y * static_cast<qsizetype>(bytesPerLine) + x * 4;
        if (at + 4 > screen.size()) return Arrow::Other;
        const auto* pixel = reinterpret_cast<const unsigned char*>(screen.constData()) + at;
        const unsigned b = pixel[0], g = pixel[1], r = pixel[2];
        if (r > 240 && g < 20 && b < 20) ++red;
        if (b >= 240 && g >= 200 && r >= 150 && r <= 235) ++ice;
      }
    }
    if (red > 20 && ice == 0) return Arrow::Theme;
    if (ice > 10 && red == 0) return Arrow::Ice;
    return Arrow::Other;
  }

  ::testing::AssertionResult comesToShow(Arrow arrow, int timeoutMs = 3000) {
    if (desktop().waitUntil([&] { return shownArrow() == arrow; }, std::chrono::milliseconds(timeoutMs))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the " << describe(shownArrow()) << " shows, not the "
                                         << describe(arrow);
  }

  static QByteArray lockFileContents() {
    const QDir runtime(folder_->filePath("runtime"));
    const QStringList locks = runtime.entryList({"halvex-ice-pointer-owner-*.lock"}, QDir::Files);
    if (locks.size() != 1) return "no single lock file";
    QFile file(runtime.filePath(locks.front()));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }

  static void expectQuietSuccess(const ToolResult& result) {
    EXPECT_TRUE(result.hasFinished);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, QByteArray());
    EXPECT_EQ(result.error, QByteArray());
  }

  static inline QTemporaryDir* folder_ = nullptr;
  Window application_ = 0;
};

TEST_F(X11IcePointer, ArrowIsIceWhileTheEdgeLives_AndTheUsersArrowOnceItCloses) {
  const Window edge = createEdge();
  const std::unique_ptr<QProcess> swap = startSwap(edge);
  ASSERT_TRUE(comesToShow(Arrow::Ice));

  QElapsedTimer sinceClosed;
  desktop().destroy(edge);
  sinceClosed.start();
  expectQuietSuccess(finishTool(*swap, 2000));
  EXPECT_LT(sinceClosed.elapsed(), 1000);
  EXPECT_TRUE(comesToShow(Arrow::Theme, 1000));
  EXPECT_EQ(lockFileContents(), QByteArray());
}

TEST_F(X11IcePointer, OwnerThatIsNotTheHostsLivingEdge_ChangesNothing) {
  QProcess finished;
  finished.start("true");
  finished.waitForFinished(2000);
  const QString gonePid = QString::number(finished.processId() > 0 ? finished.processId() : 999999);
  QProcess otherHost;
  otherHost.start("sleep", {"30"});
  otherHost.waitForStarted(2000);

  const Window edge = createEdge();
  const Window otherClass = createEdge("SomethingElse");
  const Window closed = createEdge();
  desktop().destroy(closed);
  struct Case {
    Window edge;
    QString host;
  };
  const Case cases[] = {
      {otherClass, ownProcess()},
      {closed, ownProcess()},
      {edge, QString::number(otherHost.processId())},  // the edge is not that process's
      {edge, "999999999"},                             // no such process
  };
  for (const Case& testCase : cases) {
    const std::unique_ptr<QProcess> swap = startSwap(testCase.edge, testCase.host);
    expectQuietSuccess(finishTool(*swap, 2000));
    EXPECT_TRUE(comesToShow(Arrow::Theme, 1000));
  }
  otherHost.kill();
  otherHost.waitForFinished(2000);
}

TEST_F(X11IcePointer, SecondEdgesRunSwapsOnlyAfterTheFirstHasPutTheArrowBack) {
  const Window firstEdge = createEdge();
  const std::unique_ptr<QProcess> first = startSwap(firstEdge);
  ASSERT_TRUE(comesToShow(Arrow::Ice));

  const Window secondEdge = createEdge();
  const std::unique_ptr<QProcess> second = startSwap(secondEdge);
  EXPECT_FALSE(second->waitForFinished(300));  // waiting for the first run's lock

  desktop().destroy(firstEdge);
  expectQuietSuccess(finishTool(*first, 2000));
  EXPECT_TRUE(comesToShow(Arrow::Ice));
  EXPECT_EQ(second->state(), QProcess::Running);

  desktop().destroy(secondEdge);
  expectQuietSuccess(finishTool(*second, 2000));
  EXPECT_TRUE(comesToShow(Arrow::Theme, 1000));
}

TEST_F(X11IcePointer, RunKilledWithTheIcePointerShowing_TheNextRunLeavesTheUsersArrow) {
  const Window firstEdge = createEdge();
  const std::unique_ptr<QProcess> first = startSwap(firstEdge);
  ASSERT_TRUE(comesToShow(Arrow::Ice));
  first->kill();  // no chance to put anything back
  first->waitForFinished(2000);
  EXPECT_TRUE(comesToShow(Arrow::Ice, 1000));  // still: nobody put the arrow back
  EXPECT_EQ(lockFileContents(), QByteArray("R"));

  const Window secondEdge = createEdge();
  const std::unique_ptr<QProcess> second = startSwap(secondEdge);
  desktop().waitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(comesToShow(Arrow::Ice, 1000));  // this run's own ice pointer
  desktop().destroy(secondEdge);
  expectQuietSuccess(finishTool(*second, 2000));
  EXPECT_TRUE(comesToShow(Arrow::Theme, 1000));
  EXPECT_EQ(lockFileContents(), QByteArray());
  desktop().destroy(firstEdge);
}

TEST_F(X11IcePointer, TerminationSignal_PutsTheArrowBackFirst) {
  const Window edge = createEdge();
  const std::unique_ptr<QProcess> swap = startSwap(edge);
  ASSERT_TRUE(comesToShow(Arrow::Ice));
  swap->terminate();
  expectQuietSuccess(finishTool(*swap, 2000));
  EXPECT_TRUE(comesToShow(Arrow::Theme, 1000));
}

}  // namespace
}  // namespace halvex::desktop_tools::testing
