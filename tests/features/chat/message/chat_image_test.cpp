// Pictures in messages against the scripted service: a user's picture from its reduced preview
// and the full one fetched on opening, a reply's picture whole at once, the retry after a failed
// load, bytes that are no picture, a decompression bomb; and the image menu and preview over them.

#include "app/features/chat/message/chat_image.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/api/api_client.h"
#include "app/core/api/media_loads.h"
#include "app/core/async/detached.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/image_menu.h"
#include "app/features/attachments/image_preview.h"
#include "app/features/attachments/picture_decoding.h"
#include "app/features/attachments/sent_file_preview.h"
#include "app/core/api/local_failure.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"
#include "tests/support/scoped_environment.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;

// Encodes a SIZE image filled with COLOR as PNG bytes; the buffer writes straight into the
// returned array.
QByteArray png(QSize size, QColor color = Qt::red) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Bitwise CRC over the bytes, low bit first, starting from all ones and inverted at the end, as
// PNG chunks carry it; `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise,
// so the polynomial is XORed in only when a one bit shifts out, with no branch.
quint32 crc32(const QByteArray& data) {
  quint32 crc = 0xffffffffu;
  for (const char byte : data) {
    crc ^= static_cast<quint8>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A small PNG whose header claims WIDTH x HEIGHT pixels.
QByteArray claimedPng(quint32 width, quint32 height) {
  // Starts from a real 1 x 1 PNG so the signature and the other chunks stay valid; only the
  // header's width, height and checksum are overwritten, leaving a tiny file that announces a huge
  // size.
  QByteArray bytes = png(QSize(1, 1));
  // Writes VALUE big-endian, most significant byte first: 20000, that is 0x4E20, becomes the four
  // bytes 0, 0, 78, 32.
  const auto put = [&bytes](int at, quint32 value) {
    for (int index = 0; index < 4; ++index) bytes[at + index] = char((value >> (24 - 8 * index)) & 0xff);
  };
  // IHDR's data begins at 16, its CRC (over type and data) at 29.
  put(16, width);
  put(20, height);
  // The checksum covers the four type bytes at 12 plus the thirteen data bytes, 17 in all, and
  // must be recomputed after the patch, or a decoder would reject the chunk before it reads the
  // claimed size.
  put(29, crc32(bytes.mid(12, 17)));
  return bytes;
}

// Hands bytes to the service as a std::string of the same length; toStdString keeps embedded zero
// bytes, which PNG data contains.
std::string text(const QByteArray& bytes) { return bytes.toStdString(); }

// A press and release of BUTTON at POSITION (the widget's middle by default).
void click(QWidget* widget, Qt::MouseButton button, std::optional<QPoint> position = std::nullopt) {
  // Positions are widget-local; the global point is derived from it so handlers reading either one
  // see the same spot.
  const QPointF at = position ? QPointF(*position) : QPointF(widget->rect().center());
  const QPointF global = widget->mapToGlobal(at);
  // The press reports BUTTON as held and the release reports no buttons held, as a real release
  // does, so handlers that check buttons() on release see the end of a click.
  QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Sends only the key press; a QDialog rejects itself on an Escape press, so no release is needed.
void pressEscape(QWidget* widget) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

class ChatImageTest : public ::testing::Test {
 protected:
  // The client gets its token before any load starts; the window is shown so child widgets report
  // isVisible and get real geometry.
  ChatImageTest() {
    api.setToken(QStringLiteral("token"));
    window.resize(800, 600);
    window.show();
  }
  // Dialogs left open by a failed assertion are rejected so they do not outlive the test, and the
  // registered host calls are reset so a hook set by one test cannot reach the next.
  ~ChatImageTest() override {
    for (QDialog* dialog : window.findChildren<QDialog*>()) dialog->reject();
    ImageHostCalls::registered() = {};
  }

  // Image inputs as a message fills them for an attachment ID of the service.
  ChatImageInputs serviceImage(const QString& id, bool replyImage) {
    // Both loaders go through the same attachment ID; which one the ChatImage calls decides
    // whether the request carries preview=true, as the first test checks.
    ChatImageInputs inputs;
    inputs.name = QStringLiteral("photo.png");
    inputs.replyImage = replyImage;
    MediaLoads* loads = &MediaLoads::of(api);
    // The lambdas capture the MediaLoads pointer and the ID by value, so they stay usable after
    // this method returns for as long as the fixture's api lives.
    inputs.loadImage = [loads, id] { return loads->downloadAttachment(id); };
    inputs.loadPreview = [loads, id] { return loads->attachmentPreview(id); };
    return inputs;
  }

  ChatImage* shown(ChatImageInputs inputs) {
    // The window owns each new image, so tests delete one only where a loop needs a fresh image
    // per case.
    auto* image = new ChatImage(std::move(inputs), &window);
    image->move(10, 10);
    image->show();
    return image;
  }

  // Any phase but Loading ends a wait, so Shown, Failed and Unreadable all count as settled; each
  // test then asserts which one it got.
  static bool settled(ChatImage* image) { return image->phase() != ChatImage::Phase::Loading; }

  // Members are built in declaration order: the service exists before api reads its base URL, and
  // appData before the environment points LOCALAPPDATA at it. Destruction runs in reverse, so the
  // window and its images go before the api and the service they load through.
  testing::TestService service;
  ApiClient api{QUrl(QString::fromStdString(service.baseUrl()))};
  QTemporaryDir appData;
  testing::ScopedEnvironment localAppData{"LOCALAPPDATA", appData.path()};
  QWidget window;
};

TEST_F(ChatImageTest, AUsersPictureShowsItsPreview_OpeningLoadsTheFullOneUnderACoverThenShowsItWithClose) {
  const QByteArray preview = png(QSize(40, 30), Qt::blue);
  const QByteArray full = png(QSize(800, 600), Qt::green);
  // Routes match the path alone: the first request (the preview's) gets the reduced picture.
  service.on("GET", "/api/v1/attachments/u1").body(text(preview), "image/png").times(1);
  // Once the single-use route is spent, every later request falls to this one; its 300 ms delay
  // keeps the full load pending while the cover is checked and the second click is tried.
  service.on("GET", "/api/v1/attachments/u1").body(text(full), "image/png").delay(300ms);

  ChatImage* image = shown(serviceImage(QStringLiteral("u1"), false));
  ASSERT_TRUE(spinUntil([&] { return settled(image); }));
  ASSERT_EQ(image->phase(), ChatImage::Phase::Shown);
  EXPECT_TRUE(image->usesPreview());
  // Decoded 400 wide, drawn within 200 x 152.
  EXPECT_EQ(image->thumbnail().width(), ChatImage::kDecodeWidth);
  auto* picture = image->findChild<QWidget*>(QStringLiteral("chatImagePicture"));
  ASSERT_TRUE(picture);
  // A 40 x 30 picture keeps its 4:3 shape inside 200 x 152: width 200 gives height 200 * 30 / 40 =
  // 150, which fits, so the box is 200 x 150.
  EXPECT_EQ(picture->size(), QSize(200, 150));
  EXPECT_EQ(picture->toolTip(), QStringLiteral("查看大图"));
  // Only one request so far, and it asked for the preview; the full picture is fetched only when
  // the picture is opened.
  auto requests = service.requests("GET", "/api/v1/attachments/u1");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query("preview"), "true");

  click(picture, Qt::LeftButton);
  // The click starts the full load without waiting for it, so the test spins until the image
  // reports it is loading; the cover is a child of the picture, visible during that load.
  ASSERT_TRUE(spinUntil([&] { return image->isLoadingFullImage(); }));
  auto* cover = picture->findChild<QWidget*>(QStringLiteral("chatImageCover"));
  ASSERT_TRUE(cover);
  EXPECT_TRUE(cover->isVisible());
  // A second click while opening changes nothing.
  click(picture, Qt::LeftButton);
  // Had the second click started another load, the service would log three requests below rather
  // than two.
  ASSERT_TRUE(spinUntil([&] { return shownImagePreview(&window) != nullptr; }));
  EXPECT_FALSE(image->isLoadingFullImage());
  QDialog* dialog = shownImagePreview(&window);
  auto* close = dialog->findChild<QToolButton*>(QStringLiteral("imagePreviewClose"));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->toolTip(), QStringLiteral("关闭预览"));
  EXPECT_EQ(close->size(), QSize(44, 44));
  requests = service.requests("GET", "/api/v1/attachments/u1");
  ASSERT_EQ(requests.size(), 2u);
  // The second request carries no preview query, so it fetched the full picture.
  EXPECT_FALSE(requests[1].query("preview"));

  close->click();
  // Opening ends only once the dialog has closed, so it is awaited rather than checked at once.
  ASSERT_TRUE(spinUntil([&] { return !image->isOpening(); }));
  EXPECT_EQ(shownImagePreview(&window), nullptr);
}

// A reply's image takes no preview: its one request asks for the whole picture, and opening it
// needs no further request, as the count still at 1 after the dialog shows proves.
TEST_F(ChatImageTest, AReplysPictureLoadsWholeAtOnce_AndItsPreviewHasNoCloseButton) {
  service.on("GET", "/api/v1/attachments/r1").body(text(png(QSize(300, 200))), "image/png");
  ChatImage* image = shown(serviceImage(QStringLiteral("r1"), true));
  ASSERT_TRUE(spinUntil([&] { return settled(image); }));
  ASSERT_EQ(image->phase(), ChatImage::Phase::Shown);
  const auto requests = service.requests("GET", "/api/v1/attachments/r1");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].query("preview"));

  // startDetached lets the open run while the test goes on to find the dialog and dismiss it.
  startDetached(image->openImage());
  ASSERT_TRUE(spinUntil([&] { return shownImagePreview(&window) != nullptr; }));
  EXPECT_EQ(shownImagePreview(&window)->findChild<QToolButton*>(QStringLiteral("imagePreviewClose")), nullptr);
  // Esc closes it, as any dialog.
  pressEscape(shownImagePreview(&window));
  ASSERT_TRUE(spinUntil([&] { return !image->isOpening(); }));
  EXPECT_EQ(service.requests("GET", "/api/v1/attachments/r1").size(), 1u);
}

