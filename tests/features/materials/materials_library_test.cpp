// The materials library against the scripted service's materials store: loading in pages with
// the local records, the filters and image chains, the picking limits, and the actions (use, move,
// remove, add files, new project).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/api/api_client.h"
#include "app/features/materials/material_sync.h"
#include "app/features/materials/materials_library.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/signed_in_api.h"

// Lets gtest print a QString in failure messages as quoted UTF-8 text, through toStdString,
// instead of as raw bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace halvex::materials {
namespace {

using halvex::testing::runTask;
using halvex::testing::spinUntil;
using halvex::testing::TestService;

// Builds one catalogue entry of kind "file". A null project means the entry belongs to no project,
// and the size defaults to 10 bytes so it stays within the default picking limits.
Json file(const std::string& id, const std::string& name, const std::string& created, Json project = nullptr, int size = 10) {
  return Json{{"kind", "file"}, {"id", id}, {"name", name}, {"created_at", created}, {"project", project}, {"size", size}};
}
// Builds an image entry named after its id. The "parent_image" key is added only when a parent is
// given, so the first image of a chain has no such key at all rather than a null one.
Json image(const std::string& id, const std::string& created, Json parent = nullptr) {
  Json entry{{"kind", "image"}, {"id", id}, {"name", id + ".png"}, {"created_at", created}, {"size", 10}};
  if (!parent.is_null()) entry["parent_image"] = parent;
  return entry;
}
// Turns entries into their entryKey strings, which the assertions below expect in the form
// "file:doc" or "image:c", so that a whole list can be compared in one step.
QStringList keys(const std::vector<Json>& entries) {
  QStringList list;
  for (const Json& entry : entries) list << entryKey(entry);
  return list;
}

// Each test gets a fresh temporary project folder, a fresh scripted service and a client already
// signed in to it, so local records and catalogue state never carry over between tests.
class MaterialsLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // canonicalPath resolves any symbolic links in the temporary folder's path, so root_ is the
    // resolved form that gets written into every local record's "root" and used to build file
    // paths.
    root_ = QDir(folder_.path()).canonicalPath();
    halvex::testing::signInApi(service_, api_);
  }
  // Builds and starts a library and waits for its first load. With page true a useFiles callback
  // is installed that records what is handed over; with page false none is set, and picked files
  // come back through the picked signal instead. The defaults allow 4 more files and 67108864
  // bytes (64 MiB) for the current message.
  std::unique_ptr<MaterialsLibrary> open(bool page = true, int filesLeft = 4, qint64 bytesLeft = 67108864) {
    MaterialsInputs inputs;
    inputs.api = &api_;
    inputs.accountId = QStringLiteral("acct-1");
    // A locally known group name. The first test expects it to be listed after the names that the
    // service reports.
    inputs.libraryNames = {QStringLiteral("本地组")};
    inputs.filesLeft = filesLeft;
    inputs.bytesLeft = bytesLeft;
    if (page) {
      // Captures the handed-over files and the fresh flag into used_ and fresh_, so a test can
      // check what the workspace would have received.
      inputs.useFiles = [this](std::vector<DraftFile> files, bool fresh) -> QCoro::Task<> {
        used_ = std::move(files);
        fresh_ = fresh;
        co_return;
      };
    }
    auto library = std::make_unique<MaterialsLibrary>(std::move(inputs));
    library->start();
    // start() loads asynchronously, so every test begins only after the first load has finished.
    // EXPECT is used rather than ASSERT because this helper returns a value.
    EXPECT_TRUE(spinUntil([&] { return !library->isBusy(); }));
    return library;
  }
  // A local record of a file written in the project folder.
  void localRecord(const QString& relative, const QByteArray& bytes, Json extra = Json::object()) {
    // Writes the real file first, so the record points at bytes that exist on disk until a test
    // deletes them.
    QFile out(QDir(root_).filePath(relative));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    // The id is "local-" plus the relative path, so "up.txt" gets "local-up.txt", the same id as a
    // catalogue entry in the first test. Status, blocked, size and time are ordinary defaults for
    // a record that is still waiting for its upload.
    Json record{{"id", "local-" + relative.toStdString()}, {"kind", "local"}, {"project", nullptr},
                {"conversation_id", "conv-1"}, {"root", root_.toStdString()}, {"relative", relative.toStdString()},
                {"name", relative.toStdString()}, {"status", "正在同步"}, {"blocked", false}, {"size", bytes.size()},
                {"created_at", "2026-01-01T00:00:00.000Z"}};
    // Each key in extra replaces the default of the same name, which is how tests mark a record as
    // hidden or done, or give it a service id.
    for (const auto& [key, value] : extra.items()) record[key] = value;
    // Records are stored as preferences under a name built from the account, the conversation and
    // the relative path. The library finds them there, and the removal test reads one back the
    // same way.
    runTask(api_.setPreference(localRecordName(QStringLiteral("acct-1"), QStringLiteral("conv-1"), relative), record));
  }

  QTemporaryDir folder_;
  QString root_;
  TestService service_;
  ApiClient api_{QUrl(QString::fromStdString(service_.baseUrl()))};
  std::vector<DraftFile> used_;
  bool fresh_ = false;
};

