/*
 * Drives ChatMessage through its inputs and checks the result by finding child widgets by object
 * name. Each test fills ChatMessageInputs and builds a message, with a recording delegate where an
 * action leaves the widget. It then checks texts, visibility within the message and the delegate
 * calls made. Hover is simulated with QEnterEvent and Leave events, and long builds by spinning
 * the event loop until the message reports it is complete. setInputs is called again to check
 * which child widgets survive a rebuild. The last tests cover the free helpers for step texts and
 * the header of the activity panel.
 */
#include "app/features/chat/message/chat_message.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QClipboard>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/widgets/styled_button.h"
#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/message/chat_image.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_message_trace.h"
#include "tests/support/coro_test.h"

namespace halvex {
namespace {

using message_parts::ElidedLabel;

// A finished reply has no status or stopwatch, has a model and a charge of 3, and offers only the
// Feedback action. Tests change this base as needed.
ChatMessageInputs finishedReply() {
  ChatMessageInputs inputs;
  inputs.content = QStringLiteral("这是回复。");
  inputs.modelName = QStringLiteral("Halvex Pro");
  inputs.charged = QStringLiteral("3");
  inputs.createdAt = QDateTime(QDate(2026, 5, 1), QTime(14, 7));
  inputs.actions = ChatMessageAction::Feedback;
  return inputs;
}

// Looks up a descendant by type and object name. It returns null when none matches, so tests
// assert on or compare the result before using it.
template <typename T>
T* named(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

// Records what the messages ask of their list.
struct RecordingDelegate : SimpleChatMessageDelegate {
  // branched counts branch requests. downloaded holds the id of the last attachment asked for, and
  // stays empty until a download is requested.
  int branched = 0;
  std::optional<QString> downloaded;
  void branch(const ChatMessageInputs&) override { ++branched; }
  void downloadFile(const ChatMessageInputs&, const ChatAttachment& attachment) override { downloaded = attachment.id; }
};

// Shown as the user would see it: visible within the message (hidden parts are not painted).
bool shows(const ChatMessage& message, QWidget* part) { return part && part->isVisibleTo(&message); }

// The credits, model and action row stay hidden until hover. Hover must not change the message's
// height.
TEST(ChatMessageView, FinishedReplyShowsCreditsModelAndTimeOnHoverOnly) {
  ChatMessage message(finishedReply());
  message.resize(600, 400);
  message.show();
  auto* credits = named<QLabel>(&message, "chatCredits");
  auto* model = named<QWidget>(&message, "chatModel");
  auto* actions = named<QWidget>(&message, "chatActionRow");
  ASSERT_TRUE(credits && model && actions);
  EXPECT_EQ(credits->text(), "共消耗 3 算力");
  EXPECT_FALSE(shows(message, credits));
  EXPECT_FALSE(shows(message, actions)) << "not the latest reply and not hovered";
  // Retaining its size while hidden keeps the credits' space in the layout, so showing them on
  // hover changes nothing around them.
  EXPECT_TRUE(credits->sizePolicy().retainSizeWhenHidden()) << "hover must not move the list";
  // The height is captured before hover and compared after it. This proves the meta line occupies
  // the same space whether or not it is visible.
  const int height = message.heightForWidth(600);

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&message, &enter);
  EXPECT_TRUE(shows(message, credits));
  EXPECT_TRUE(shows(message, model));
  EXPECT_TRUE(shows(message, actions));
  EXPECT_EQ(message.heightForWidth(600), height);

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&message, &leave);
  EXPECT_FALSE(shows(message, credits));