// The first request gets a 500 and uses up its route; the retry's request falls to the second
// route and gets a 50 x 50 picture.
TEST_F(ChatImageTest, AFailedLoadOffersARetryThatShowsThePicture) {
  service.on("GET", "/api/v1/attachments/f1").error(500, "BROKEN").times(1);
  service.on("GET", "/api/v1/attachments/f1").body(text(png(QSize(50, 50))), "image/png");
  ChatImage* image = shown(serviceImage(QStringLiteral("f1"), true));
  ASSERT_TRUE(spinUntil([&] { return settled(image); }));
  ASSERT_EQ(image->phase(), ChatImage::Phase::Failed);
  auto* retry = image->findChild<StyledButton*>(QStringLiteral("chatImageRetry"));
  ASSERT_TRUE(retry);
  // The retry label names the file it reloads.
  EXPECT_EQ(retry->text(), QStringLiteral("重新加载 photo.png"));
  EXPECT_EQ(retry->iconName(), QStringLiteral("refresh-cw"));
  retry->click();
  // The click resets the phase to Loading before returning, so this check needs no spin; the new
  // load then settles to Shown.
  EXPECT_EQ(image->phase(), ChatImage::Phase::Loading);
  ASSERT_TRUE(spinUntil([&] { return settled(image); }));
  EXPECT_EQ(image->phase(), ChatImage::Phase::Shown);
}

