/*
 * Checks how the host's drop target turns Qt drag events on a window into calls to the
 * application. Real files are reported by their paths, contents without a path are written into
 * the drop folder, and text alone goes to the settings channel. The fixture plays the
 * application's side: it records every call on the drop and settings channels and answers success.
 * It then sends synthetic enter, move and drop events to a child widget and runs the event loop
 * until the calls arrive. Two standalone tests pin the extension rule for saved names and how the
 * drop folder is chosen from environment variables.
 */
#include "host/drop_target.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QBuffer>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include <optional>

#include "channel/engine.h"
#include "host/dropped_files.h"
#include "host/platform/file_reveal.h"
#include "host/settings_channel.h"
#include "tests/host/fake_services.h"
#include "tests/support/coro_test.h"

namespace halvex::host {
namespace {

using channel::EncodableList;
using channel::EncodableValue;

// The table pins the rule case by case: only the last component counts, with either slash as a
// separator. The name is cut at the first colon or NUL, so "x.txt:stream" gives ".txt" and
// "a.e\0.exe" gives ".e". A leading dot alone gives no extension, and a trailing dot gives ".".
TEST(DroppedFiles, SourceExtensionFollowsThePathExtensionRule) {
  struct Case {
    QString name, extension;
  };
  const std::vector<Case> cases = {
      {"report.pdf", ".pdf"},      {"archive.tar.gz", ".gz"}, {".profile", ""},   {".", ""},
      {"..", ""},                  {"name.", "."},            {"noext", ""},      {"../../x", ""},
      {"../../evil.sh", ".sh"},    {"a\\b\\c.txt", ".txt"},   {"x.txt:stream", ".txt"},
      {"a.b:c.d", ".b"},           {QString("a.e") + QChar(u'\0') + ".exe", ".e"}, {"dir.d/file", ""},
  };
  // The streamed name labels a failing case, since every case shares this one assertion.
  for (const Case& test : cases) EXPECT_EQ(dropSourceExtension(test.name), test.extension) << test.name.toStdString();
}

// Builds a 400 by 300 window with a drop-accepting child at (100, 100). A point given in child
// coordinates therefore lands 100 pixels further right and down in the window.
class DropTargetTest : public ::testing::Test {
 protected:
  DropTargetTest() {
    window.resize(400, 300);
    child = new QWidget(&window);
    child->setGeometry(100, 100, 200, 100);
    child->setAcceptDrops(true);
    // Records each drop-channel call and answers success, so the host never waits on an unanswered
    // call.
    dropChannel.setMethodCallHandler([this](const channel::MethodCall& call, channel::MethodResult result) {
      dropCalls.push_back(call);
      result.success();
    });
    // Does the same for the settings channel, where text drops and tray actions arrive.
    settingsApp.setMethodCallHandler([this](const channel::MethodCall& call, channel::MethodResult result) {
      settingsCalls.push_back(call);
      result.success();
    });
  }

  QString folder() const { return dropFolder.path(); }
  QStringList savedFiles() const { return QDir(folder()).entryList(QDir::Files); }

