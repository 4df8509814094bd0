// The material sync against the scripted service's materials store over real HTTP: the records a
// finished run leaves, their upload once each, the files that changed or moved meanwhile, failed
// uploads retried, and a client that went away mid-upload and started again.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/core/api/api_client.h"
#include "app/features/materials/material_sync.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/signed_in_api.h"

// Tests how the deliverables of a finished run become records in the API client's preferences and
// how MaterialSync drains them into uploads to the test service's materials store. Each test gets
// a temporary project root, a ProjectFiles over it, a signed-in client and a MaterialSync; put
// writes files, remember records a run for account acct-1, conversation conv-1 and project 春季, and
// records, record and status read the stored records back. PrintTo lets gtest print QString values
// in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::materials {
namespace {

using halvex::testing::runTask;
using halvex::testing::spinUntil;
using halvex::testing::TestService;
using namespace std::chrono_literals;

// The arguments are stored as a serialized JSON string; created builds a create_file step with a
// success result.
Json step(const char* name, const QString& path, const QString& result, const Json& arguments = Json::object()) {
  return Json{{"name", name}, {"path", path.toStdString()}, {"arguments", arguments.dump()}, {"result", result.toStdString()}};
}
Json created(const QString& path) { return step("create_file", path, QStringLiteral("已创建文件，共 3 个字符；已读回核对")); }

class MaterialSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // The canonical path is kept so the record's "root" compares equal to it.
    root_ = QDir(folder_.path()).canonicalPath();
    files_ = std::make_unique<projects::ProjectFiles>(root_);
    service_.playProjectMaterials();
    halvex::testing::signInApi(service_, api_);
  }
  void put(const QString& path, const QByteArray& bytes) {
    const QString absolute = QDir(root_).filePath(path);
    QDir().mkpath(QFileInfo(absolute).path());
    QFile file(absolute);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Another client can be passed, so a test can record through a client with its own secure store.
  void remember(const std::vector<Json>& steps, const QString& reply, ApiClient* api = nullptr) {
    runTask(rememberDeliverables(api ? *api : api_, QStringLiteral("acct-1"), QStringLiteral("conv-1"),
                                 QStringLiteral("春季"), *files_, steps, reply));
  }
  // Only preferences under acct-1's local record prefix count as records.
  std::map<QString, Json> records(ApiClient* api = nullptr) const {
    std::map<QString, Json> found;
    for (const auto& [name, value] : *(api ? api : &api_)->preferences()) {
      if (name.startsWith(localRecordPrefix(QStringLiteral("acct-1")))) found[name] = value;
    }
    return found;
  }
  // A missing record reads as a null Json, which tests use to check that nothing was stored.
  Json record(const QString& relative) const {
    return api_.preference(localRecordName(QStringLiteral("acct-1"), QStringLiteral("conv-1"), relative)).value_or(Json());
  }
  QString status(const QString& relative) const { return QString::fromStdString(record(relative).value("status", "")); }

  QTemporaryDir folder_;
  QString root_;
  std::unique_ptr<projects::ProjectFiles> files_;
  TestService service_;
  ApiClient api_{QUrl(QString::fromStdString(service_.baseUrl()))};
  MaterialSync sync_;
};

TEST(MaterialUuid, IsARequestKeyInTheShapeOfAUuid) {
  // Lowercase hex in 8-4-4-4-12 groups; two calls must differ.
  static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
  const QString first = materialUuid();
  EXPECT_TRUE(shape.match(first).hasMatch()) << first.toStdString();
  EXPECT_NE(first, materialUuid());
}

TEST_F(MaterialSyncTest, AFinishedRunRecordsItsOfficeOutputsAndTheWrittenFilesItsReplyLinks_EachVersionOnce) {
  put(QStringLiteral("out/report.docx"), "docx");
  put(QStringLiteral("notes.txt"), "notes");
  put(QStringLiteral("table.xlsx"), "xlsx");
  put(QStringLiteral("other.txt"), "other");
  // The create step writes a backslash path that must match the "out/report.docx" record;
  // table.xlsx is named by the office step's output, not by the reply.
  const std::vector<Json> steps{created(QStringLiteral("out\\report.docx")), created(QStringLiteral("notes.txt")),
                                step("office_file", QString(), QStringLiteral("已生成并重新打开验证 [table.xlsx](table.xlsx)"),
                                     Json{{"output", "table.xlsx"}})};
  // "./out/report.docx" must resolve to the written file, and "../../etc/passwd" lies outside the
  // project root and yields no record.
  const QString reply = QStringLiteral("完成：[报告](./out/report.docx)，[别的](other.txt)，[外面](../../etc/passwd)");
  remember(steps, reply);

  const auto stored = records();
  ASSERT_EQ(stored.size(), 2u);  // notes.txt was written but not linked; other.txt linked but not written
  const Json report = record(QStringLiteral("out/report.docx"));
  EXPECT_EQ(report["kind"], "local");
  EXPECT_EQ(report["project"], "春季");
  EXPECT_EQ(report["conversation_id"], "conv-1");
  EXPECT_EQ(report["root"], root_.toStdString());
  EXPECT_EQ(report["name"], "report.docx");
  // The digest is the SHA-256 hex of the content and the size its byte count, four for "docx";
  // created_at is UTC, ending in Z.
  EXPECT_EQ(report["digest"], QCryptographicHash::hash("docx", QCryptographicHash::Sha256).toHex().toStdString());
  EXPECT_EQ(report["status"], "正在同步");
  EXPECT_EQ(report["blocked"], false);
  EXPECT_EQ(report["size"], 4);
  EXPECT_TRUE(QString::fromStdString(report["created_at"]).endsWith(QLatin1Char('Z')));
  EXPECT_FALSE(record(QStringLiteral("table.xlsx")).is_null());

  // The same version again keeps its record (and its id); a changed file is a new version.
  remember(steps, reply);
  EXPECT_EQ(record(QStringLiteral("out/report.docx"))["id"], report["id"]);
  put(QStringLiteral("out/report.docx"), "docx, second edition");
  remember(steps, reply);
  EXPECT_NE(record(QStringLiteral("out/report.docx"))["id"], report["id"]);
}