// 300 service files plus "local-up.txt" make 301 catalogue entries. Pages of 150 need requests at
// offsets 0, 150 and 300, and the third page returns a single entry. Of the four local records
// only "wait.txt" is added, giving 302: "up.txt" is covered by the service entry with its id, and
// the hidden and done records are not listed.
TEST_F(MaterialsLibraryTest, TheCatalogueIsReadInPagesOf150AndMergedWithTheLocalRecords) {
  Json catalogue = Json::array();
  for (int index = 0; index < 300; ++index) {
    // The seconds cycle from 10 to 59 through index % 50, so these files share February times and
    // are all older than "local-up.txt".
    catalogue.push_back(file("f" + std::to_string(index), "a.txt", "2026-02-01T00:00:" + std::to_string(10 + index % 50) + "Z"));
  }
  catalogue.push_back(file("local-up.txt", "up.txt", "2026-03-01T00:00:00Z"));
  service_.playProjectMaterials(catalogue, Json::array({"春季"}));
  localRecord(QStringLiteral("up.txt"), "up");       // uploaded: the service's entry stands for it
  localRecord(QStringLiteral("wait.txt"), "wait");   // still waiting: listed as local
  localRecord(QStringLiteral("gone.txt"), "gone", Json{{"hidden", true}});
  localRecord(QStringLiteral("done.txt"), "done", Json{{"done", true}});
  // A record under another account, "acct-2", which must not appear among acct-1's entries.
  runTask(api_.setPreference(localRecordName(QStringLiteral("acct-2"), QStringLiteral("conv-1"), QStringLiteral("x")),
                             Json{{"id", "other"}, {"kind", "local"}}));

  const auto library = open();
  std::vector<std::string> offsets;
  // Collects the offset query of each catalogue request in the order the requests were made.
  for (const auto& request : service_.requests("GET", "/api/v1/project-materials/catalog")) offsets.push_back(*request.query("offset"));
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "150", "300"}));
  EXPECT_EQ(library->entries().size(), 302u);
  // "local-up.txt" has the newest creation time (March), so it comes first in the newest-first
  // order.
  EXPECT_EQ(entryKey(library->entries().front()), QStringLiteral("file:local-up.txt"));
  int locals = 0;
  for (const Json& entry : library->entries()) locals += isLocal(entry);
  EXPECT_EQ(locals, 1);
  // The service's project names come first, then the local group names passed in through the
  // inputs.
  EXPECT_EQ(library->libraries(), (QStringList{QStringLiteral("春季"), QStringLiteral("本地组")}));
}

TEST_F(MaterialsLibraryTest, FiltersSearchAndImageVersionChains) {
  // Image c's parent is b and b's parent is a, so the three form one chain of versions with c as
  // its newest member.
  service_.playProjectMaterials(Json::array({image("c", "2026-01-03T00:00:00Z", "b"), image("b", "2026-01-02T00:00:00Z", "a"),
                                             image("a", "2026-01-01T00:00:00Z"),
                                             file("doc", "Report.PDF", "2026-01-04T00:00:00Z", "春季")}));
  const auto library = open();
  // Only the head of an image chain is shown. doc (January 4) is newer than c (January 3), so it
  // comes first.
  EXPECT_EQ(keys(library->shown()), (QStringList{QStringLiteral("file:doc"), QStringLiteral("image:c")}));
  // versions() walks the chain from the given head back through its parents, newest first.
  EXPECT_EQ(keys(library->versions(library->shown()[1])),
            (QStringList{QStringLiteral("image:c"), QStringLiteral("image:b"), QStringLiteral("image:a")}));
  // The lowercase query still matches "Report.PDF", so matching ignores case; the image names
  // a.png, b.png and c.png don't match it.
  library->setQuery(QStringLiteral("report"));
  EXPECT_EQ(keys(library->shown()), QStringList{QStringLiteral("file:doc")});
  library->setQuery(QString());
  // The images carry no project, so the no-project filter keeps the chain head c and drops doc,
  // which is in its project.
  library->setFilter(noProject());
  EXPECT_EQ(keys(library->shown()), QStringList{QStringLiteral("image:c")});
  library->setFilter(QStringLiteral("春季"));
  library->setTypeFilter(QStringLiteral("document"));
  EXPECT_EQ(keys(library->shown()), QStringList{QStringLiteral("file:doc")});

  // A project that no longer occurs anywhere falls back to all projects on the next load.
  library->setFilter(QStringLiteral("旧项目"));
  runTask(library->reload());
  EXPECT_EQ(library->filter(), allProjects());
}