// Both inputs are bytes that reach the decoder rather than load errors, so the phase is
// Unreadable, not Failed; the bomb's header alone announces 20,000 x 20,000, that is 400,000,000
// pixels, and it ends the same way as the text.
TEST_F(ChatImageTest, BytesThatAreNoPicture_OrABombOfPixels_ShowTheNameThatDownloads) {
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  const std::vector<Case> cases{
      {"text, not a picture", QByteArray("<html>not a picture</html>")},
      {"a PNG that claims 20,000 x 20,000 pixels", claimedPng(20000, 20000)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    int downloads = 0;
    ChatImageInputs inputs;
    inputs.name = QStringLiteral("broken.png");
    inputs.replyImage = true;
    // The loader hands back the bytes directly, so no request reaches the service.
    inputs.loadImage = [bytes = test.bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
    // downloads counts calls to onDownload; the unreadable button's click must call it exactly
    // once.
    inputs.onDownload = [&downloads] { ++downloads; };
    ChatImage* image = shown(std::move(inputs));
    ASSERT_TRUE(spinUntil([&] { return settled(image); }));
    ASSERT_EQ(image->phase(), ChatImage::Phase::Unreadable);
    auto* button = image->findChild<StyledButton*>(QStringLiteral("chatImageUnreadable"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->iconName(), QStringLiteral("image-off"));
    button->click();
    EXPECT_EQ(downloads, 1);
    // Deleting the image removes it from the window before the next case builds its own.
    delete image;
  }
}

// With no loadPreview the image decodes what loadImage gives and usesPreview stays false; the
// service's empty request log shows nothing went over the network.
TEST_F(ChatImageTest, AJustSentPictureShowsItsOwnBytesWithoutAnyLoad) {
  ChatImageInputs inputs;
  inputs.name = QStringLiteral("sent.png");
  inputs.loadImage = [bytes = png(QSize(20, 20))]() -> QCoro::Task<QByteArray> { co_return bytes; };
  ChatImage* image = shown(std::move(inputs));
  ASSERT_TRUE(spinUntil([&] { return settled(image); }));
  EXPECT_EQ(image->phase(), ChatImage::Phase::Shown);
  EXPECT_FALSE(image->usesPreview());
  EXPECT_TRUE(service.requests().empty());
}

// Sources under ./, /mnt/data/, sandbox:/mnt/data/ or with no directory are accepted and give the
// bare file name, with the ID and extension in either letter case; an ID not of this form, a .gif,
// a query suffix or a ../ path gives nothing.
TEST(GeneratedImages, AnImageSourceOrLinkTargetNamesAGeneratedPictureByItsId) {
  const QString id = QStringLiteral("0f3c8a52-6d1e-4b7a-9c2f-81e5d4a3b6c7");
  struct Case {
    QString source;
    std::optional<QString> name;
  };
  const std::vector<Case> cases{
      {QStringLiteral("./image-") + id + ".png", QStringLiteral("image-") + id + ".png"},
      {QStringLiteral("/mnt/data/image-") + id.toUpper() + ".JPG", QStringLiteral("image-") + id.toUpper() + ".JPG"},
      {QStringLiteral("sandbox:/mnt/data/image-") + id + ".webp", QStringLiteral("image-") + id + ".webp"},
      {QStringLiteral("image-") + id + ".jpeg", QStringLiteral("image-") + id + ".jpeg"},
      {QStringLiteral("image-123.png"), std::nullopt},
      {QStringLiteral("image-") + id + ".gif", std::nullopt},
      {QStringLiteral("image-") + id + ".png?size=2", std::nullopt},
      {QStringLiteral("../image-") + id + ".png", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.source.toStdString());
    const auto source = generatedImageSource(test.source);
    // Accepted and rejected must agree first; the name is compared only when a source was found.
    ASSERT_EQ(source.has_value(), test.name.has_value());
    if (source) EXPECT_EQ(source->name, *test.name);
  }
}

// 1200 x 900 reduced to width 400 keeps 4:3, so 400 x 300; within 600 x 600 the width binds first,
// giving 600 x 450; a 30 x 20 picture already inside the bound is not enlarged; the PNG claiming
// 20,000 x 20,000 decodes to a null image.
TEST(PictureDecoding, DecodesReducedWithinItsBound) {
  const QByteArray large = png(QSize(1200, 900));
  EXPECT_EQ(media::decodePictureNow(large, 400).size(), QSize(400, 300));
  EXPECT_EQ(media::decodePictureWithinNow(large, QSize(600, 600)).size(), QSize(600, 450));
  EXPECT_EQ(media::decodePictureWithinNow(png(QSize(30, 20)), QSize(600, 600)).size(), QSize(30, 20));
  EXPECT_TRUE(media::decodePictureNow(claimedPng(20000, 20000), 400).isNull());
}

// The image menu and the preview over a picture in a window.
class ImageMenuTest : public ::testing::Test {
 protected:
  ImageMenuTest() {
    window.resize(800, 600);
    window.show();
    // copyImage is replaced by a hook that records each copy's width, height and pixel bytes
    // instead of handing them to the host, so Copy can be checked directly.
    ImageHostCalls::registered().copyImage = [this](int width, int height, QByteArray pixels) -> QCoro::Task<> {
      copies.push_back({width, height, pixels});
      co_return;
    };
  }
  // Resetting the registered calls matters here: the copy hook captures this and would dangle once
  // the fixture is gone.
  ~ImageMenuTest() override {
    for (QDialog* dialog : window.findChildren<QDialog*>()) dialog->reject();
    ImageHostCalls::registered() = {};
  }

  // BYTES is optional, so a menu can be built with no bytes at all; the menu goes under PARENT, or
  // under the window when none is given.
  ImageMenu* menuOver(std::optional<QByteArray> bytes, QWidget* parent = nullptr) {
    auto* child = new QWidget;
    child->setFixedSize(100, 80);
    auto* menu = new ImageMenu(QStringLiteral("a.png"), std::move(bytes), child, parent ? parent : &window);
    menu->show();
    return menu;
  }

  // Labels in the order the menu offers them, so tests compare both the set and its order.
  std::vector<QString> labels(const ImageMenu& menu) {
    std::vector<QString> shown;
    for (const ImageCommand command : menu.offeredCommands()) shown.push_back(imageCommandLabel(command));
    return shown;
  }

  QWidget window;
  std::vector<RgbaPicture> copies;
};

// The menu looks up workspace actions each time it lists commands: attaching them to the window
// after the menu exists brings the count from three to five, with Open in tab first.
TEST_F(ImageMenuTest, WithoutAWorkspaceOnlyCopySaveAndRevealAreOffered) {
  ImageMenu* menu = menuOver(png(QSize(2, 1)));
  EXPECT_EQ(labels(*menu), (std::vector<QString>{QStringLiteral("复制图像"), QStringLiteral("另存为"),
                                                 QStringLiteral("在资源管理器打开")}));
  ImageWorkspaceActions actions;
  actions.openInTab = [](DraftFile) -> QCoro::Task<> { co_return; };
  actions.addToComposer = [](DraftFile) -> QCoro::Task<> { co_return; };
  ImageWorkspaceActions::attach(&window, actions);
  EXPECT_EQ(labels(*menu).size(), 5u);
  EXPECT_EQ(labels(*menu).front(), QStringLiteral("在新标签页打开"));

  // A right click opens the popup with those rows; Esc dismisses it and nothing runs.
  click(menu, Qt::RightButton, QPoint(10, 10));
  ASSERT_TRUE(spinUntil([&] { return menu->openMenu() && menu->openMenu()->isVisible(); }));
  // The popup holds one action per offered command, five here.
  EXPECT_EQ(menu->openMenu()->actions().size(), 5);
  menu->openMenu()->close();
  EXPECT_TRUE(spinUntil([&] { return !menu->openMenu(); }));
  // Dismissing the popup ran no command, so the copy hook recorded nothing.
  EXPECT_TRUE(copies.empty());
}

TEST_F(ImageMenuTest, CopySendsStraightRgbaRows_ALoaderWinsOverTheShownBytes) {
  ImageMenu* menu = menuOver(png(QSize(2, 1), QColor(10, 20, 30)));
  runTask(menu->run(ImageCommand::Copy));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].width, 2);
  EXPECT_EQ(copies[0].height, 1);
  // A 2 x 1 picture gives eight bytes: two pixels of four bytes each, the fill color's red, green
  // and blue followed by full alpha, row after row with no padding.
  EXPECT_EQ(copies[0].pixels, QByteArray("\x0a\x14\x1e\xff\x0a\x14\x1e\xff", 8));

  // Once a loader is set, Copy decodes what it returns, a 3 x 2 picture, rather than the 2 x 1
  // bytes the menu was built with.
  menu->setLoader([]() -> QCoro::Task<QByteArray> { co_return png(QSize(3, 2)); });
  runTask(menu->run(ImageCommand::Copy));
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[1].width, 3);
  // 3 x 2 pixels at four bytes each is 24 bytes.
  EXPECT_EQ(copies[1].pixels.size(), 3 * 2 * 4);
}