TEST_F(MaterialSyncTest, NothingIsRecordedWithoutAnAccountOrSignIn) {
  put(QStringLiteral("a.txt"), "a");
  runTask(rememberDeliverables(api_, QString(), QStringLiteral("conv-1"), std::nullopt, *files_, {created(QStringLiteral("a.txt"))},
                               QStringLiteral("[a](a.txt)")));
  EXPECT_TRUE(records().empty());
  runTask(api_.clearToken());
  remember({created(QStringLiteral("a.txt"))}, QStringLiteral("[a](a.txt)"));
  EXPECT_TRUE(records().empty());
}

TEST_F(MaterialSyncTest, DrainUploadsEachRecordOnce_ChangedOrMovedFilesAreBlocked_FailuresAreRetried) {
  for (const char* name : {"kept.txt", "edited.txt", "moved.txt", "flaky.txt"}) put(QString::fromLatin1(name), name);
  std::vector<Json> steps;
  QString reply;
  for (const char* name : {"kept.txt", "edited.txt", "moved.txt", "flaky.txt"}) {
    steps.push_back(created(QString::fromLatin1(name)));
    reply += QStringLiteral("[f](%1) ").arg(QString::fromLatin1(name));
  }
  remember(steps, reply);
  // "edited!txt" keeps the ten-byte length of the original, so only the content differs from the
  // recorded digest.
  put(QStringLiteral("edited.txt"), "EDITED.txt");  // same length, other bytes
  put(QStringLiteral("edited.txt"), "edited!txt");
  QFile::remove(root_ + QStringLiteral("/moved.txt"));
  // Records are visited by name: edited, flaky, kept, moved; the upload of flaky fails once.
  service_.failMaterialUploads(1);
  runTask(sync_.drain(api_, QStringLiteral("acct-1")));

  EXPECT_EQ(status(QStringLiteral("edited.txt")), QStringLiteral("原文件已更改"));
  EXPECT_EQ(record(QStringLiteral("edited.txt"))["blocked"], true);
  EXPECT_EQ(status(QStringLiteral("moved.txt")), QStringLiteral("原文件已移动或更改"));
  EXPECT_EQ(record(QStringLiteral("moved.txt"))["blocked"], true);
  EXPECT_EQ(status(QStringLiteral("flaky.txt")), QStringLiteral("等待重试"));
  EXPECT_EQ(record(QStringLiteral("flaky.txt"))["blocked"], false);
  EXPECT_EQ(record(QStringLiteral("kept.txt"))["done"], true);
  const Json kept = record(QStringLiteral("kept.txt"));
  // The upload targets the record's id and carries the record's project and conversation as
  // "project" and "task" queries.
  const auto uploads = service_.requests("PUT", "/api/v1/project-materials/" + kept["id"].get<std::string>());
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].query("project"), "春季");
  EXPECT_EQ(uploads[0].query("task"), "conv-1");
  EXPECT_EQ(service_.materialContent(kept["id"]), "kept.txt");

  // The next drain uploads only the record that is still waiting.
  service_.clearRequests();
  runTask(sync_.drain(api_, QStringLiteral("acct-1")));
  const auto retried = service_.requests();
  // Done and blocked records are skipped, so the second drain sends only flaky's upload, leaving
  // two materials stored.
  ASSERT_EQ(retried.size(), 1u);
  EXPECT_EQ(retried[0].path, "/api/v1/project-materials/" + record(QStringLiteral("flaky.txt"))["id"].get<std::string>());
  EXPECT_EQ(record(QStringLiteral("flaky.txt"))["done"], true);
  EXPECT_EQ(service_.projectMaterials().size(), 2u);
}