  // Sends one synthetic event of TYPE to the child and records whether it was accepted. Only the
  // enter event also records the chosen action. POINT is in the child's coordinates.
  void drag(QEvent::Type type, const QMimeData& mime, QPoint point = {150, 120}) {
    if (type == QEvent::DragEnter) {
      QDragEnterEvent event(point, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(child, &event);
      lastAccepted = event.isAccepted();
      lastAction = event.dropAction();
    } else if (type == QEvent::DragMove) {
      QDragMoveEvent event(point, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(child, &event);
      lastAccepted = event.isAccepted();
    } else {
      QDropEvent event(point, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(child, &event);
      lastAccepted = event.isAccepted();
    }
  }

  // Enter, move, drop; then the calls that arrived.
  void dropWhole(const QMimeData& mime) {
    drag(QEvent::DragEnter, mime);
    drag(QEvent::DragMove, mime, {160, 130});
    drag(QEvent::Drop, mime, {160, 130});
    // The predicate is never true, so this just runs the event loop for 30 ms to let the queued
    // channel calls arrive.
    halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(30));
  }

  QStringList methods() const {
    QStringList names;
    for (const auto& call : dropCalls) names << QString::fromStdString(call.method);
    return names;
  }
  QStringList performedPaths() const {
    // Returns the path list of the first performOperation call, which holds the list of dropped
    // paths.
    for (const auto& call : dropCalls) {
      if (call.method != "performOperation") continue;
      QStringList paths;
      for (const auto& entry : *call.arguments.as<EncodableList>()) paths << QString::fromStdString(*entry.as<std::string>());
      return paths;
    }
    return {"<none>"};
  }

  // A plain picture of SIZE in FORMAT's bytes.
  static QByteArray pictureBytes(QSize size, const char* format) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
  }

  // Declared before target, because the target's folder callback reads it and it must be built
  // first and destroyed last.
  QTemporaryDir dropFolder;
  QWidget window;
  QWidget* child = nullptr;
  testing::FakeStartupEntry startupEntry;
  testing::FakePowerRequest powerRequest;
  // Both ends of one in-process link. The host objects take the host end and the recording
  // channels take the app end.
  channel::MessengerPair messengers;
  SettingsChannel settings{messengers.hostEnd(), startupEntry, powerRequest};
  // The drop folder comes from a callback, so the host saves into this test's temporary folder.
  DropTarget target{window, messengers.hostEnd(), settings, [this] { return folder(); }};
  channel::MethodChannel dropChannel{messengers.appEnd(), kDropChannel};
  channel::MethodChannel settingsApp{messengers.appEnd(), kSettingsChannel};
  std::vector<channel::MethodCall> dropCalls;
  std::vector<channel::MethodCall> settingsCalls;
  bool lastAccepted = false;
  Qt::DropAction lastAction = Qt::IgnoreAction;
};

TEST_F(DropTargetTest, RealFiles_AreReportedAsTheyAreWithoutCopies) {
  QTemporaryDir source;
  QMimeData mime;
  // The files are never created: the paths are reported whether or not they exist. The non-ASCII
  // and space names must come back unchanged.
  mime.setUrls({QUrl::fromLocalFile(source.filePath("一.txt")), QUrl::fromLocalFile(source.filePath("b c.pdf"))});
  drag(QEvent::DragEnter, mime);
  EXPECT_TRUE(lastAccepted);
  EXPECT_EQ(lastAction, Qt::CopyAction);
  drag(QEvent::DragMove, mime, {160, 130});
  drag(QEvent::Drop, mime, {160, 130});
  // Expects one call each for enter, move and drop, in that order.
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return dropCalls.size() == 3; }));
  EXPECT_EQ(methods(), (QStringList{"entered", "updated", "performOperation"}));
  // Window coordinates, in physical pixels.
  const auto* point = dropCalls[1].arguments.as<EncodableList>();
  ASSERT_TRUE(point && point->size() == 2);
  // The drop at (160, 130) in the child is (260, 230) in the window, scaled by the device pixel
  // ratio. With a ratio of 2 that gives 520 and 460.
  EXPECT_DOUBLE_EQ(*(*point)[0].as<double>(), 260.0 * window.devicePixelRatioF());
  EXPECT_DOUBLE_EQ(*(*point)[1].as<double>(), 230.0 * window.devicePixelRatioF());
  EXPECT_EQ(performedPaths(), (QStringList{source.filePath("一.txt"), source.filePath("b c.pdf")}));
  // Paths of real files are passed through, so nothing is written to the drop folder.
  EXPECT_TRUE(savedFiles().isEmpty());
}