// The library allows 2 files and 100 bytes. "big" alone is 1000 bytes, so toggling it is refused
// with an error and changes nothing; a and b together make 2 files and 20 bytes, which fit, and
// the error is cleared.
TEST_F(MaterialsLibraryTest, PickingStopsAtTheMessagesRoom_ThePickedFilesComeBackInListOrder) {
  service_.playProjectMaterials(Json::array({file("a", "a.txt", "2026-01-03Z", nullptr, 10), file("b", "b.txt", "2026-01-02Z", nullptr, 10),
                                             file("big", "big.bin", "2026-01-01Z", nullptr, 1000)}));
  // Puts the bytes of a and b on the service, so useSelection has content to fetch for the picked
  // entries.
  runTask(uploadMaterial(api_, DraftFile{QStringLiteral("a.txt"), "aaaaaaaaaa"}, QStringLiteral("a")));
  runTask(uploadMaterial(api_, DraftFile{QStringLiteral("b.txt"), "bbbbbbbbbb"}, QStringLiteral("b")));
  // page is false, so no useFiles callback is set and the result arrives only through the picked
  // signal.
  const auto library = open(false, 2, 100);
  // Finds an entry by its id; an unknown id yields an empty Json.
  const auto entry = [&](const char* id) {
    for (const Json& candidate : library->entries()) {
      if (candidate["id"] == id) return candidate;
    }
    return Json();
  };
  library->toggle(entry("big"));
  EXPECT_EQ(library->error(), QStringLiteral("超出当前消息的附件数量或大小限制"));
  EXPECT_TRUE(library->selection().isEmpty());
  library->toggle(entry("a"));
  library->toggle(entry("b"));
  EXPECT_EQ(library->error(), QString());
  std::optional<std::vector<DraftFile>> picked;
  // The connection must exist before useSelection runs, since the signal is emitted during that
  // call.
  QObject::connect(library.get(), &MaterialsLibrary::picked, [&](std::vector<DraftFile> files) { picked = std::move(files); });
  runTask(library->useSelection());
  ASSERT_TRUE(picked);
  ASSERT_EQ(picked->size(), 2u);
  // The order of the entries (the later upload first), not the order of picking.
  EXPECT_EQ(library->entries()[0]["id"], "b");
  EXPECT_EQ((*picked)[0].name, QStringLiteral("b.txt"));
  // The second picked file is a, so its bytes are the ten "a" bytes that were uploaded for it.
  EXPECT_EQ((*picked)[1].bytes, QByteArray("aaaaaaaaaa"));
}

TEST_F(MaterialsLibraryTest, UseAndNewHandTheFilesToTheWorkspace_AGoneLocalFileSaysSo) {
  // An empty catalogue, so only the two local records are listed.
  service_.playProjectMaterials();
  localRecord(QStringLiteral("kept.txt"), "kept");
  localRecord(QStringLiteral("gone.txt"), "gone");
  const auto library = open();
  ASSERT_EQ(library->entries().size(), 2u);
  // The order of the two local records is not asserted, so each one is picked out by its relative
  // path.
  const Json kept = library->entries()[0]["relative"] == "kept.txt" ? library->entries()[0] : library->entries()[1];
  const Json gone = library->entries()[0]["relative"] == "gone.txt" ? library->entries()[0] : library->entries()[1];
  // "new" hands the file's current bytes to the workspace with fresh set; "use" would leave fresh
  // false.
  runTask(library->runCommand(kept, QStringLiteral("new")));
  ASSERT_EQ(used_.size(), 1u);
  EXPECT_EQ(used_[0].bytes, QByteArray("kept"));
  EXPECT_TRUE(fresh_);
  // Deleting the file on disk leaves its record in place, so "use" can no longer read the bytes
  // and sets an error instead.
  QFile::remove(root_ + QStringLiteral("/gone.txt"));
  runTask(library->runCommand(gone, QStringLiteral("use")));
  EXPECT_EQ(library->error(), QStringLiteral("原文件已移动或删除"));
  // A local record waiting for its upload can be used and saved, not moved or removed.
  QStringList commands;
  for (const MaterialCommand& command : library->menuItems(kept)) commands << command.id;
  EXPECT_EQ(commands, (QStringList{QStringLiteral("use"), QStringLiteral("new"), QStringLiteral("save")}));
}

