// The library's desktop view on the offscreen platform against the scripted service: the grid's
// columns, the empty texts, the checklist's use button, and an image's full-screen detail page.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/features/attachments/fullscreen_image_page.h"
#include "app/features/materials/project_materials_view.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/signed_in_api.h"

namespace halvex::materials {
namespace {

using halvex::testing::spinUntil;
using halvex::testing::TestService;

// 392 pixels is the narrowest width that fits two columns and 391 fits only one. Any width,
// including 0, still gives at least one column.
TEST(ProjectMaterialsView, TheGridTakesAColumnPer202Pixels) {
  EXPECT_EQ(ProjectMaterialsView::gridColumns(392), 2);
  EXPECT_EQ(ProjectMaterialsView::gridColumns(391), 1);
  EXPECT_EQ(ProjectMaterialsView::gridColumns(0), 1);
}

class ProjectMaterialsViewTest : public ::testing::Test {
 protected:
  void SetUp() override { halvex::testing::signInApi(service_, api_); }
  // With page set, a useFiles callback that does nothing is installed; without it the view shows
  // the checklist and its use button.
  MaterialsInputs inputs(bool page) {
    MaterialsInputs made;
    made.api = &api_;
    made.accountId = QStringLiteral("acct-1");
    if (page) made.useFiles = [](std::vector<DraftFile>, bool) -> QCoro::Task<> { co_return; };
    return made;
  }
  // isVisibleTo checks visibility relative to the view itself, so a label counts as visible even
  // when the view has never been shown on screen.
  QLabel* visibleLabel(QWidget& view, const QString& text) {
    for (QLabel* label : view.findChildren<QLabel*>()) {
      if (label->text() == text && label->isVisibleTo(&view)) return label;
    }
    return nullptr;
  }
  TestService service_;
  ApiClient api_{QUrl(QString::fromStdString(service_.baseUrl()))};
};

// Two empty states are told apart: a library with no materials at all, and one whose materials are
// all hidden by the filters.
TEST_F(ProjectMaterialsViewTest, EmptyTextsTellNoMaterialsFromMaterialsTheFiltersHide) {
  service_.playProjectMaterials();
  ProjectMaterialsView empty(inputs(true));
  empty.resize(800, 600);
  ASSERT_TRUE(spinUntil([&] { return !empty.library().isBusy(); }));
  EXPECT_NE(visibleLabel(empty, QStringLiteral("还没有素材，可加入文件或完成一次生成")), nullptr);

  // A single file entry with no creation time and no project, so only the type filter below can
  // hide it.
  service_.playProjectMaterials(Json::array({Json{{"kind", "file"}, {"id", "m"}, {"name", "a.txt"}, {"size", 1}}}));
  ProjectMaterialsView filtered(inputs(true));
  ASSERT_TRUE(spinUntil([&] { return !filtered.library().isBusy() && !filtered.library().entries().empty(); }));
  // Filtering by image hides the only entry, which is a file.
  filtered.library().setTypeFilter(QStringLiteral("image"));
  EXPECT_NE(visibleLabel(filtered, QStringLiteral("没有符合条件的素材")), nullptr);
}

// Without a useFiles callback the view lets materials be ticked. The use button shows the count of
// ticked materials in full-width parentheses and is disabled while the count is 0.
TEST_F(ProjectMaterialsViewTest, TheChecklistCountsThePickedMaterialsOnItsUseButton) {
  service_.playProjectMaterials(Json::array({Json{{"kind", "file"}, {"id", "m"}, {"name", "a.txt"}, {"size", 1}}}));
  ProjectMaterialsView view(inputs(false));
  ASSERT_TRUE(spinUntil([&] { return !view.library().isBusy() && !view.library().entries().empty(); }));
  const auto useButton = [&]() -> QPushButton* {
    for (QPushButton* button : view.findChildren<QPushButton*>()) {
      if (button->text().startsWith(QStringLiteral("引用到本次任务"))) return button;
    }
    return nullptr;
  };
  ASSERT_NE(useButton(), nullptr);
  EXPECT_EQ(useButton()->text(), QStringLiteral("引用到本次任务（0）"));
  EXPECT_FALSE(useButton()->isEnabled());
  QCheckBox* box = view.findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  box->click();
  // The count may update after the click has been handled, so the text is awaited rather than read
  // at once.
  ASSERT_TRUE(spinUntil([&] { return useButton()->text() == QStringLiteral("引用到本次任务（1）"); }));
  EXPECT_TRUE(useButton()->isEnabled());
}

// Encodes an 8 by 6 red image as PNG in memory, to serve as readable picture bytes from the
// scripted service.
std::string pngBytes() {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class MaterialDetailTest : public ProjectMaterialsViewTest {
 protected:
  // Opens ENTRY's detail from its card, as a click does.
  void openDetailOf(ProjectMaterialsView& view) {
    // The view is sized and shown so its cards are laid out and can take a real mouse click.
    view.resize(900, 700);
    view.show();
    // Waits for the first load and for a widget named "material-card" to exist; the click goes to
    // the first such card.
    ASSERT_TRUE(spinUntil([&] { return !view.library().isBusy() && view.findChild<QWidget*>("material-card"); }));
    QTest::mouseClick(view.findChild<QWidget*>("material-card"), Qt::LeftButton);
  }
  template <typename Widget>
  Widget* shownChild(QDialog* page, const char* name) {
    Widget* found = page ? page->findChild<Widget*>(name) : nullptr;
    return found && found->isVisible() ? found : nullptr;
  }
};

// A stored file named as a picture opens the page too; its bytes come from the material's content.
TEST_F(MaterialDetailTest, APictureOpensTheFullScreenPageThatRetriesAFailedLoadAndClosesOnATap) {
  // A stored file whose name ends in .png. The first request for its content fails once with a
  // 500, and the second one returns real PNG bytes.
  service_.playProjectMaterials(Json::array({Json{{"kind", "file"}, {"id", "m1"}, {"name", "cat.png"}, {"size", 80}}}));
  service_.on("GET", "/api/v1/project-materials/m1/content").error(500, "INTERNAL_ERROR").times(1);
  service_.on("GET", "/api/v1/project-materials/m1/content").body(pngBytes(), "image/png");
  ProjectMaterialsView view(inputs(true));
  openDetailOf(view);
  QDialog* page = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (page = shownFullscreenImagePage(&view)) != nullptr; }));
  // The full-screen page takes the whole size of the view that opened it.
  EXPECT_EQ(page->geometry().size(), view.size());
  ASSERT_TRUE(spinUntil([&] { return shownChild<QPushButton>(page, "fullscreenImageRetry") != nullptr; }));
  EXPECT_EQ(shownChild<QPushButton>(page, "fullscreenImageRetry")->text(), QStringLiteral("原图加载失败，重试"));
  // Retrying makes the second content request, which succeeds, so the picture replaces the retry
  // button.
  shownChild<QPushButton>(page, "fullscreenImageRetry")->click();
  ASSERT_TRUE(spinUntil([&] { return shownChild<QWidget>(page, "fullscreenImagePicture") != nullptr; }));
  EXPECT_FALSE(shownChild<QPushButton>(page, "fullscreenImageRetry"));
  EXPECT_TRUE(shownChild<QToolButton>(page, "fullscreenImageBack"));