  // As the latest reply, the action row shows without hover, but the credits still need it. The
  // widgets are looked up again after setInputs.
  ChatMessageInputs latest = finishedReply();
  latest.isLatestReply = true;
  message.setInputs(latest);
  EXPECT_TRUE(shows(message, named<QWidget>(&message, "chatActionRow")));
  EXPECT_FALSE(shows(message, named<QLabel>(&message, "chatCredits")));
}

TEST(ChatMessageView, SkillNameHidesTheModelAndGenerationModelIsNamed) {
  ChatMessageInputs inputs = finishedReply();
  inputs.skillName = QStringLiteral("周报");
  inputs.generationModelName = QStringLiteral("X");
  ChatMessage message(inputs);
  // With a skill name the model widget does not exist at all, rather than merely being hidden.
  EXPECT_EQ(named<QWidget>(&message, "chatModel"), nullptr);
  EXPECT_EQ(named<ElidedLabel>(&message, "chatSkillLine")->text(), "技能 · 周报");
  EXPECT_EQ(named<QLabel>(&message, "chatGenerationModel")->text(), "本内容由 X 模型生成");
}

TEST(ChatMessageView, DiagnosisWorksLinkOnlyIntoDouyinAndATapOpensTheAddress) {
  struct LinkDelegate : SimpleChatMessageDelegate {
    std::vector<std::pair<QString, FileLinkAction>> opened;
    // Records each link the message asks to open, together with the action chosen.
    QCoro::Task<> openFileLink(const ChatMessageInputs&, QString target, FileLinkAction action) override {
      opened.emplace_back(target, action);
      co_return;
    }
  } delegate;
  // Of the four links in the table, the test expects only the https link to the video host to
  // survive as a link. The other host, the look-alike host and the plain http link stay text.
  const std::string works =
      "近期作品\n| 作品 | 链接 |\n| --- | --- |\n| 春天 | [看](https://www.douyin.com/video/1) |\n"
      "| 夏天 | [看](https://example.com/v) [近似](https://evildouyin.com/v) [明文](http://douyin.com/v) |";
  const Json body{{"skill", "诊断"},
                  {"outputs", Json::array({Json{{"label", "账号诊断报告"}, {"type", "text"},
                                                {"value", "抖音账号诊断 · 小明\n综合评分 86 · 良好\n" + works}}})}};
  ChatMessageInputs inputs = finishedReply();
  // The skill body is appended to the content as JSON after a prefix. The message turns it into
  // collapsible diagnosis sections.
  inputs.content = QStringLiteral("技能接口返回：") + QString::fromStdString(body.dump());
  inputs.actions |= ChatMessageAction::FileLink;
  ChatMessage message(inputs, &delegate);
  message.resize(800, 600);
  message.show();
  const auto toggles = message.findChildren<QWidget*>(QStringLiteral("diagnosisSection"));
  ASSERT_FALSE(toggles.isEmpty());
  // Sends a press with the button held, then a release with no button held, which is the event
  // pair a real left click produces.
  const auto click = [](QWidget* widget, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
  };
  // The last diagnosis section is clicked open, and the queued work is flushed, before its text
  // blocks' links are collected.
  click(toggles.back(), QPoint(5, 5));
  QApplication::processEvents();
  std::vector<std::pair<markdown::TextBlock*, int>> links;
  for (markdown::TextBlock* block : message.findChildren<markdown::TextBlock*>()) {
    for (int i = 0; i < int(block->links().size()); ++i) links.emplace_back(block, i);
  }
  ASSERT_EQ(links.size(), 1u);
  markdown::TextBlock* cell = links[0].first;
  EXPECT_EQ(cell->links()[0].decision.target, QStringLiteral("https://www.douyin.com/video/1"));
  std::optional<QPoint> onLink;
  // Scans the cell pixel by pixel for a point where linkAt returns link 0, because the link's
  // rectangle is not exposed.
  for (int y = 0; y < cell->height() && !onLink; ++y) {
    for (int x = 0; x < cell->width() && !onLink; ++x) {
      if (cell->linkAt(QPoint(x, y)) == 0) onLink = QPoint(x, y);
    }
  }
  ASSERT_TRUE(onLink);
  click(cell, *onLink);
  // The click on the link leads to exactly one delegate call, which carries the link target and
  // FileLinkAction::Open.
  ASSERT_EQ(delegate.opened.size(), 1u);
  EXPECT_EQ(delegate.opened[0].first, QStringLiteral("https://www.douyin.com/video/1"));
  EXPECT_EQ(delegate.opened[0].second, FileLinkAction::Open);
}

TEST(ChatMessageView, CopyPutsTheTextOnTheClipboardAndTicksFor1200Ms) {
  ChatMessageInputs inputs = finishedReply();
  ChatMessage message(inputs);
  auto* copy = named<StyledButton>(&message, "chatCopyButton");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->toolTip(), "复制回复内容");
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "这是回复。");
  EXPECT_TRUE(message.isCopied());
  EXPECT_EQ(copy->iconName(), "check");
  // The tick is expected to revert on its own, about 1200 ms going by the test's name. The spin
  // allows up to 3 s before failing.
  EXPECT_TRUE(testing::spinUntil([&] { return !message.isCopied(); }, std::chrono::milliseconds(3000)));
  EXPECT_EQ(copy->iconName(), "copy");

  ChatMessageInputs user;
  user.isUser = true;
  user.content = QStringLiteral("帮我看看");
  // A user's message gets a different copy tooltip from a reply's.
  ChatMessage question(user);
  EXPECT_EQ(named<StyledButton>(&question, "chatCopyButton")->toolTip(), "复制消息");
}