TEST_F(MaterialsLibraryTest, MoveRemoveAndNewProjectReachTheService_RemovalHidesTheLocalRecordOfTheFile) {
  // Catalogue file m-1 is in the project named in the second argument, and that name is also the
  // only project the service knows.
  service_.playProjectMaterials(Json::array({file("m-1", "a.txt", "2026-01-01Z", "春季")}), Json::array({"春季"}));
  // A done local record that carries the service id m-1 stands for the same file. Removing the
  // material must hide this record as well.
  localRecord(QStringLiteral("a.txt"), "a", Json{{"id", "m-1"}, {"done", true}});
  const auto library = open();
  // The move prompt answers with the no-project choice, and the removal prompt confirms, so
  // neither command waits for a person.
  library->prompts.chooseGroup = [](QStringList) -> QCoro::Task<std::optional<QString>> { co_return noProject(); };
  library->prompts.confirmRemoval = [](QString) -> QCoro::Task<bool> { co_return true; };
  runTask(library->runCommand(library->entries().front(), QStringLiteral("move")));
  const auto moves = service_.requests("PUT", "/api/v1/project-materials/catalog/file/m-1");
  ASSERT_EQ(moves.size(), 1u);
  // Moving to no project sends a null project, and the entry in the list is updated to match
  // without another load.
  EXPECT_EQ(moves[0].json(), (Json{{"project", nullptr}}));
  EXPECT_TRUE(library->entries().front()["project"].is_null());

  runTask(library->runCommand(library->entries().front(), QStringLiteral("remove")));
  EXPECT_TRUE(service_.projectMaterials().empty());
  EXPECT_TRUE(library->entries().empty());
  // preference() returns the stored record; its "hidden" flag now reads true, so the record stays
  // stored but is no longer listed.
  EXPECT_EQ(api_.preference(localRecordName(QStringLiteral("acct-1"), QStringLiteral("conv-1"), QStringLiteral("a.txt")))
                ->value("hidden", false),
            true);

  // The project name travels in the query, percent-encoded as UTF-8: the space becomes %20 and the
  // ampersand %26, so the name is not split into two parameters.
  runTask(library->submitLibrary(QStringLiteral("新品 & 发布")));
  EXPECT_EQ(service_.requests("PUT", "/api/v1/project-materials").back().target,
            "/api/v1/project-materials?project=%E6%96%B0%E5%93%81%20%26%20%E5%8F%91%E5%B8%83");
  // After the service accepts a new project, the filter switches to it.
  library->libraryCreated(QStringLiteral("新品 & 发布"));
  EXPECT_EQ(library->filter(), QStringLiteral("新品 & 发布"));
  // A name that exists already is the service's refusal.
  EXPECT_THROW(runTask(library->submitLibrary(QStringLiteral("春季"))), ApiFailure);
}

TEST_F(MaterialsLibraryTest, AddedFilesGoIntoTheFilteredProject_AFileOverTheLimitStopsTheRest) {
  service_.playProjectMaterials(Json::array(), Json::array({"春季"}));
  // one.txt and three.txt are 3 bytes each; two.bin is 67108865 bytes, one byte over the default
  // 64 MiB allowance.
  for (const auto& [name, size] : {std::pair{"one.txt", 3LL}, std::pair{"two.bin", 67108865LL}, std::pair{"three.txt", 3LL}}) {
    QFile out(root_ + QLatin1Char('/') + QString::fromLatin1(name));
    // resize sets each file's length without writing any content; it fails the test if the file
    // can't be made.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.resize(size));
  }
  const auto library = open();
  library->setFilter(QStringLiteral("春季"));
  // The path is copied so the coroutine lambda holds it by value rather than reaching through the
  // fixture.
  const QString root = root_;
  library->prompts.chooseFiles = [root]() -> QCoro::Task<QStringList> {
    co_return QStringList{root + QStringLiteral("/one.txt"), root + QStringLiteral("/two.bin"), root + QStringLiteral("/three.txt")};
  };
  // Files are sent in the chosen order. one.txt is stored in the filtered project, two.bin is over
  // the limit and stops the upload with an error, and three.txt is never sent.
  runTask(library->upload());
  ASSERT_EQ(service_.projectMaterials().size(), 1u);
  EXPECT_EQ(service_.projectMaterials()[0]["name"], "one.txt");
  EXPECT_EQ(service_.projectMaterials()[0]["project"], "春季");
  EXPECT_FALSE(library->error().isEmpty());
  EXPECT_EQ(library->entries().size(), 1u);
}

}  // namespace
}  // namespace halvex::materials
