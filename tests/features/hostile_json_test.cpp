// Every reader of JSON that comes from the service or from disk, given documents built to hurt:
// nesting far past the limit (which would exhaust the stack wherever the document is copied or
// compared) and one object with 80,000 members (which a parser that searches each object's keys
// on every insert takes close to a minute to build).

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "app/core/api/local_failure.h"
#include "app/features/chat/message/skill_result.h"
#include "app/features/chat/reply/interactive_chart.h"
#include "app/features/projects/file_change_journal.h"
#include "app/features/runs/task_outcomes.h"

namespace halvex {
namespace {

// The members each reader needs to look past the first check, then the hostile member.
std::string deeplyNested(const std::string& members) {
  constexpr size_t kDepth = 100'000;
  return "{" + members + "\"data\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
}

std::string manyMembers(const std::string& members) {
  std::string text = "{" + members;
  for (int at = 0; at < 80'000; ++at) text += "\"m" + std::to_string(at) + "\":" + std::to_string(at) + ",";
  text.back() = '}';
  return text;
}

// What one reader makes of one document, as a short text to compare.
struct Reader {
  const char* name;
  std::string members;  // the start of the document the reader accepts
  std::function<std::string(const std::string& document)> read;
  const char* ofDeep;
  const char* ofMany;
};

std::string readJournal(const std::string& document) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("journal.json"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(document.data(), qint64(document.size())) != qint64(document.size()))
    return "(not written)";
  file.close();
  try {
    return projects::FileChangeJournal(path).changeNow(QStringLiteral("a.txt")).removed ? "no change of a.txt" : "a change";
  } catch (const FormatFailure& failure) {
    return failure.message().toStdString();
  }
}

TEST(HostileJsonTest, EveryReaderRefusesDeepNestingAndReadsManyMembersInLinearTime) {
  const Reader readers[] = {
      {"skill result", "\"skill\":\"技能\",",
       [](const std::string& document) {
         const auto result = SkillResult::fromReply(QStringLiteral("技能接口返回：") + QString::fromStdString(document));
         return result ? "skill " + result->skill.toStdString() : std::string("none");
       },
       "none", "skill 技能"},
      {"chart", "\"title\":\"t\",",
       [](const std::string& document) {
         return ChartData::parse(QString::fromStdString(document)) ? std::string("chart") : std::string("none");
       },
       "none", "none"},
      {"file-change journal", "\"root\":\"/r\",\"files\":{},", readJournal, "文件变更记录已损坏。", "no change of a.txt"},
      {"step arguments", "",
       [](const std::string& document) {
         return "members " + std::to_string(runs::stepArguments(Json{{"name", "x"}, {"arguments", document}}).size());
       },
       "members 0", "members 80000"},
      {"page profile", "\"username\":\"u\",",
       [](const std::string& document) {
         const Json step{{"name", "browser_read"}, {"result", "已读取\nhttps://example.com/u\nprofile=" + document}};
         return runs::verifiedProfile(QStringLiteral("分析账号 @u"), {step}).value_or(QStringLiteral("none")).toStdString();
       },
       "none", "https://example.com/u"},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(reader.read(deeplyNested(reader.members)), reader.ofDeep);
    const std::string many = manyMembers(reader.members);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(reader.read(many), reader.ofMany);
    // Linear work is a fraction of a second even sanitized; a quadratic build is near a minute.
    EXPECT_LT(clock.elapsed(), 15'000);
  }
}

}  // namespace
}  // namespace halvex