// Copy and Reveal are given bytes that are no picture, and Add fails because addToComposer throws;
// each toast is the command's label followed by a request to try again.
TEST_F(ImageMenuTest, AFailedCommandSaysItsLabelAndTryAgain) {
  struct Case {
    ImageCommand command;
    std::optional<QByteArray> bytes;
    const char* toast;
  };
  const std::vector<Case> cases{
      {ImageCommand::Copy, QByteArray("no picture"), "复制图像失败，请重试"},
      {ImageCommand::Reveal, QByteArray("no picture"), "在资源管理器打开失败，请重试"},
      {ImageCommand::Add, png(QSize(2, 2)), "添加到聊天失败，请重试"},
  };
  ImageWorkspaceActions actions;
  // The throw before co_return makes the task fail when awaited; the menu turns that into a toast,
  // since runTask returns and the test goes on to read it.
  actions.addToComposer = [](DraftFile) -> QCoro::Task<> {
    throw std::runtime_error("composer full");
    co_return;
  };
  ImageWorkspaceActions::attach(&window, actions);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.toast);
    ImageMenu* menu = menuOver(test.bytes);
    runTask(menu->run(test.command));
    // The toast is read from the window after each run, so each case checks the message its own
    // command left.
    ToastNotice* toast = AppNotice::current(&window);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->message(), QString::fromUtf8(test.toast));
    // The menu is deleted so the next case's menu is built fresh.
    delete menu;
  }
}

