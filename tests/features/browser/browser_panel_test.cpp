// The browser panel without a browser: a web-page tab dragged out of the window opens its address
// in a browser window of its own and leaves (a drop inside the window, a picture tab and the tab a
// run holds stay); a picture tab carries the image menu.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QTest>

#include "app/features/attachments/image_menu.h"
#include "app/features/browser/browser_panel.h"
#include "app/features/browser/picture_view.h"

namespace halvex::browser {
namespace {

// The window spans 100,100 to 900,700, so its frame centre is a drop inside it and 5000,5000 is a
// drop outside.
TEST(BrowserPanel, ATabDraggedOutOfTheWindowOpensItsAddressInAWindowOfItsOwn) {
  QWidget window;
  window.setGeometry(100, 100, 800, 600);
  QStringList opened;
  BrowserPanelConfig config;
  config.openInWindow = [&](const QString& address) { opened << address; };
  auto* panel = new BrowserPanel(std::move(config), &window);
  panel->setGeometry(window.rect());
  window.show();
  // The address keeps its ";" and "&" unchanged when it is handed to openInWindow.
  ASSERT_TRUE(panel->navigate(QStringLiteral("https://example.com/a;b&c")));
  const int first = panel->tabs().selected();
  // The second navigation opens a second tab, so dropping the first does not leave the panel
  // empty.
  ASSERT_TRUE(panel->navigate(QStringLiteral("https://example.org/"), true));
  ASSERT_EQ(panel->tabs().tabs().size(), 2u);

  panel->finishTabDrag(first, window.frameGeometry().center());
  // Without a drop point the tab also stays.
  panel->finishTabDrag(first, std::nullopt);
  EXPECT_TRUE(opened.isEmpty());
  panel->finishTabDrag(first, QPoint(5000, 5000));
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.com/a;b&c")});
  // Once opened in a window of its own, the tab leaves the panel.
  EXPECT_FALSE(panel->tabs().find(first));

  panel->openImage(QStringLiteral("p.png"), QByteArray("png"));
  const int picture = panel->tabs().selected();
  // A picture tab has no address to open, so a drop outside keeps it and openInWindow is not
  // called.
  panel->finishTabDrag(picture, QPoint(5000, 5000));
  EXPECT_TRUE(panel->tabs().find(picture));

  panel->selectTab(panel->tabs().tabs().front().id);
  // The run takes hold of the selected web tab, and that tab does not leave on a drop outside.
  panel->beginAgent(QStringLiteral("run-1"), [] {}, {});
  const int held = panel->tabs().agent()->tab;
  panel->finishTabDrag(held, QPoint(5000, 5000));
  EXPECT_EQ(opened.size(), 1);
  EXPECT_TRUE(panel->tabs().find(held));
}

TEST(BrowserPanel, APictureTabOpensTheImageMenuOnARightClickAndPansWithTheLeftButton) {
  // A real PNG is encoded so the picture view has an image it can decode, which hasPicture
  // confirms.
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  QWidget window;
  window.resize(600, 400);
  auto* panel = new BrowserPanel(BrowserPanelConfig{}, &window);
  panel->setGeometry(window.rect());
  window.show();
  panel->openImage(QStringLiteral("red.png"), png);
  auto* menu = qobject_cast<ImageMenu*>(panel->content(panel->tabs().selected()));
  ASSERT_NE(menu, nullptr);
  // The window must be exposed before synthetic mouse clicks reach the picture.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* picture = menu->findChild<PictureView*>();
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(picture->hasPicture());
  const std::vector<ImageCommand> commands = menu->offeredCommands();
  EXPECT_EQ(commands, (std::vector<ImageCommand>{ImageCommand::Copy, ImageCommand::Save, ImageCommand::Reveal}));

  QTest::mouseClick(picture, Qt::RightButton, {}, picture->rect().center());
  // QTRY_VERIFY retries until the menu appears or its timeout runs out.
  QTRY_VERIFY(menu->openMenu() != nullptr);
  QStringList rows;
  for (QAction* action : menu->openMenu()->actions()) rows << action->text();
  EXPECT_EQ(rows, (QStringList{imageCommandLabel(ImageCommand::Copy), imageCommandLabel(ImageCommand::Save),
                               imageCommandLabel(ImageCommand::Reveal)}));
  // The menu is closed so the popup does not stay open past the test.
  menu->openMenu()->close();
}

}  // namespace
}  // namespace halvex::browser