TEST(ChatMessageView, MenuRowsRunTheirActions) {
  ChatMessageInputs inputs = finishedReply();
  RecordingDelegate delegate;
  inputs.actions |= ChatMessageAction::Branch;
  inputs.requestId = QStringLiteral("req-42");
  ChatMessage message(inputs, &delegate);
  message.show();
  message.openMenu();
  ASSERT_TRUE(message.openedMenu());
  EXPECT_TRUE(message.isMenuOpen());
  QStringList labels;
  for (QAction* action : message.openedMenu()->actions()) labels << action->text();
  // The Branch action adds the last row and the request id adds the third. The order here is what
  // the indexes below rely on.
  EXPECT_EQ(labels, (QStringList{"复制消息", "提交反馈", "复制请求ID", "分支到新聊天"}));

  message.openedMenu()->actions()[2]->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "req-42");
  // Triggering a row closes the menu, but not at once, so the test spins until isMenuOpen is
  // false.
  EXPECT_TRUE(testing::spinUntil([&] { return !message.isMenuOpen(); }));

  // The menu is reopened, since the previous trigger closed it.
  message.openMenu();
  message.openedMenu()->actions()[3]->trigger();
  EXPECT_EQ(delegate.branched, 1);
}

// With three files at 40%, the name comes from the first file and the text leads with the file
// count. The ring's value is 0.4, which is 40 divided by 100.
TEST(ChatMessageView, UploadBoxCountsFilesAndTheRingTurnsAtZero) {
  ChatMessageInputs inputs;
  inputs.isUser = true;
  inputs.content = QStringLiteral("三个文件");
  inputs.attachments = {{"report.pdf"}, {"b.txt"}, {"c.txt"}};
  inputs.uploadPercent = 40;
  ChatMessage message(inputs);
  EXPECT_EQ(named<ElidedLabel>(&message, "chatUploadName")->text(), "report.pdf");
  EXPECT_EQ(named<ElidedLabel>(&message, "chatUploadText")->text(), "3 个文件 · 上传中 40%");
  EXPECT_EQ(named<message_parts::ProgressRing>(&message, "chatUploadRing")->value(), 0.4);

  inputs.attachments.resize(1);
  inputs.uploadPercent = 0;
  message.setInputs(inputs);
  // With a single file the count is left out, leaving only the percentage. At 0% the ring value is
  // zero.
  EXPECT_EQ(named<ElidedLabel>(&message, "chatUploadText")->text(), "上传中 0%");
  EXPECT_FALSE(named<message_parts::ProgressRing>(&message, "chatUploadRing")->value());

  // Clearing uploadPercent removes the upload box entirely, and the attachment buttons take its
  // place.
  inputs.uploadPercent.reset();
  message.setInputs(inputs);
  EXPECT_EQ(named<QWidget>(&message, "chatUploadName"), nullptr);
  EXPECT_TRUE(named<StyledButton>(&message, "chatAttachment0"));
}

TEST(ChatMessageView, ReplyAttachmentsDownloadOnlyWithTheCallback) {
  ChatMessageInputs inputs = finishedReply();
  inputs.attachments = {{"data.csv", std::nullopt, QStringLiteral("att-1"), std::nullopt}};
  // Without the DownloadFile action and a delegate, the attachment shows a paperclip and is
  // disabled.
  ChatMessage without(inputs);
  auto* paperclip = named<StyledButton>(&without, "chatAttachment0");
  EXPECT_EQ(paperclip->iconName(), "paperclip");
  EXPECT_FALSE(paperclip->isEnabled());

  RecordingDelegate delegate;
  inputs.actions |= ChatMessageAction::DownloadFile;
  ChatMessage with(inputs, &delegate);
  auto* download = named<StyledButton>(&with, "chatAttachment0");
  EXPECT_EQ(download->iconName(), "download");
  // The click passes the attachment to the delegate, which records its id.
  download->click();
  EXPECT_EQ(delegate.downloaded, QStringLiteral("att-1"));
}