// LOCALAPPDATA points to a fresh directory for this test, so the file Reveal caches can be found
// there: the revealed path must lie inside it, end in .png and exist on disk afterwards.
TEST_F(ImageMenuTest, RevealSelectsTheCachedFileOfTheBytes) {
  QTemporaryDir appData;
  testing::ScopedEnvironment localAppData{"LOCALAPPDATA", appData.path()};
  std::vector<QString> revealed;
  ImageHostCalls::registered().revealImage = [&revealed](QString path) -> QCoro::Task<> {
    revealed.push_back(path);
    co_return;
  };
  ImageMenu* menu = menuOver(png(QSize(4, 4)));
  runTask(menu->run(ImageCommand::Reveal));
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_TRUE(revealed[0].startsWith(QDir(appData.path()).absolutePath())) << revealed[0].toStdString();
  EXPECT_TRUE(revealed[0].endsWith(QStringLiteral(".png")));
  EXPECT_TRUE(QFileInfo::exists(revealed[0]));
}

// The widths sit just below and at 600 to pin the breakpoint: 599 gives a margin of 12 on every
// side, 600 gives 24.
TEST_F(ImageMenuTest, ThePreviewsMarginFollowsTheWindowWidth_AndItsZoomStaysWithinItsLimits) {
  for (const int width : {599, 600}) {
    SCOPED_TRACE(width);
    window.resize(width, 500);
    startDetached(showImagePreview(&window, png(QSize(400, 400)), QStringLiteral("a.png")));
    ASSERT_TRUE(spinUntil([&] { return shownImagePreview(&window) != nullptr; }));
    QDialog* dialog = shownImagePreview(&window);
    const int margin = width >= 600 ? 24 : 12;
    EXPECT_EQ(dialog->layout()->contentsMargins(), QMargins(margin, margin, margin, margin));
    auto* view = dialog->findChild<ImagePanView*>(QStringLiteral("imagePreviewPicture"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->accessibleName(), QStringLiteral("a.png"));
    // Twenty steps of 1.5 multiply by about 3,300 and twenty of 0.5 divide by about a million, far
    // past either limit, so the zoom must come to rest exactly on each limit.
    for (int step = 0; step < 20; ++step) view->zoomBy(1.5, view->rect().center());
    EXPECT_DOUBLE_EQ(view->zoom(), ImagePanView::kMaximumZoom);
    for (int step = 0; step < 20; ++step) view->zoomBy(0.5, view->rect().center());
    EXPECT_DOUBLE_EQ(view->zoom(), ImagePanView::kMinimumZoom);
    // The loop waits for the dialog to be gone so the next width finds its own preview, not this
    // one.
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return shownImagePreview(&window) == nullptr; }));
  }
}