  // A drag pans and keeps the page; a tap closes it.
  QWidget* picture = shownChild<QWidget>(page, "fullscreenImagePicture");
  const QPoint centre = picture->rect().center();
  QTest::mousePress(picture, Qt::LeftButton, {}, centre);
  // QTest's own move helper does not carry held buttons, so a move event with the left button held
  // is built and sent directly. A 60-pixel move makes the gesture a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(60, 0)), picture->mapToGlobal(QPointF(centre + QPoint(60, 0))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(picture, &move);
  QTest::mouseRelease(picture, Qt::LeftButton, {}, centre + QPoint(60, 0));
  // Lets the release be handled before checking that the drag left the page open.
  QCoreApplication::processEvents();
  EXPECT_EQ(shownFullscreenImagePage(&view), page);
  // A click with no movement counts as a tap and closes the page.
  QTest::mouseClick(picture, Qt::LeftButton, {}, centre);
  EXPECT_TRUE(spinUntil([&] { return shownFullscreenImagePage(&view) == nullptr; }));
}

TEST_F(MaterialDetailTest, TheDetailsCardListsTheVersionsAndThePromptWithinItsWidth) {
  service_.playProjectMaterials(Json::array({Json{{"kind", "image"},
                                                  {"id", "img-1"},
                                                  {"name", "sunrise.png"},
                                                  {"title", "海边日出，暖色调"},
                                                  {"created_at", "2025-03-07T06:05:09Z"}}}));
  // An image's bytes come from the attachments path of its id, not from the material content path
  // used for stored files.
  service_.on("GET", "/api/v1/attachments/img-1").body(pngBytes(), "image/png");
  ProjectMaterialsView view(inputs(true));
  openDetailOf(view);
  // The card's picture covers the card above its caption, not the size of the icon it replaced.
  QWidget* picture = view.findChild<QWidget*>("material-picture");
  ASSERT_NE(picture, nullptr);
  // The card's picture is exactly as wide as the card.
  EXPECT_EQ(picture->width(), view.findChild<QWidget*>("material-card")->width());
  QDialog* page = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (page = shownFullscreenImagePage(&view)) != nullptr; }));
  ASSERT_TRUE(spinUntil([&] { return shownChild<QWidget>(page, "fullscreenImagePicture") != nullptr; }));
  // The details card stays hidden until the info button is pressed.
  EXPECT_FALSE(shownChild<QFrame>(page, "fullscreenImageDetails"));
  shownChild<QToolButton>(page, "fullscreenImageInfo")->click();
  QFrame* card = shownChild<QFrame>(page, "fullscreenImageDetails");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->width(), 320);
  // QRect::right() is the last pixel column, x + width - 1, so this places the card 16 pixels from
  // the page's right edge.
  EXPECT_EQ(card->geometry().right(), page->width() - 16 - 1);
  EXPECT_EQ(card->y(), 60);
  bool listsVersion = false;
  for (QLabel* label : card->findChildren<QLabel*>()) listsVersion = listsVersion || label->text() == QStringLiteral("sunrise.png");
  EXPECT_TRUE(listsVersion);
  auto* summary = card->findChild<QToolButton*>("material-prompt-summary");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->text(), QStringLiteral("提示词摘要"));
  // Opening the prompt grows the card to hold it.
  const int closedHeight = card->height();
  summary->click();
  EXPECT_TRUE(spinUntil([&] { return card->height() > closedHeight; }));
  // The expected values fit a 16-pixel margin on each side: 300 leaves 268, and 20 gives 0 rather
  // than a negative width.
  EXPECT_EQ(fullscreenDetailsWidth(300), 268);
  EXPECT_EQ(fullscreenDetailsWidth(20), 0);

  // A command of a version closes the page first.
  auto* menu = card->findChild<QToolButton*>();
  for (QToolButton* button : card->findChildren<QToolButton*>()) {
    if (button->toolTip() == QStringLiteral("素材操作")) menu = button;
  }
  ASSERT_EQ(menu->toolTip(), QStringLiteral("素材操作"));
  ASSERT_NE(menu->menu(), nullptr);
  menu->menu()->actions().constLast()->trigger();  // "从素材库移除", which asks nothing unset
  EXPECT_TRUE(spinUntil([&] { return shownFullscreenImagePage(&view) == nullptr; }));
}

TEST_F(MaterialDetailTest, BytesThatAreNoPictureSayItAndEscapeClosesThePage) {
  // An image entry with no creation time, whose attachment bytes are plain text labelled as PNG.
  service_.playProjectMaterials(Json::array({Json{{"kind", "image"}, {"id", "img-2"}, {"name", "broken.png"}}}));
  service_.on("GET", "/api/v1/attachments/img-2").body("not a picture", "image/png");
  ProjectMaterialsView view(inputs(true));
  openDetailOf(view);
  QDialog* page = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (page = shownFullscreenImagePage(&view)) != nullptr; }));
  ASSERT_TRUE(spinUntil([&] { return shownChild<QLabel>(page, "fullscreenImageUnreadable") != nullptr; }));
  EXPECT_EQ(shownChild<QLabel>(page, "fullscreenImageUnreadable")->text(), QStringLiteral("无法显示这张图片"));
  // Escape closes the page just as a tap does.
  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_TRUE(spinUntil([&] { return shownFullscreenImagePage(&view) == nullptr; }));
}

}  // namespace
}  // namespace halvex::materials