// Loads pictures and videos as the list would, recording what was asked.
struct MediaDelegate : SimpleChatMessageDelegate {
  std::vector<QString> pictures;
  std::vector<std::pair<QString, QString>> videos;
  // Always returns a 400×300 PNG and records which id was asked for.
  QCoro::Task<QByteArray> loadAttachment(QString id) override {
    pictures.push_back(id);
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    co_return bytes;
  }
  // Records the request, then throws. The co_return keeps this function a coroutine, so the error
  // travels through the returned task and the video never loads.
  QCoro::Task<QByteArray> loadVideoAttachment(QString id, QString mimeType) override {
    videos.emplace_back(id, mimeType);
    throw std::runtime_error("offline");
    co_return QByteArray();
  }
};

// Joins the plain text of every text block with '|', so one contains() check can search all
// visible text.
QString shownText(const QWidget& root) {
  QStringList texts;
  for (const markdown::TextBlock* block : root.findChildren<markdown::TextBlock*>()) {
    texts << block->document().toPlainText();
  }
  return texts.join(QLatin1Char('|'));
}

// Four image references: two UUID-named images with no attachment, one naming the reply's
// attachment, and one with a short number. The test expects two generated pictures, each inside
// the reply text, with one load for each of the first two names.
TEST(ChatMessageView, GeneratedPicturesShowInTheReplyTextWhereTheyAreNamed_OnceEach) {
  const QString first = QStringLiteral("0f3c8a52-6d1e-4b7a-9c2f-81e5d4a3b6c7");
  const QString linked = QStringLiteral("1f3c8a52-6d1e-4b7a-9c2f-81e5d4a3b6c7");
  const QString attached = QStringLiteral("2f3c8a52-6d1e-4b7a-9c2f-81e5d4a3b6c7");
  ChatMessageInputs inputs = finishedReply();
  inputs.content = QStringLiteral("前文\n\n![封面](sandbox:/mnt/data/image-") + first +
                   QStringLiteral(".png)\n\n后文 [原图](./image-") + linked + QStringLiteral(".jpg) 完\n\n![附](image-") +
                   attached + QStringLiteral(".png) ![草图](image-123.png)");
  inputs.attachments = {{"image-2.png", std::nullopt, attached, std::nullopt}};
  inputs.actions |= ChatMessageAction::LoadAttachment;
  MediaDelegate delegate;
  ChatMessage message(inputs, &delegate);
  message.resize(700, 900);
  message.show();
  const auto pictures = message.findChildren<ChatImage*>(QStringLiteral("chatGeneratedImage"));
  ASSERT_EQ(pictures.size(), 2);
  for (ChatImage* picture : pictures) {
    QWidget* up = picture->parentWidget();
    while (up && !qobject_cast<ReplyMarkdownView*>(up)) up = up->parentWidget();
    EXPECT_TRUE(up) << "inside the reply's text, not below it";
  }
  ASSERT_TRUE(testing::spinUntil([&] {
    return std::all_of(pictures.begin(), pictures.end(), [](ChatImage* picture) {
      return picture->phase() == ChatImage::Phase::Shown;
    });
  }));
  // Each takes the size of its thumbnail once shown, not the spinner's it had while loading.
  QCoreApplication::sendPostedEvents();
  for (ChatImage* picture : pictures) {
    // Once loaded, each picture fits its size hint. The 400×300 image shows at 200×150.
    EXPECT_EQ(picture->size(), picture->sizeHint());
    EXPECT_EQ(picture->findChild<QWidget*>(QStringLiteral("chatImagePicture"))->size(), QSize(200, 150));
  }
  // Each of the two names is loaded exactly once, even though a picture may be laid out more than
  // once.
  EXPECT_TRUE(std::count(delegate.pictures.begin(), delegate.pictures.end(), first) == 1);
  EXPECT_TRUE(std::count(delegate.pictures.begin(), delegate.pictures.end(), linked) == 1);
  // The text around them stays; an image that names no generated picture reads as its text.
  const QString text = shownText(message);
  EXPECT_TRUE(text.contains(QStringLiteral("前文")) && text.contains(QStringLiteral("后文")) &&
              text.contains(QStringLiteral("完")) && text.contains(QStringLiteral("草图")))
      << text.toStdString();
  // The link's label is gone because the link itself is shown as the picture.
  EXPECT_FALSE(text.contains(QStringLiteral("原图"))) << "the link shows as the picture";

  // A user's own message keeps such names as text.
  ChatMessageInputs user = inputs;
  // The same content sent by the user, without attachments, produces no generated pictures.
  user.isUser = true;
  user.attachments.clear();
  ChatMessage own(user, &delegate);
  EXPECT_TRUE(own.findChildren<ChatImage*>(QStringLiteral("chatGeneratedImage")).isEmpty());
}

