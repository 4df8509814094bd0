// The browser panel's tab drag without a browser: a web-page tab dragged out of the window opens
// its address in a browser window of its own and leaves; a drop inside the window, a picture tab
// and the tab a run holds stay.

#include <gtest/gtest.h>

#include <QTest>

#include "app/features/browser/browser_panel.h"

namespace halvex::browser {
namespace {

TEST(BrowserPanel, ATabDraggedOutOfTheWindowOpensItsAddressInAWindowOfItsOwn) {
  QWidget window;
  window.setGeometry(100, 100, 800, 600);
  QStringList opened;
  BrowserPanelConfig config;
  config.openInWindow = [&](const QString& address) { opened << address; };
  auto* panel = new BrowserPanel(std::move(config), &window);
  panel->setGeometry(window.rect());
  window.show();
  ASSERT_TRUE(panel->navigate(QStringLiteral("https://example.com/a;b&c")));
  const int first = panel->tabs().selected();
  ASSERT_TRUE(panel->navigate(QStringLiteral("https://example.org/"), true));
  ASSERT_EQ(panel->tabs().tabs().size(), 2u);

  panel->finishTabDrag(first, window.frameGeometry().center());
  panel->finishTabDrag(first, std::nullopt);
  EXPECT_TRUE(opened.isEmpty());
  panel->finishTabDrag(first, QPoint(5000, 5000));
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.com/a;b&c")});
  EXPECT_FALSE(panel->tabs().find(first));

  panel->openImage(QStringLiteral("p.png"), QByteArray("png"));
  const int picture = panel->tabs().selected();
  panel->finishTabDrag(picture, QPoint(5000, 5000));
  EXPECT_TRUE(panel->tabs().find(picture));

  panel->selectTab(panel->tabs().tabs().front().id);
  panel->beginAgent(QStringLiteral("run-1"), [] {}, {});
  const int held = panel->tabs().agent()->tab;
  panel->finishTabDrag(held, QPoint(5000, 5000));
  EXPECT_EQ(opened.size(), 1);
  EXPECT_TRUE(panel->tabs().find(held));
}

}  // namespace
}  // namespace halvex::browser
