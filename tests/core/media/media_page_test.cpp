#include "app/core/media/media_page.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include "app/core/media/media_cache.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"

namespace halvex::media {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;
using testing::TestService;

// The same scope goes to localMediaPage and mediaCacheFile, so files written by putInCache are the
// ones a page reads.
const QString kScope = QStringLiteral("http://service/account-1");

// The parts of a reply a test checks; status stays 0 when no HTTP status came back, and error
// holds any network failure.
struct Answer {
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  std::map<QByteArray, QByteArray> headers;
  QByteArray body;
};

// A player's request over real HTTP, as the browser makes it.
Answer get(QNetworkAccessManager& network, const QUrl& url, const QByteArray& range = {},
           const QByteArray& method = "GET") {
  QNetworkRequest request(url);
  if (!range.isEmpty()) request.setRawHeader("Range", range);
  // sendCustomRequest lets one helper send POST and other methods for the refusal tests.
  QNetworkReply* reply = network.sendCustomRequest(request, method);
  // Spins the event loop for up to 20 s until the reply finishes; on a timeout the test fails but
  // the helper still reads whatever arrived.
  EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }, 20s));
  Answer answer;
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.error = reply->error();
  // Header names are stored lowercased so the lookups below don't depend on how the server spells
  // them.
  for (const auto& [name, value] : reply->rawHeaderPairs()) answer.headers[name.toLower()] = value;
  answer.body = reply->readAll();
  reply->deleteLater();
  return answer;
}

// Test content whose bytes vary with their offset (index * 7 mod 251), so a body taken from the
// wrong part of the file fails the comparison.
QByteArray patterned(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (int index = 0; index < size; ++index) bytes[index] = char(index * 7 % 251);
  return bytes;
}

// Replaces any key in the query with the given one; a null QString removes the key entirely, which
// is how the keyless request is built.
QUrl withKey(QUrl url, const QString& key) {
  QUrlQuery query(url);
  query.removeAllQueryItems(QStringLiteral("key"));
  if (!key.isNull()) query.addQueryItem(QStringLiteral("key"), key);
  url.setQuery(query);
  return url;
}

class MediaPageTest : public ::testing::Test {
 protected:
  std::unique_ptr<MediaPage> open(const QString& kind, const QString& key, const QString& sourcePath,
                                  const QString& type = QStringLiteral("video/mp4")) {
    // Sources live on the test service, and every page gets the key page-key-1.
    const QUrl source(QString::fromStdString(service.baseUrl()) + sourcePath);
    return runTask(localMediaPage(folder.path(), kScope, kind, key, source, type, QStringLiteral("page-key-1")));
  }
  QString cacheFile(const QString& kind, const QString& key) const {
    return mediaCacheFile(folder.path(), kScope, kind, key);
  }
  // Writes the bytes straight to the item's cache path, creating its folders, so a page finds them
  // without a download.
  void putInCache(const QString& kind, const QString& key, const QByteArray& bytes) {
    const QString path = cacheFile(kind, key);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  std::size_t downloads(const std::string& path) const { return service.requests("GET", path).size(); }

  QTemporaryDir folder;
  TestService service;
  QNetworkAccessManager network;
};

TEST_F(MediaPageTest, ServesByteRangesOfTheCachedFile) {
  const QByteArray bytes = patterned(1000);
  putInCache(QStringLiteral("video"), QStringLiteral("job-1"), bytes);
  // The source path /never is never fetched, so every answer must come from the file written
  // above.
  auto page = open(QStringLiteral("video"), QStringLiteral("job-1"), QStringLiteral("/never"));
  struct Case {
    QByteArray range;
    int status;
    QByteArray contentRange;  // empty: none
    // start and end bound the expected body; an end of -1 gives an empty body through mid(start,
    // 0).
    qint64 start;
    qint64 end;
  };
  const std::vector<Case> cases{
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 999},      {"bytes=-100", 206, "bytes 900-999/1000", 900, 999},
      {"bytes=-2000", 206, "bytes 0-999/1000", 0, 999},   {"bytes=0-5000", 206, "bytes 0-999/1000", 0, 999},
      {"bytes=10-19", 206, "bytes 10-19/1000", 10, 19},   {"bytes=1500-", 416, "bytes */1000", 0, -1},
      {"bytes=500-100", 416, "bytes */1000", 0, -1},      {"bytes=-", 416, "", 0, -1},
      {"bytes=0-1,5-6", 416, "", 0, -1},                  {"", 200, "", 0, 999},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.range.toStdString());
    Answer answer = get(network, page->mediaUrl(), test.range);
    EXPECT_EQ(answer.status, test.status);
    const auto contentRange = answer.headers.find("content-range");
    if (test.contentRange.isEmpty()) {
      EXPECT_EQ(contentRange, answer.headers.end());
    } else {
      ASSERT_NE(contentRange, answer.headers.end());
      EXPECT_EQ(contentRange->second, test.contentRange);
    }
    // nosniff and no-store are on every answer, 416 included; the type and Accept-Ranges are
    // checked only on answers that carry a body.
    EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(answer.headers["cache-control"], "no-store");
    EXPECT_EQ(answer.body, bytes.mid(test.start, test.end - test.start + 1));
    if (test.status != 416) {
      EXPECT_EQ(answer.headers["content-type"], "video/mp4");
      EXPECT_EQ(answer.headers["accept-ranges"], "bytes");
    }
  }
  EXPECT_EQ(downloads("/never"), 0u);
}

