// The library's desktop view on the offscreen platform against the scripted service: the grid's
// columns, the empty texts, the checklist's use button and the project created in its dialog.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/features/materials/project_materials_view.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/signed_in_api.h"

namespace halvex::materials {
namespace {

using halvex::testing::spinUntil;
using halvex::testing::TestService;

TEST(ProjectMaterialsView, TheGridTakesAColumnPer202Pixels) {
  EXPECT_EQ(ProjectMaterialsView::gridColumns(392), 2);
  EXPECT_EQ(ProjectMaterialsView::gridColumns(391), 1);
  EXPECT_EQ(ProjectMaterialsView::gridColumns(0), 1);
}

class ProjectMaterialsViewTest : public ::testing::Test {
 protected:
  void SetUp() override { halvex::testing::signInApi(service_, api_); }
  MaterialsInputs inputs(bool page) {
    MaterialsInputs made;
    made.api = &api_;
    made.accountId = QStringLiteral("acct-1");
    if (page) made.useFiles = [](std::vector<DraftFile>, bool) -> QCoro::Task<> { co_return; };
    return made;
  }
  QLabel* visibleLabel(QWidget& view, const QString& text) {
    for (QLabel* label : view.findChildren<QLabel*>()) {
      if (label->text() == text && label->isVisibleTo(&view)) return label;
    }
    return nullptr;
  }
  TestService service_;
  ApiClient api_{QUrl(QString::fromStdString(service_.baseUrl()))};
};

TEST_F(ProjectMaterialsViewTest, EmptyTextsTellNoMaterialsFromMaterialsTheFiltersHide) {
  service_.playProjectMaterials();
  ProjectMaterialsView empty(inputs(true));
  empty.resize(800, 600);
  ASSERT_TRUE(spinUntil([&] { return !empty.library().isBusy(); }));
  EXPECT_NE(visibleLabel(empty, QStringLiteral("还没有素材，可加入文件或完成一次生成")), nullptr);

  service_.playProjectMaterials(Json::array({Json{{"kind", "file"}, {"id", "m"}, {"name", "a.txt"}, {"size", 1}}}));
  ProjectMaterialsView filtered(inputs(true));
  ASSERT_TRUE(spinUntil([&] { return !filtered.library().isBusy() && !filtered.library().entries().empty(); }));
  filtered.library().setTypeFilter(QStringLiteral("image"));
  EXPECT_NE(visibleLabel(filtered, QStringLiteral("没有符合条件的素材")), nullptr);
}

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
  ASSERT_TRUE(spinUntil([&] { return useButton()->text() == QStringLiteral("引用到本次任务（1）"); }));
  EXPECT_TRUE(useButton()->isEnabled());
}

}  // namespace
}  // namespace halvex::materials