// Copy runs inside the preview and leaves it open; Tab closes the preview before calling
// openInTab, which records the file name only if no preview is shown by then.
TEST_F(ImageMenuTest, AWorkspaceCommandInThePreviewClosesItFirst_CopyLeavesItOpen) {
  std::vector<QString> opened;
  ImageWorkspaceActions actions;
  actions.openInTab = [&opened, this](DraftFile file) -> QCoro::Task<> {
    // The preview is gone by the time the tab opens.
    opened.push_back(shownImagePreview(&window) ? QStringLiteral("still open") : file.name);
    co_return;
  };
  // The actions hang on a page inside the window, as the workspace's do.
  auto* page = new QWidget(&window);
  page->show();
  ImageWorkspaceActions::attach(page, actions);
  // The preview is opened from the page and offers Tab first, so it finds the actions attached
  // there; it is still looked up through the window.
  startDetached(showImagePreview(page, png(QSize(40, 40)), QStringLiteral("b.png")));
  ASSERT_TRUE(spinUntil([&] { return shownImagePreview(&window) != nullptr; }));
  auto* menu = shownImagePreview(&window)->findChild<ImageMenu*>(QStringLiteral("imagePreviewMenu"));
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->offeredCommands().front(), ImageCommand::Tab);
  runTask(menu->run(ImageCommand::Copy));
  EXPECT_EQ(copies.size(), 1u);
  ASSERT_NE(shownImagePreview(&window), nullptr);
  // Tab is started detached and awaited through opened, since it closes the dialog that holds the
  // menu running it.
  startDetached(menu->run(ImageCommand::Tab));
  ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("b.png")});
}


