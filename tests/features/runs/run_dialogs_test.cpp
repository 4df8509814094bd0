/*
 * Exercises the run dialogs headless. A full-access offer on the consent dialog opens a child
 * FullAccessDialog whose allow button stays disabled until its risk box is checked. Without the
 * offer, accepting answers once. Budget text is accepted only as a plain number above the current
 * budget.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/features/runs/run_dialogs.h"

namespace halvex::runs {
namespace {

TEST(RunDialogs, CancellingFullAccessKeepsTheConsentOpen_ConfirmingAnswersFull) {
  DesktopConsentDialog dialog(QStringLiteral("创建文件"), QStringLiteral("a.txt"), QStringLiteral("允许这一次"), true,
                              std::nullopt, nullptr);
  dialog.open();
  dialog.fullAccessButton()->click();
  // The confirmation is found as a child of the consent dialog. Its allow button starts disabled,
  // and rejecting it leaves the consent open with no answer.
  auto* confirm = dialog.findChild<FullAccessDialog*>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_FALSE(confirm->allowButton()->isEnabled());
  confirm->reject();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.answer().has_value());

  dialog.fullAccessButton()->click();
  FullAccessDialog* second = nullptr;
  // The rejected confirmation may remain as a child. The second one is chosen by being the visible
  // child.
  for (auto* child : dialog.findChildren<FullAccessDialog*>()) {
    if (child->isVisible()) second = child;
  }
  ASSERT_NE(second, nullptr);
  second->riskBox()->setChecked(true);
  second->allowButton()->click();
  EXPECT_EQ(dialog.answer(), DesktopPermission::full);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(RunDialogs, ConsentWithoutTheOfferHasNoFullAccessButton) {
  DesktopConsentDialog dialog(QStringLiteral("核对中断的操作"), QStringLiteral("…"), QStringLiteral("已核对并完成"), false,
                              std::nullopt, nullptr);
  EXPECT_EQ(dialog.fullAccessButton(), nullptr);
  dialog.acceptButton()->click();
  EXPECT_EQ(dialog.answer(), DesktopPermission::once);
}

TEST(RunDialogs, BudgetMustBeANumberAboveTheCurrentOne) {
  struct Case {
    const char* typed;
    std::optional<std::string> accepted;  // as it goes on the wire
  };
  // Against a current budget of 100: "100" is rejected because it is not above 100, and "100.5" is
  // accepted. The exponent form "1e3" is rejected. The 13-digit number is rejected while the
  // 12-digit one is accepted. Five decimals are rejected. Surrounding whitespace is trimmed.
  const std::vector<Case> cases{{"200", "200"},          {"100", std::nullopt},      {"100.5", "100.5"},
                                {"1e3", std::nullopt},   {"1234567890123", std::nullopt},
                                {"150.12345", std::nullopt}, {"", std::nullopt},     {"999999999999", "999999999999"},
                                {" 250 ", "250"},        {"\t100.5\n", "100.5"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.typed);
    const auto value = TaskBudgetDialog::acceptedBudget(QString::fromUtf8(test.typed), Json(100));
    // dump() gives the accepted value in its wire form, so the expected value is checked as text.
    EXPECT_EQ(value ? std::optional(value->dump()) : std::nullopt, test.accepted);
  }
  // Continue starts disabled and is enabled once the field holds 300, which is above the current
  // 100.
  TaskBudgetDialog dialog(Json(100), Json(100), nullptr);
  EXPECT_FALSE(dialog.continueButton()->isEnabled());
  dialog.field()->setText(QStringLiteral("300"));
  EXPECT_TRUE(dialog.continueButton()->isEnabled());
}

}  // namespace
}  // namespace halvex::runs