TEST_F(DropTargetTest, TenThousandFiles_AllArrive) {
  QList<QUrl> urls;
  // Ten thousand made-up paths check that one drop carries a long list without losing entries.
  for (int i = 0; i < 10'000; ++i) urls << QUrl::fromLocalFile(QStringLiteral("/data/f%1.txt").arg(i));
  QMimeData mime;
  mime.setUrls(urls);
  dropWhole(mime);
  EXPECT_EQ(performedPaths().size(), 10'000);
}

TEST_F(DropTargetTest, ContentsWithoutAPath_AreSavedUnderAFreshNameInTheDropFolderOnly) {
  struct Case {
    QString name, extension;
  };
  // The suggested names include traversal attempts and an embedded NUL. The extension column shows
  // what survives into the saved name.
  const std::vector<Case> cases = {{"report.pdf", ".pdf"}, {"archive.tar.gz", ".gz"}, {".profile", ""},
                                   {"../../x", ""},        {"../../../etc/passwd.sh", ".sh"},
                                   {QString("a") + QChar(u'\0') + "/../../b.exe", ""}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name.toStdString());
    dropCalls.clear();
    QMimeData mime;
    // Only a suggested name and PDF bytes are offered, with no URL, so the host has to save the
    // bytes itself.
    mime.setData("application/x-kde-suggestedfilename", test.name.toUtf8());
    mime.setData("application/pdf", "%PDF-1.4 contents");
    dropWhole(mime);
    const QStringList paths = performedPaths();
    ASSERT_EQ(paths.size(), 1);
    const QFileInfo saved(paths[0]);
    // The saved file sits directly in the drop folder whatever the suggested name tried to climb
    // to.
    EXPECT_EQ(saved.absolutePath(), QFileInfo(folder()).absoluteFilePath());
    EXPECT_TRUE(saved.fileName().startsWith('{'));
    // The saved name is a fresh 38-character name opening with a brace, plus the extension from
    // the rule. "report.pdf" gives 42 characters.
    EXPECT_EQ(saved.fileName().size(), 38 + test.extension.size());
    EXPECT_TRUE(saved.fileName().endsWith(test.extension));
    QFile file(paths[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "%PDF-1.4 contents");
    // The saved copy is readable by neither its group nor others.
    EXPECT_EQ(file.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions{});
  }
  // Nothing was written anywhere but the drop folder.
  EXPECT_EQ(savedFiles().size(), static_cast<qsizetype>(cases.size()));
}

TEST_F(DropTargetTest, Pictures_PngAsItIsOthersAsPng_NotAPictureNotSaved) {
  const QByteArray png = pictureBytes({4, 3}, "PNG");
  {
    QMimeData mime;
    mime.setData("image/png", png);
    dropWhole(mime);
    const QStringList paths = performedPaths();
    ASSERT_EQ(paths.size(), 1);
    // PNG data is kept byte for byte under a .png name.
    EXPECT_TRUE(paths[0].endsWith(".png"));
    QFile file(paths[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), png);
  }
  {
    dropCalls.clear();
    QMimeData mime;
    // BMP data is saved after being converted. Reading it back as an image proves the 5 by 5
    // picture survived.
    mime.setData("image/bmp", pictureBytes({5, 5}, "BMP"));
    dropWhole(mime);
    const QStringList paths = performedPaths();
    ASSERT_EQ(paths.size(), 1);
    EXPECT_EQ(QImage(paths[0]).size(), QSize(5, 5));
  }
  {
    dropCalls.clear();
    const qsizetype before = savedFiles().size();
    QMimeData mime;
    // Bytes labelled PNG that do not decode are not saved as a picture.
    mime.setData("image/png", "not a picture at all");
    dropWhole(mime);
    // Nothing usable: the diagnostics and an empty drop.
    EXPECT_EQ(performedPaths(), QStringList{});
    QFile diagnostics(QDir(folder()).filePath("last-drop-formats.txt"));
    ASSERT_TRUE(diagnostics.open(QIODevice::ReadOnly));
    const QByteArray lines = diagnostics.readAll();
    // The diagnostics list the offered formats one per line, each ending in CRLF.
    EXPECT_TRUE(lines.startsWith("EnumFormatEtc HRESULT=0\r\n"));
    EXPECT_TRUE(lines.contains("format=image/png id=1 tymed=0x1 lindex=-1\r\n"));
    // Only the diagnostics file was added to the drop folder.
    EXPECT_EQ(savedFiles().size(), before + 1);  // the diagnostics file alone
  }
}

TEST_F(DropTargetTest, TextAlone_ArrivesAsDropTextWithItsLimit) {
  struct Case {
    QString text;
    QString arrives;
    bool overflow;
  };
  const QString longest(65'535, u'字');
  // 65,535 units arrive intact. One unit more arrives as empty text with the overflow flag set.
  const std::vector<Case> cases = {{"你好", "你好", false}, {longest, longest, false}, {QString(65'536, u'a'), "", true}};
  for (const Case& test : cases) {
    dropCalls.clear();
    settingsCalls.clear();
    QMimeData mime;
    mime.setText(test.text);
    drag(QEvent::DragEnter, mime);
    EXPECT_TRUE(lastAccepted);
    drag(QEvent::DragMove, mime);
    drag(QEvent::Drop, mime);
    // Waits for the single dropText call, then runs the loop 20 ms more so any stray drop-channel
    // call would show.
    ASSERT_TRUE(halvex::testing::spinUntil([&] { return settingsCalls.size() == 1; }));
    halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(dropCalls.empty());
    EXPECT_EQ(settingsCalls[0].method, "dropText");
    const auto* list = settingsCalls[0].arguments.as<EncodableList>();
    ASSERT_TRUE(list && list->size() == 4);
    EXPECT_EQ(QString::fromStdString(*(*list)[0].as<std::string>()), test.arrives);
    // Where it fell, in the window's physical pixels.
    EXPECT_EQ((*list)[1], EncodableValue(250.0 * window.devicePixelRatioF()));
    EXPECT_EQ((*list)[2], EncodableValue(220.0 * window.devicePixelRatioF()));
    // The fourth argument is the overflow flag.
    EXPECT_EQ(*(*list)[3].as<bool>(), test.overflow);
  }
  // A text drag that leaves still says so.
  dropCalls.clear();
  QMimeData mime;
  mime.setText("x");
  drag(QEvent::DragEnter, mime);
  // A leave event after entering with text must still reach the application on the drop channel.
  QDragLeaveEvent leave;
  QApplication::sendEvent(child, &leave);
  ASSERT_TRUE(halvex::testing::spinUntil([&] { return dropCalls.size() == 1; }));
  EXPECT_EQ(methods(), QStringList{"exited"});
}

TEST_F(DropTargetTest, ReplayedDrags_ReachTheApplicationsWidgets) {
  QMimeData mime;
  // Drags carrying the relayed-drop format are left to the application's own widgets.
  mime.setData(kRelayedDropFormat, "1");
  mime.setUrls({QUrl::fromLocalFile("/data/a.txt")});
  drag(QEvent::DragEnter, mime);
  halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(20));
  // Not taken by the host: the child, which does not accept, left it unaccepted.
  EXPECT_TRUE(dropCalls.empty());
}

}  // namespace
}  // namespace halvex::host

namespace halvex::host {
namespace {

// Points the runtime and cache variables into a temporary root. The runtime folder is used only
// while its owner alone may enter it; otherwise the cache folder is used.
TEST(DropFolder, PrivateFolderInTheRuntimeOrCacheFolder_NeverTheSharedTemporaryFolder) {
  QTemporaryDir root;
  const QString runtime = root.filePath("run");
  ASSERT_TRUE(QDir().mkpath(runtime));
  // Owner-only permissions make the runtime folder acceptable for the first lookup.
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
  qputenv("XDG_CACHE_HOME", root.filePath("cache").toUtf8());
  const QString inRuntime = dropFolder();
  // A runtime folder others may enter is not used; the cache folder is.
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
  const QString inCache = dropFolder();
  // The variables are restored before any assertion, so later tests see the environment as it was.
  qputenv("XDG_RUNTIME_DIR", savedRuntime);
  qputenv("XDG_CACHE_HOME", savedCache);

  EXPECT_EQ(inRuntime, runtime + "/HalvexDrop");
  EXPECT_EQ(inCache, root.filePath("cache") + "/Halvex/HalvexDrop");
  for (const QString& folder : {inRuntime, inCache}) {
    // Both folders deny their group and others read and execute permission.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions{});
  }
}

}  // namespace
}  // namespace halvex::host