TEST(ChatMessageView, AVideoAttachmentIsLoadedThroughTheVideoCache) {
  ChatMessageInputs inputs = finishedReply();
  inputs.attachments = {{"clip.mp4", std::nullopt, QStringLiteral("v1"), std::nullopt}};
  inputs.actions |= ChatMessageAction::LoadAttachment;
  MediaDelegate delegate;
  ChatMessage message(inputs, &delegate);
  message.resize(700, 600);
  message.show();
  // The .mp4 attachment is loaded through loadVideoAttachment with its MIME type derived from the
  // name. loadAttachment is never called for it.
  ASSERT_TRUE(testing::spinUntil([&] { return !delegate.videos.empty(); }));
  EXPECT_EQ(delegate.videos.front(), std::make_pair(QStringLiteral("v1"), QStringLiteral("video/mp4")));
  EXPECT_TRUE(delegate.pictures.empty());
}

TEST(ChatMessageView, CancelledReplyShowsBothLines) {
  ChatMessageInputs inputs;
  inputs.content = QStringLiteral("写到一半");
  // Twelve cancelled seconds yield both a timed line and a plain cancelled line, each checked as a
  // visible label.
  inputs.cancelledSeconds = 12;
  ChatMessage message(inputs);
  QStringList texts;
  for (QLabel* label : message.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&message)) texts << label->text();
  }
  EXPECT_TRUE(texts.contains("已取消 12s"));
  EXPECT_TRUE(texts.contains("用户已取消"));
}

TEST(ChatMessageView, GrowingReplyKeepsHeaderMetaAndTextView) {
  ChatMessageInputs inputs;
  inputs.status = QStringLiteral("正在回复");
  inputs.stopwatch.emplace();
  inputs.stopwatch->start();
  inputs.content = QStringLiteral("第一");
  ChatMessage message(inputs);
  QWidget* author = named<QWidget>(&message, "chatMessageAuthor");
  auto* body = message.findChild<ReplyMarkdownView*>();
  ASSERT_TRUE(author && body);
  // Five growing updates must reuse the header widget and the text view rather than rebuild them.
  for (int step = 0; step < 5; ++step) {
    inputs.content += QStringLiteral("段文字");
    message.setInputs(inputs);
  }
  EXPECT_EQ(named<QWidget>(&message, "chatMessageAuthor"), author) << "header not rebuilt";
  auto* same = message.findChild<ReplyMarkdownView*>();
  EXPECT_EQ(same, body) << "the text view takes the longer text";
  EXPECT_EQ(same->markdown(), inputs.content);
  // Windows conventions: with text, the progress stands below it.
  auto* trailing = named<ReplyProgressView>(&message, "chatTrailingProgress");
  // Once text exists, the progress stands below it. The leading one is hidden, and the elapsed
  // time reads 0s for a stopwatch just started.
  EXPECT_TRUE(shows(message, trailing));
  EXPECT_FALSE(shows(message, named<ReplyProgressView>(&message, "chatLeadingProgress")));
  EXPECT_EQ(trailing->statusText(), "正在回复");
  EXPECT_EQ(trailing->elapsedText(), "已处理 0s");
  // While the reply runs, the action row is not created at all.
  EXPECT_EQ(named<QWidget>(&message, "chatActionRow"), nullptr) << "no meta line while the reply runs";
}

