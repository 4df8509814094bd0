/*
 * Checks how a markdown link or an inline code span is classed as a web, mail, file or plain link,
 * and what target and icon it gets. Each LinkCase row goes through decideLink when it has an href,
 * or through decideInlineCode when its href is empty, together with the row's activity text and
 * fileLinks switch. The row's name becomes the gtest name. A second test pins which characters
 * encodeUriComponent leaves as they are and how it escapes the rest.
 */
#include "app/features/chat/markdown/markdown_links.h"

#include <gtest/gtest.h>

namespace halvex::markdown {
namespace {

// One row of the table: the input (text, href, activity and fileLinks) and the kind, target and
// icon expected from it.
struct LinkCase {
  const char* name;
  QString text;
  QString href;  // empty: inline code
  QString activity;
  bool fileLinks;
  LinkKind kind;
  QString target;
  QString icon;
};

class LinkDecisionTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkDecisionTest, DecidesKindTargetAndIcon) {
  const LinkCase& c = GetParam();
  const LinkDecision decision = c.href.isEmpty() ? decideInlineCode(c.text, c.activity, c.fileLinks)
                                                 : decideLink(c.text, c.href, c.activity, c.fileLinks);
  EXPECT_EQ(decision.kind, c.kind);
  EXPECT_EQ(decision.target, c.target);
  EXPECT_EQ(decision.icon, c.icon);
}

// An activity line in the form the cases use: an action, a path, a separator dot and a result. The
// cases expect inline code to become a file link only when fileLinks is on and its whole text
// names the path of such a line whose result is neither a failure nor a cancellation.
const QString kRead = QStringLiteral("读取文件 src/app.py · 12 行");

// Worked row ReadInlineCode: src/app.py matches the read line, so the target is its
// percent-encoded form src%2Fapp.py, and the .py extension picks the code-xml icon. A created
// folder gets a trailing slash (out%20dir/). javascript:, data: and file: stay plain, even in
// mixed case or after a leading space.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkDecisionTest,
    ::testing::Values(
        LinkCase{"WebLink", "site", "https://example.com/a", "", false, LinkKind::Web, "https://example.com/a", "link"},
        LinkCase{"HttpWithFileLinks", "site", "http://example.com", "", true, LinkKind::Web, "http://example.com", "link"},
        LinkCase{"Mail", "me", "mailto:a@b.cn", "", false, LinkKind::Mail, "mailto:a@b.cn", ""},
        LinkCase{"MailWithFileLinks", "me", "mailto:a@b.cn", "", true, LinkKind::Mail, "mailto:a@b.cn", ""},
        LinkCase{"JavascriptNever", "x", "javascript:alert(1)", "", true, LinkKind::Plain, "", ""},
        LinkCase{"JavascriptMixedCase", "x", " JaVaScRiPt:alert(1)", "", true, LinkKind::Plain, "", ""},
        LinkCase{"DataNever", "x", "data:text/html;base64,PHNjcmlwdD4=", "", true, LinkKind::Plain, "", ""},
        LinkCase{"LocalFileUrlNever", "x", "file:///etc/passwd", "", true, LinkKind::Plain, "", ""},
        LinkCase{"RelativeWithoutFileLinks", "a", "notes.md", "", false, LinkKind::Plain, "", ""},
        LinkCase{"RelativeIsFileLabel", "a", "notes.md", "", true, LinkKind::File, "notes.md", "file"},
        LinkCase{"EmptyHostIsNotWeb", "a", "https:///x.py", "", true, LinkKind::File, "https:///x.py", "code-xml"},
        LinkCase{"ReadInlineCode", "src/app.py", "", kRead, true, LinkKind::File, "src%2Fapp.py", "code-xml"},
        LinkCase{"ReadUpperExtension", "A.PY", "", "读取文件 A.PY · ok", true, LinkKind::File, "A.PY", "code-xml"},
        LinkCase{"FailedReadStaysCode", "src/app.py", "", "读取文件 src/app.py · 失败", true, LinkKind::Plain, "", ""},
        LinkCase{"CancelledStaysCode", "a.txt", "", "创建文件 a.txt · 用户已取消", true, LinkKind::Plain, "", ""},
        LinkCase{"MentionedOnlyStaysCode", "src/app.py", "", "", true, LinkKind::Plain, "", ""},
        LinkCase{"NoFileHandlerStaysCode", "src/app.py", "", kRead, false, LinkKind::Plain, "", ""},
        LinkCase{"WindowsPathMatchesSlashes", "src\\app.py", "", kRead, true, LinkKind::File, "src%5Capp.py", "code-xml"},
        LinkCase{"SlashPathMatchesBackslashLine", "src/app.py", "", "读取文件 src\\app.py · ok", true, LinkKind::File,
                 "src%2Fapp.py", "code-xml"},
        LinkCase{"CreatedFolder", "out dir", "", "创建目录 out dir · ok", true, LinkKind::File, "out%20dir/", "folder-closed"},
        LinkCase{"EditedCodeFileIsPen", "m.ts", "", "编辑文件 m.ts · +3", true, LinkKind::File, "m.ts", "square-pen"},
        LinkCase{"BatchEdited", "m.txt", "", "批量编辑文件 m.txt · 2 处", true, LinkKind::File, "m.txt", "square-pen"},
        LinkCase{"CreatedPlainFile", "r.txt", "", "创建文件 r.txt · ok", true, LinkKind::File, "r.txt", "file"},
        LinkCase{"PrefixIsNotEnough", "a.py", "", "读取文件 a.pyc · ok", true, LinkKind::Plain, "", ""}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The marks -_.!~*'() pass through unchanged. Everything else becomes %XX per UTF-8 byte, so 图,
// three bytes long, becomes three escapes.
TEST(EncodeUriComponent, KeepsOnlyTheUnreservedMarks) {
  EXPECT_EQ(encodeUriComponent(QStringLiteral("a-_.!~*'()b")), QStringLiteral("a-_.!~*'()b"));
  EXPECT_EQ(encodeUriComponent(QStringLiteral("a/b c#?&=")), QStringLiteral("a%2Fb%20c%23%3F%26%3D"));
  EXPECT_EQ(encodeUriComponent(QStringLiteral("图")), QStringLiteral("%E5%9B%BE"));
}

}  // namespace
}  // namespace halvex::markdown