TEST_F(MaterialSyncTest, AFileOfExactly64MiBIsUploaded_OneByteMoreStaysOnThisComputer) {
  // A file of exactly kMaterialSizeLimit bytes is recorded with a digest and uploaded; one byte
  // more is blocked with no digest and never uploaded.
  for (const auto& [name, size] : {std::pair{"limit.bin", kMaterialSizeLimit}, std::pair{"over.bin", kMaterialSizeLimit + 1}}) {
    QFile file(root_ + QLatin1Char('/') + QString::fromLatin1(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
  }
  remember({created(QStringLiteral("limit.bin")), created(QStringLiteral("over.bin"))}, QStringLiteral("[a](limit.bin) [b](over.bin)"));
  EXPECT_EQ(status(QStringLiteral("over.bin")), QStringLiteral("超过 64 MiB，仅此电脑"));
  EXPECT_TRUE(record(QStringLiteral("over.bin"))["digest"].is_null());
  EXPECT_EQ(record(QStringLiteral("over.bin"))["blocked"], true);
  EXPECT_TRUE(record(QStringLiteral("limit.bin"))["digest"].is_string());
  runTask(sync_.drain(api_, QStringLiteral("acct-1")));
  EXPECT_EQ(record(QStringLiteral("limit.bin"))["done"], true);
  EXPECT_EQ(service_.projectMaterials().size(), 1u);
}

TEST_F(MaterialSyncTest, UploadQueriesAreEncodedComponents_AndLeftOutWhenNotGiven) {
  service_.clearRequests();
  // The bytes travel base64-encoded ("a" becomes "YQ=="), and without a project and task the
  // target carries no query.
  runTask(uploadMaterial(api_, DraftFile{QStringLiteral("a.txt"), "a"}, QStringLiteral("m-1")));
  runTask(uploadMaterial(api_, DraftFile{QStringLiteral("b.txt"), "b"}, QStringLiteral("m-2"), QStringLiteral("A & B+C"),
                         QStringLiteral("conv-1")));
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/project-materials/m-1");
  EXPECT_EQ(requests[0].json(), (Json{{"name", "a.txt"}, {"bytes", "YQ=="}}));
  // Space, ampersand and plus in the project are encoded as %20, %26 and %2B so the service reads
  // back "A & B+C".
  EXPECT_EQ(requests[1].target, "/api/v1/project-materials/m-2?project=A%20%26%20B%2BC&task=conv-1");
  EXPECT_EQ(requests[1].query("project"), "A & B+C");
}

// A client killed during an upload leaves its record pending in the store (the record is written
// whole, or not at all); the client started afterwards uploads it again under the same id, and
// the service holds the material once.
TEST_F(MaterialSyncTest, AfterTheClientDiedMidUploadTheNextStartUploadsTheSameMaterialOnce) {
  auto store = std::make_shared<halvex::testing::MemorySecureStore>();
  ApiClient first{QUrl(QString::fromStdString(service_.baseUrl()))};
  // This client has its own secure store so its state can be copied into a second client, as a
  // restarted process would read it.
  first.setSecureStore(store);
  runTask(first.saveToken(QStringLiteral("token-1")));
  runTask(first.request(QStringLiteral("/api/v1/me")));
  put(QStringLiteral("a.txt"), "a");
  remember({created(QStringLiteral("a.txt"))}, QStringLiteral("[a](a.txt)"), &first);
  const QString id = QString::fromStdString(records(&first).begin()->second["id"].get<std::string>());

  // The first client uploads, and dies before its store took the record's "done".
  store->holdWrites = true;
  MaterialSync dying;
  auto draining = dying.drain(first, QStringLiteral("acct-1"));
  ASSERT_TRUE(spinUntil([&] { return service_.projectMaterials().size() == 1u; }));
  // While the upload is running, the record counts as in flight for this MaterialSync.
  EXPECT_TRUE(dying.isInFlight(records(&first).begin()->first));

  ApiClient second{QUrl(QString::fromStdString(service_.baseUrl()))};
  auto restarted = std::make_shared<halvex::testing::MemorySecureStore>();
  // The copy holds the record without "done", since the first store held back its writes.
  restarted->entries = store->entries;  // what the killed process left on disk
  second.setSecureStore(restarted);
  // restore reads the saved token from the copied store, so the second client is signed in without
  // a new token.
  runTask(second.restore());
  runTask(second.request(QStringLiteral("/api/v1/me")));
  const auto pending = records(&second);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending.begin()->second.value("done", false));
  MaterialSync sync;
  runTask(sync.drain(second, QStringLiteral("acct-1")));
  EXPECT_EQ(records(&second).begin()->second["done"], true);
  runTask(sync.drain(second, QStringLiteral("acct-1")));
  ASSERT_EQ(service_.projectMaterials().size(), 1u);
  EXPECT_EQ(service_.projectMaterials()[0]["id"], id.toStdString());
  // Both clients uploaded under the same id and the service kept one material, so an upload
  // repeated after a restart does not create a duplicate.
  EXPECT_EQ(service_.requests("PUT", "/api/v1/project-materials/" + id.toStdString()).size(), 2u);
}

}  // namespace
}  // namespace halvex::materials