TEST(ChatMessageView, TraceItemsSitBetweenTextRuns) {
  ChatMessageInputs inputs = finishedReply();
  inputs.content = QStringLiteral("先读文件。然后总结。");
  inputs.activityEvents = {Json{{"kind", "tool"},
                                {"id", "s1"},
                                {"offset", 5},
                                {"label", "读取文件"},
                                {"path", "a.txt"},
                                {"state", "done"},
                                {"duration_ms", 1500}}};
  // The step at offset 5 splits the content after its first five characters. That yields one text
  // view before the step and one after it.
  ChatMessage message(inputs);
  auto views = message.findChildren<ReplyMarkdownView*>();
  ASSERT_EQ(views.size(), 2);
  EXPECT_EQ(views[0]->markdown(), "先读文件。");
  EXPECT_EQ(views[1]->markdown(), "然后总结。");
  EXPECT_EQ(named<ElidedLabel>(&message, "chatTraceStepTitle")->text(), "读取文件 · a.txt");
  // The 1500 ms duration is shown as "1.5s" next to the done label.
  EXPECT_EQ(named<QLabel>(&message, "chatTraceStepStatus")->text(), "已完成 · 1.5s");
}

// A reply of N paragraphs, each followed by one tool step that does not fold.
ChatMessageInputs longTrace(int paragraphs) {
  // Each step's offset is the content length right after its paragraph, so it falls between that
  // paragraph and the next. The failed state keeps each step from folding into a group.
  ChatMessageInputs inputs = finishedReply();
  inputs.content.clear();
  for (int index = 0; index < paragraphs; ++index) {
    inputs.content += QStringLiteral("第 %1 段。\n\n").arg(index);
    inputs.activityEvents.push_back(Json{{"kind", "tool"},
                                         {"id", "s" + std::to_string(index)},
                                         {"offset", inputs.content.size()},
                                         {"label", "编辑文件"},
                                         {"path", "f" + std::to_string(index)},
                                         {"state", "failed"}});
  }
  return inputs;
}

QStringList paragraphsShown(ChatMessage& message) {
  QStringList shown;
  for (auto* view : message.findChildren<ReplyMarkdownView*>()) {
    // Trimming drops the blank line that ends each paragraph, so entries compare against bare
    // sentences.
    if (view->isVisibleTo(&message)) shown << view->markdown().trimmed();
  }
  return shown;
}

TEST(ChatMessageView, ALongTraceIsBuiltOverSeveralTurnsInTextOrderAndKeepsItsPartsWhenTheEndGrows) {
  // 300 paragraphs plus 300 steps make the 600 parts the message builds over several event loop
  // turns.
  constexpr int kParagraphs = 300;
  ChatMessageInputs inputs = longTrace(kParagraphs);
  ChatMessage message(inputs);
  EXPECT_FALSE(message.isComplete()) << "six hundred parts are not built in one turn";
  // New steps arrive while the rest is still being built.
  inputs.content += QStringLiteral("结尾");
  // New inputs arrive while the build is unfinished. The result must still come out in text order,
  // with the extra text at the end.
  message.setInputs(inputs);
  ASSERT_TRUE(testing::spinUntil([&] { return message.isComplete(); }, std::chrono::seconds(30)));
  QStringList expected;
  for (int index = 0; index < kParagraphs; ++index) expected << QStringLiteral("第 %1 段。").arg(index);
  expected << QStringLiteral("结尾");
  EXPECT_EQ(paragraphsShown(message), expected);
  QStringList titles;
  for (auto* title : message.findChildren<ElidedLabel*>(QStringLiteral("chatTraceStepTitle"))) {
    if (title->isVisibleTo(&message)) titles << title->text();
  }
  ASSERT_EQ(titles.size(), kParagraphs);
  EXPECT_EQ(titles.front(), "编辑文件 · f0");
  EXPECT_EQ(titles.back(), QStringLiteral("编辑文件 · f%1").arg(kParagraphs - 1));

  // The end grows: every earlier part keeps its widget, and the message is whole at once.
  const auto firstStep = message.findChildren<QWidget*>(QStringLiteral("chatTraceStep")).front();
  const auto views = message.findChildren<ReplyMarkdownView*>();
  // Appending to the last paragraph keeps every earlier widget, and the message is complete right
  // after setInputs, with no further turns.
  inputs.content += QStringLiteral("，再补一句");
  message.setInputs(inputs);
  EXPECT_TRUE(message.isComplete());
  EXPECT_EQ(message.findChildren<QWidget*>(QStringLiteral("chatTraceStep")).front(), firstStep);
  EXPECT_EQ(message.findChildren<ReplyMarkdownView*>(), views);
  EXPECT_EQ(paragraphsShown(message).back(), "结尾，再补一句");

  // A shorter trace drops the parts past its end.
  message.setInputs(longTrace(3));
  ASSERT_TRUE(testing::spinUntil([&] { return message.isComplete(); }, std::chrono::seconds(30)));
  EXPECT_EQ(paragraphsShown(message), QStringList({"第 0 段。", "第 1 段。", "第 2 段。"}));
}

