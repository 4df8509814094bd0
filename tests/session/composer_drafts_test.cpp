/*
 * Exercises ComposerDrafts over an ApiClient backed by an in-memory secure store, with the account
 * read through a lambda and failed write keys collected in a list. Drafts are cached in memory at
 * once and written to the store in the background; writesDone lets a test wait for pending writes
 * before checking the store's log and contents.
 */
#include <gtest/gtest.h>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/service_address.h"
#include "app/session/composer_drafts.h"
#include "tests/support/coro_test.h"
#include "tests/support/memory_secure_store.h"

namespace halvex::testing {
namespace {

class ComposerDraftsTest : public ::testing::Test {
 protected:
  ComposerDraftsTest() { api.setSecureStore(store); }

  // Keeps only the log entries that write or remove this draft's preference, stored under the
  // halvex_pref_ prefix, so a test can count the writes for one key.
  std::vector<QString> writesOf(const QString& name) const {
    std::vector<QString> writes;
    for (const QString& entry : store->log) {
      if (entry == QStringLiteral("write halvex_pref_") + name || entry == QStringLiteral("remove halvex_pref_") + name) {
        writes.push_back(entry);
      }
    }
    return writes;
  }

  // No service is needed: drafts only touch the secure store.
  ApiClient api{QUrl(QStringLiteral("http://127.0.0.1:9"))};
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
  QString account = QStringLiteral("acct");
  std::vector<QString> failed;
  // The account is read on each call, so a test signs out by clearing it after construction;
  // failed keys are appended in order.
  ComposerDrafts drafts{api, [this] { return account; }, [this](const QString& key) { failed.push_back(key); }};
};

TEST_F(ComposerDraftsTest, KeyCarriesTheAccountAndTheConversation) {
  // The key joins the account and the conversation id with a colon; an empty id still keeps the
  // colon.
  EXPECT_EQ(drafts.draftKey(QStringLiteral("c1")), QStringLiteral("composer-draft-acct:c1"));
  EXPECT_EQ(drafts.draftKey(QString()), QStringLiteral("composer-draft-acct:"));
}

TEST_F(ComposerDraftsTest, ValuesReplacedWhileAWriteRuns_LeadToOneFurtherWriteOfTheNewest) {
  // processEvents lets this first write start, so values 2, 3 and 4 all arrive while it is still
  // in flight.
  store->delays = {5};  // the first write takes a while
  drafts.storeDraft(QStringLiteral("c1"), Json{{"text", "1"}});
  QCoreApplication::processEvents();
  drafts.storeDraft(QStringLiteral("c1"), Json{{"text", "2"}});
  drafts.storeDraft(QStringLiteral("c1"), Json{{"text", "3"}});
  drafts.storeDraft(QStringLiteral("c1"), Json{{"text", "4"}});
  EXPECT_EQ((*drafts.readDraft(QStringLiteral("c1")))["text"], "4");  // visible before its write

  runTask(drafts.writesDone());
  // One write for the first value and a single follow-up for the newest; values 2 and 3 are never
  // written.
  EXPECT_EQ(writesOf(QStringLiteral("composer-draft-acct:c1")).size(), 2u);
  EXPECT_EQ(api.preference(QStringLiteral("composer-draft-acct:c1")), Json({{"text", "4"}}));
}

TEST_F(ComposerDraftsTest, StoringNone_RemovesTheStoredDraft) {
  // Whitespace-only text is still a draft and gets stored.
  drafts.storeDraft(QStringLiteral("c1"), Json{{"text", " "}});
  runTask(drafts.writesDone());
  ASSERT_TRUE(api.preference(QStringLiteral("composer-draft-acct:c1")));
  // An empty DraftValue clears the cache at once and leads to a remove in the store.
  drafts.storeDraft(QStringLiteral("c1"), DraftValue());
  EXPECT_EQ(drafts.readDraft(QStringLiteral("c1")), nullptr);
  runTask(drafts.writesDone());
  EXPECT_FALSE(api.preference(QStringLiteral("composer-draft-acct:c1")));
}

TEST_F(ComposerDraftsTest, SignedOut_NeitherCachesNorWrites) {
  account.clear();
  drafts.storeDraft(QStringLiteral("c1"), Json{{"text", "x"}});
  runTask(drafts.writesDone());
  EXPECT_EQ(drafts.readDraft(QStringLiteral("c1")), nullptr);
  // The store log stays empty, so no write or remove was attempted.
  EXPECT_TRUE(store->log.empty());
}

TEST_F(ComposerDraftsTest, FailedWrite_IsReportedAndTheCacheKeepsTheValue) {
  store->failWrites = true;
  drafts.storeDraft(QStringLiteral("c1"), Json{{"text", "x"}});
  runTask(drafts.writesDone());
  // The key is reported once and the in-memory value is not rolled back.
  EXPECT_EQ(failed, std::vector<QString>{QStringLiteral("composer-draft-acct:c1")});
  EXPECT_EQ((*drafts.readDraft(QStringLiteral("c1")))["text"], "x");
}

TEST_F(ComposerDraftsTest, ReadDraft_GivesTheCachedObjectItself_OrACopyOfAStoredObject) {
  store->entries[QStringLiteral("halvex_pref_composer-draft-acct:c2")] = QStringLiteral(R"({"text":"stored"})");
  store->entries[QStringLiteral("halvex_pref_composer-draft-acct:c3")] = QStringLiteral(R"("not an object")");
  // restore loads the stored preferences; the c3 entry is valid JSON but not an object, so
  // readDraft gives nullptr for it.
  runTask(api.restore());
  EXPECT_EQ((*drafts.readDraft(QStringLiteral("c2")))["text"], "stored");
  EXPECT_EQ(drafts.readDraft(QStringLiteral("c3")), nullptr);
  const DraftValue cached = std::make_shared<const Json>(Json{{"text", "mine"}});
  drafts.storeDraft(QStringLiteral("c2"), cached);
  // EXPECT_EQ on the shared pointers compares addresses, so the cache hands back the very object
  // stored rather than a copy.
  EXPECT_EQ(drafts.readDraft(QStringLiteral("c2")), cached);
}

}  // namespace
}  // namespace halvex::testing