TEST_F(MediaPageTest, AnswersOnlyThePagesOwnRequests) {
  auto page = open(QStringLiteral("audio"), QStringLiteral("job-1/0"), QStringLiteral("/track.mp3"),
                   QStringLiteral("audio/mpeg"));
  // The page: our own player page, only with the page's key.
  const QUrl pageUrl = page->url();
  // The page is served on loopback, and its fragment carries the media address as src and a track
  // number, 1 for this item's key.
  EXPECT_EQ(pageUrl.host(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(pageUrl.path(), QStringLiteral("/media/audio.html"));
  const QUrlQuery fragment(pageUrl.fragment(QUrl::FullyDecoded));
  EXPECT_EQ(QUrl(fragment.queryItemValue(QStringLiteral("src"), QUrl::FullyDecoded)), page->mediaUrl());
  EXPECT_EQ(fragment.queryItemValue(QStringLiteral("track")), QStringLiteral("1"));
  Answer shown = get(network, pageUrl);
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_TRUE(shown.body.contains("<audio"));

  // Each of these must get 404: the page with no key or another key, the media with a key that
  // only begins like the right one, a POST, another kind's page, a path climbing out with "..",
  // and another file under /media, where the last three carry the right key.
  const std::vector<std::pair<QUrl, QByteArray>> refused{
      {withKey(pageUrl, QString()), "GET"},
      {withKey(pageUrl, QStringLiteral("another-key")), "GET"},
      {withKey(page->mediaUrl(), QStringLiteral("page-key-1x")), "GET"},
      {page->mediaUrl(), "POST"},
      {page->mediaUrl().resolved(QUrl(QStringLiteral("/media/video.html?key=page-key-1"))), "GET"},
      {page->mediaUrl().resolved(QUrl(QStringLiteral("/api/v1/videos/0000/../../../etc/passwd?key=page-key-1"))), "GET"},
      {page->mediaUrl().resolved(QUrl(QStringLiteral("/media/controls.js?key=page-key-1"))), "GET"},
  };
  for (const auto& [url, method] : refused) {
    SCOPED_TRACE(url.toString().toStdString() + " " + method.toStdString());
    EXPECT_EQ(get(network, url, {}, method).status, 404);
  }
  // Neither the refusals nor showing the page start the source download.
  EXPECT_EQ(downloads("/track.mp3"), 0u);
}

TEST_F(MediaPageTest, FirstPlayStreamsTheSourceIntoTheCache_TheNextReadsTheFile) {
  const QByteArray bytes = patterned(300000);
  // The source answers after 300 ms, so the second request below arrives while the first download
  // is running.
  service.on("GET", "/video.mp4").delay(300ms).body(bytes.toStdString(), "video/mp4");
  auto page = open(QStringLiteral("video"), QStringLiteral("job-2"), QStringLiteral("/video.mp4"));
  // A video page's fragment is the media address itself.
  EXPECT_EQ(QUrl(page->url().fragment(QUrl::FullyDecoded)), page->mediaUrl());

  QNetworkRequest first(page->mediaUrl());
  first.setRawHeader("Range", "bytes=0-");
  // This request drives the download, and it gets the whole body with 200 even though it asked for
  // bytes=0-.
  QNetworkReply* driving = network.get(first);
  ASSERT_TRUE(spinUntil([&] { return downloads("/video.mp4") == 1; }));
  // A second request while the first one downloads waits for it and reads the file.
  const Answer waited = get(network, page->mediaUrl(), "bytes=100-199");
  ASSERT_TRUE(spinUntil([&] { return driving->isFinished(); }, 20s));
  EXPECT_EQ(driving->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  EXPECT_EQ(driving->readAll(), bytes);
  // The waiting request is served from the finished file as an ordinary range, and the source was
  // fetched only once.
  EXPECT_EQ(waited.status, 206);
  EXPECT_EQ(waited.body, bytes.mid(100, 100));
  EXPECT_EQ(downloads("/video.mp4"), 1u);

  // A later play, from another page of the item, reads only the cache.
  page->close();
  // A new page for the same kind and key finds the file and does not download again.
  auto again = open(QStringLiteral("video"), QStringLiteral("job-2"), QStringLiteral("/video.mp4"));
  EXPECT_EQ(get(network, again->mediaUrl()).body, bytes);
  EXPECT_EQ(downloads("/video.mp4"), 1u);
  // Once the file exists, localVideoFile() resolves to the cache path itself.
  EXPECT_EQ(runTask(again->localVideoFile()), cacheFile(QStringLiteral("video"), QStringLiteral("job-2")));
  // Nothing of the write is left beside the file.
  const QStringList left = QDir(QFileInfo(cacheFile(QStringLiteral("video"), QStringLiteral("job-2"))).absolutePath())
                               .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  // Only the finished file remains in its folder, so the write leaves nothing extra there.
  EXPECT_EQ(left.size(), 1);
}

TEST_F(MediaPageTest, ASourceOfAnotherKindFailsThePlayer_AndLeavesNothingCached) {
  // One source answers with HTML instead of video, the other with 403, and both must fail the same
  // way.
  service.on("GET", "/not-video").body("<html>not media</html>", "text/html");
  service.on("GET", "/refused").error(403, "FORBIDDEN");
  for (const QString& path : {QStringLiteral("/not-video"), QStringLiteral("/refused")}) {
    SCOPED_TRACE(path.toStdString());
    // The key includes the path, so each source gets its own cache file.
    auto page = open(QStringLiteral("video"), QStringLiteral("job") + path, path);
    const Answer answer = get(network, page->mediaUrl());
    // The player gets 502 with an empty body, no file is cached, and asking for the local file
    // throws.
    EXPECT_EQ(answer.status, 502);
    EXPECT_TRUE(answer.body.isEmpty());
    EXPECT_FALSE(QFile::exists(cacheFile(QStringLiteral("video"), QStringLiteral("job") + path)));
    EXPECT_THROW(runTask(page->localVideoFile()), std::system_error);
  }
}

// A source that announces more than it sends, then closes.
class ShortSource : public QObject {
 public:
  ShortSource() {
    // Listens on a free loopback port; each request gets headers promising 2000 bytes, then 1000
    // bytes, then the connection closes.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      QTcpSocket* socket = server_.nextPendingConnection();
      // Counts accepted connections, so the test can see whether a later play fetched again.
      ++connections;
      // The short reply is written each time readyRead fires on that socket.
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        socket->readAll();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 2000\r\n\r\n");
        socket->write(QByteArray(1000, 'v'));
        socket->flush();
        socket->disconnectFromHost();
      });
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/short.mp4").arg(server_.serverPort())); }
  int connections = 0;

 private:
  QTcpServer server_;
};

TEST_F(MediaPageTest, ASourceThatEndsShortIsCutForThePlayer_AndTriedAgainNextTime) {
  ShortSource source;
  auto page = runTask(localMediaPage(folder.path(), kScope, QStringLiteral("video"), QStringLiteral("short"),
                                     source.url(), QStringLiteral("video/mp4"), QStringLiteral("k")));
  // The player's request fails because the body ends before its Content-Length, and the partial
  // bytes are not kept as the cached file.
  const Answer first = get(network, withKey(page->mediaUrl(), QStringLiteral("k")));
  EXPECT_NE(first.error, QNetworkReply::NoError);  // cut short of its announced length
  EXPECT_FALSE(QFile::exists(cacheFile(QStringLiteral("video"), QStringLiteral("short"))));
  // Qt may open a second connection of its own for a cut answer; the next play must fetch anew.
  const int afterFirst = source.connections;
  EXPECT_GE(afterFirst, 1);
  get(network, withKey(page->mediaUrl(), QStringLiteral("k")));
  // A further play opens a new connection, so a short download is not treated as cached.
  EXPECT_GT(source.connections, afterFirst);
}

TEST_F(MediaPageTest, TwoAsksForTheLocalVideoFileMakeOneDownload) {
  service.on("GET", "/clip.mp4").delay(200ms).body(patterned(5000).toStdString(), "video/mp4");
  auto page = open(QStringLiteral("video"), QStringLiteral("clip"), QStringLiteral("/clip.mp4"));
  auto other = open(QStringLiteral("video"), QStringLiteral("clip"), QStringLiteral("/clip.mp4"));
  // Both tasks exist before either runs, so the second asks while the first download is pending.
  auto first = page->localVideoFile();
  auto second = other->localVideoFile();
  const QString path = runTask(std::move(first));
  EXPECT_EQ(runTask(std::move(second)), path);
  EXPECT_EQ(QFileInfo(path).size(), 5000);
  // Both pages get the same 5000-byte file from a single download.
  EXPECT_EQ(downloads("/clip.mp4"), 1u);
}

TEST_F(MediaPageTest, ClosingThePageDropsItsConnections_AndRefusesNewOnes) {
  // The source would answer only after 3 s, longer than the 2 s the test waits below.
  service.on("GET", "/slow.mp4").delay(3s).body(patterned(1000).toStdString(), "video/mp4");
  auto page = open(QStringLiteral("video"), QStringLiteral("slow"), QStringLiteral("/slow.mp4"));
  const QUrl media = page->mediaUrl();
  QNetworkReply* waiting = network.get(QNetworkRequest(media));
  ASSERT_TRUE(spinUntil([&] { return downloads("/slow.mp4") == 1; }));
  // Closing while the download waits must end the player's reply with an error within 2 s.
  page->close();
  ASSERT_TRUE(spinUntil([&] { return waiting->isFinished(); }, 2s));
  EXPECT_NE(waiting->error(), QNetworkReply::NoError);
  // After close the same media address no longer answers successfully.
  EXPECT_NE(get(network, media).error, QNetworkReply::NoError);
}

}  // namespace
}  // namespace halvex::media