// A finished reply of 2,000 lines shows its first screen at once and builds the rest in later
// turns; its action row and credits close the reply only once all of it stands above them.
TEST(ChatMessageView, ALongFinishedReplyShowsItsMetaLineOnlyOnceItsWholeTextIsBuilt) {
  ChatMessageInputs inputs = finishedReply();
  inputs.isLatestReply = true;
  QStringList lines;
  for (int line = 0; line < 2000; ++line) lines << QStringLiteral("第 %1 行。").arg(line);
  // 2000 lines joined by blank lines give 2000 blocks, too many to build in one turn.
  inputs.content = lines.join(QStringLiteral("\n\n"));
  ChatMessage message(inputs);
  message.resize(600, 400);
  message.show();
  auto* actions = named<QWidget>(&message, "chatActionRow");
  const auto views = message.findChildren<ReplyMarkdownView*>();
  ASSERT_FALSE(views.isEmpty());
  const auto pending = [&] {
    return std::any_of(views.begin(), views.end(), [](ReplyMarkdownView* view) { return view->hasPendingBlocks(); });
  };
  ASSERT_TRUE(pending()) << "two thousand blocks are not built in one turn";
  // While blocks are pending, neither the action row nor the credits show, even though this is the
  // latest reply.
  EXPECT_FALSE(message.isBodyShownWhole());
  EXPECT_FALSE(shows(message, actions)) << "no action row under a text still being built";
  EXPECT_FALSE(shows(message, named<QWidget>(&message, "chatCredits")));
  ASSERT_TRUE(testing::spinUntil([&] { return !pending(); }, std::chrono::seconds(30)));
  QCoreApplication::processEvents();
  EXPECT_TRUE(message.isBodyShownWhole());
  // The row is looked up again after the build, since it is not assumed to be the same widget.
  actions = named<QWidget>(&message, "chatActionRow");
  EXPECT_TRUE(shows(message, actions));
  ASSERT_NE(named<QLabel>(&message, "chatCredits"), nullptr);
  EXPECT_EQ(named<QLabel>(&message, "chatCredits")->text(), QStringLiteral("共消耗 3 算力"));
}

TEST(ChatMessageView, ToolStepToggleHidesItsChildren) {
  ChatMessageInputs inputs = finishedReply();
  // The child names the parent through its parent field, so the toggle can hide it.
  Json parent{{"kind", "tool"}, {"id", "p"}, {"offset", 0}, {"label", "批量编辑文件"}, {"state", "done"}};
  Json child{{"kind", "tool"}, {"id", "c"}, {"offset", 0}, {"parent", "p"}, {"label", "编辑文件"}, {"state", "done"}};
  inputs.activityEvents = {parent, child};
  ChatMessage message(inputs);
  int toggles = 0;
  QObject::connect(&message, &ChatMessage::detailToggled, [&] { ++toggles; });
  // Both steps are trace items before the toggle, and only the parent remains after it.
  EXPECT_EQ(message.derived().traceItems.size(), 2u);
  auto* row = named<message_parts::TapArea>(&message, "chatTraceStep");
  ASSERT_TRUE(row);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  // The row is sized so the release at (1, 1) falls inside it. A release alone is enough to toggle
  // this tap area.
  row->resize(50, 20);
  QApplication::sendEvent(row, &release);
  EXPECT_EQ(message.derived().traceItems.size(), 1u);
  EXPECT_EQ(toggles, 1);
}