// Text is shown for a .CSV in any letter case, for text/plain under an unknown extension and for a
// name with no extension; a PNG media type, an empty file, one byte over the limit and bytes that
// are not UTF-8 are refused with a LocalFailure, whose message is compared as the shown text.
TEST(SentFilePreview, ShowsTextFilesAndSaysWhyOthersAreNotShown) {
  struct Case {
    const char* name;
    std::optional<QString> mediaType;
    QByteArray bytes;
    const char* shown;  // the text, or the refusal
  };
  // exactly holds the limit in ASCII bytes; with one "b" appended it is one byte over. The UTF-16
  // case passes a length of 4, since a plain literal would end at its first zero byte.
  const QByteArray exactly(kSentFilePreviewLimit, 'a');
  const std::vector<Case> cases{
      {"report.CSV", std::nullopt, "a,b\n1,2\n", "a,b\n1,2\n"},
      {"photo.png", QStringLiteral("image/png"), "\x89PNG", "此格式暂不支持预览"},
      {"notes.weird", QStringLiteral("text/plain"), "纯文本", "纯文本"},
      {"readme", std::nullopt, "hello", "hello"},
      {"empty.txt", std::nullopt, "", "文件为空"},
      {"big.txt", std::nullopt, exactly + "b", "文件超过 1 MiB，可另存为后查看"},
      {"legacy.txt", std::nullopt, "\xc4\xe3\xba\xc3", "无法以 UTF-8 文本预览"},
      {"utf16.txt", std::nullopt, QByteArray("h\0i\0", 4), "无法以 UTF-8 文本预览"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    QString shown;
    try {
      shown = sentFileText(QString::fromUtf8(test.name), test.mediaType, test.bytes);
    } catch (const LocalFailure& refusal) {
      shown = refusal.message();
    }
    EXPECT_EQ(shown, QString::fromUtf8(test.shown));
  }
  // A file of exactly the limit is still shown in full; its bytes are ASCII, so its length in
  // characters equals the limit.
  EXPECT_EQ(sentFileText(QStringLiteral("full.txt"), std::nullopt, exactly).size(), kSentFilePreviewLimit);
}

// The loader throws on its first call, so the preview offers a retry; the second call returns the
// text, which replaces the retry with the code view and a Save as button.
TEST(SentFilePreview, AFailedLoadOffersARetry_ThenShowsTheText) {
  int loads = 0;
  SentFilePreview preview(QStringLiteral("main.py"), std::nullopt, [&loads]() -> QCoro::Task<QByteArray> {
    if (++loads == 1) throw std::runtime_error("offline");
    co_return QByteArray("print('hi')\n");
  });
  preview.resize(500, 400);
  preview.show();
  // The retry button exists only after the failed load, so its appearance is the signal to go on.
  ASSERT_TRUE(spinUntil([&] { return preview.findChild<StyledButton*>(QStringLiteral("sentFileRetry")) != nullptr; }));
  auto* retry = preview.findChild<StyledButton*>(QStringLiteral("sentFileRetry"));
  EXPECT_EQ(retry->text(), QStringLiteral("读取附件失败，点击重试"));
  retry->click();
  ASSERT_TRUE(spinUntil([&] { return preview.findChild<QWidget*>(QStringLiteral("sentFileCode")) != nullptr; }));
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(preview.findChild<QWidget*>(QStringLiteral("sentFileSave"))->toolTip(), QStringLiteral("另存为"));
}

}  // namespace
}  // namespace halvex