TEST(ChatMessageView, CardsOfTheRowSurviveARebuild) {
  auto* card = new QLabel(QStringLiteral("card"));
  ChatMessageInputs inputs = finishedReply();
  // The QPointer turns null if the card is deleted, which would show the rebuild destroyed it.
  QPointer<QLabel> watch(card);
  {
    ChatMessage message(inputs);
    message.setCards({.failure = card});
    EXPECT_TRUE(card->isVisibleTo(&message));
    // A theme change makes the message rebuild. The card must stay alive and stay shown within the
    // message.
    QEvent themeChanged(AppTheme::changeEvent());
    QApplication::sendEvent(&message, &themeChanged);
    QCoreApplication::processEvents();
    ASSERT_TRUE(watch);
    EXPECT_TRUE(card->isVisibleTo(&message));
  }
}

TEST(ChatMessageView, FailedReplyEndsWithItsFailure_WithoutAMetaLineEvenWhenHovered) {
  ChatMessage message(finishedReply());
  message.resize(600, 400);
  message.show();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&message, &enter);
  ASSERT_TRUE(shows(message, named<QWidget>(&message, "chatActionRow")));

  auto* failure = new QLabel(QStringLiteral("回复连接中断，请重试"));
  // With a failure card, the action row and the model line are hidden even though the message is
  // hovered.
  message.setCards({.failure = failure});
  EXPECT_TRUE(shows(message, failure));
  QWidget* actions = named<QWidget>(&message, "chatActionRow");
  EXPECT_FALSE(shows(message, actions));
  EXPECT_FALSE(shows(message, named<QWidget>(&message, "chatModel")));

  // Once the row shows the stored reply, the meta line is back.
  message.setCards({});
  EXPECT_TRUE(shows(message, named<QWidget>(&message, "chatActionRow")));
}

TEST(ActivityPanel, CountsPathsOfOneRunOfReads) {
  auto steps = parseActivity(QStringLiteral("读取文件 a · 完成\n读取文件 b · 完成\n读取文件 a · 完成"));
  ActivityPanelView panel(steps);
  // A run of reads only counts distinct paths, here 2, against total reads, here 3.
  EXPECT_EQ(panel.headerText(), "读取了 2 个文件 · 共 3 次");
  ActivityPanelView single(parseActivity(QStringLiteral("读取文件 a · 完成")));
  // A single read or a mixed run falls back to counting items.
  EXPECT_EQ(single.headerText(), "本机操作记录 · 1 项");
  ActivityPanelView mixed(parseActivity(QStringLiteral("读取文件 a · 完成\n创建目录 out")));
  EXPECT_EQ(mixed.headerText(), "本机操作记录 · 2 项");
}

TEST(StepTexts, DurationsAndStates) {
  // Below 1000 ms the duration shows in milliseconds. From 1000 ms up it shows in seconds with one
  // decimal, so 1000 becomes "1.0s".
  EXPECT_EQ(stepDurationText(1500), "1.5s");
  EXPECT_EQ(stepDurationText(999), "999ms");
  EXPECT_EQ(stepDurationText(1000), "1.0s");
  EXPECT_EQ(stepStateLabel("returned"), "已返回结果");
  // An unknown state gets the fallback label.
  EXPECT_EQ(stepStateLabel("whatever"), "结果待核对");
  EXPECT_EQ(currentActivityTitle(QStringLiteral("读取文件 /tmp/a")), "正在读取文件");
  EXPECT_EQ(statusIconName(QStringLiteral("正在思考")), std::nullopt);
  EXPECT_EQ(statusIconName(QStringLiteral("等待确认 · 删除文件")), QStringLiteral("shield-check"));
  // The title helper trims surrounding spaces and keeps the part before " · ", so the reply status
  // maps to its icon.
  EXPECT_EQ(statusIconName(currentActivityTitle(QStringLiteral("  正在回复 · x "))), QStringLiteral("sparkles"));
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {
// With a status and no text, the leading progress shows. The message still reports a height above
// 60 both for a width and as a hint.
TEST(ChatMessageView, ThinkingReplyHasHeaderAndProgress) {
  ChatMessageInputs thinking;
  thinking.status = QStringLiteral("正在思考");
  thinking.stopwatch.emplace();
  thinking.stopwatch->start();
  ChatMessage message(thinking);
  message.resize(600, 300);
  auto* leading = named<ReplyProgressView>(&message, "chatLeadingProgress");
  EXPECT_TRUE(shows(message, leading));
  EXPECT_GT(message.heightForWidth(600), 60);
  EXPECT_GT(message.sizeHint().height(), 60);
}
}  // namespace
}  // namespace halvex
