// The model logo: which values are logos, the dark-ink analysis on pixels, its process-wide
// cache, and what the widget draws in light and dark themes.

#include <gtest/gtest.h>

#include <stdexcept>

#include <qcoro/qcorotimer.h>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/model_logo.h"
#include "app/root/client_theme.h"
#include "tests/features/composer/model_picker/model_picker_catalog.h"
#include "tests/service/test_service.h"
#include "tests/support/coro_test.h"

namespace halvex::testing {
namespace {

// An image filled with BACKGROUND and a 4 × 4 block of GLYPH in the middle.
QImage glyphOn(QColor background, QColor glyph, int size = 8) {
  // Straight, non-premultiplied ARGB32, so setPixelColor stores each channel exactly as given.
  // With the default size of 8, the glyph covers pixels 2 to 5 on both axes, which is 16 of the 64
  // pixels.
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(background);
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) image.setPixelColor(x, y, glyph);
  return image;
}

// The cases pin down the rule needsLightInk must keep. Pixels with alpha below 32 count as
// transparent, pixels with alpha 128 or more count as opaque, and pixels in between are ignored.
// The result is true only when there is both transparency and opaque glyph. That glyph must also
// be dark and near-grey: (120,120,130) passes with a 10-apart spread, while channels 25 apart,
// blue, and light grey 160 all fail.
TEST(ModelLogoAnalysis, DarkGreyGlyphOnTransparencyNeedsLightInk) {
  const QColor clear(0, 0, 0, 0);
  struct Case {
    const char* what;
    QImage image;
    bool expected;
  };
  // One red pixel at alpha 100 sits in the ignored middle band, so the image must still read as a
  // dark glyph.
  QImage halfTransparentEdges = glyphOn(clear, QColor(10, 10, 10));
  halfTransparentEdges.setPixelColor(1, 1, QColor(255, 0, 0, 100));  // ignored: alpha 32..127
  const std::vector<Case> cases = {
      {"black glyph on transparency", glyphOn(clear, Qt::black), true},
      {"grey (120,120,130) qualifies", glyphOn(clear, QColor(120, 120, 130)), true},
      {"blue (0,0,200) is colour", glyphOn(clear, QColor(0, 0, 200)), false},
      {"light grey (160,160,160)", glyphOn(clear, QColor(160, 160, 160)), false},
      {"channels 25 apart", glyphOn(clear, QColor(100, 100, 125)), false},
      {"opaque dark square", glyphOn(QColor(20, 20, 20), QColor(20, 20, 20)), false},
      {"glyph only at alpha 100", glyphOn(clear, QColor(0, 0, 0, 100)), false},
      {"alpha 31 counts as transparent", glyphOn(QColor(255, 255, 255, 31), Qt::black), true},
      {"alpha 128 counts as opaque", glyphOn(clear, QColor(255, 255, 255, 128)), false},
      {"half-transparent colour is ignored", halfTransparentEdges, true},
      {"fully transparent", glyphOn(clear, clear), false},
      {"null image", QImage(), false},
      {"premultiplied input", glyphOn(clear, QColor(30, 30, 30, 200)).convertToFormat(QImage::Format_ARGB32_Premultiplied), true},
  };
  // The case name is streamed into the failure message, so a failing row names itself.
  for (const auto& each : cases) EXPECT_EQ(needsLightInk(each.image), each.expected) << each.what;
}

// An antialiased ring in premultiplied form is inked and compared against the straight-alpha copy
// of the same picture. Premultiplied channels scale with alpha and would hide whether the ink
// colour itself survived.
TEST(ModelLogoAnalysis, LightInkKeepsAlphaAndTakesTheInkEverywhere) {
  const QImage glyph = darkGlyph(16).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage inked = inkedLogo(glyph, QColor(227, 226, 230));
  const QImage straight = glyph.convertToFormat(QImage::Format_ARGB32);
  int partlyTransparent = 0;
  for (int y = 0; y < inked.height(); ++y) {
    for (int x = 0; x < inked.width(); ++x) {
      const QRgb pixel = inked.pixel(x, y);
      const int alpha = qAlpha(straight.pixel(x, y));
      // Inking must keep the original alpha of every pixel exactly.
      ASSERT_EQ(qAlpha(pixel), alpha);
      // A fully transparent pixel carries no colour to check.
      if (alpha == 0) continue;
      partlyTransparent += alpha < 255;
      // Colour is compared with alpha stripped, so every visible pixel, edges included, must carry
      // the exact ink colour.
      EXPECT_EQ(qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)), qRgb(227, 226, 230)) << x << "," << y;
    }
  }
  EXPECT_GT(partlyTransparent, 0);  // the edges are what a careless blend gets wrong
}

// The cases show that only a bare path under /api/v1/model-logos/ counts. The same path on a full
// URL of another host is rejected, and so are a number and null Json.
TEST(ModelLogoValues, OnlyModelLogoPathsAreAvailable) {
  EXPECT_TRUE(ModelLogo::available("/api/v1/model-logos/a.png"));
  EXPECT_FALSE(ModelLogo::available("/images/x.png"));
  EXPECT_FALSE(ModelLogo::available("https://cdn.example.com/api/v1/model-logos/a.png"));
  EXPECT_FALSE(ModelLogo::available(Json(12)));
  EXPECT_FALSE(ModelLogo::available(Json()));

  // The expected URL keeps the scheme, host and port of base but not its /base/ path. A base
  // without an authority, or a path that is not a logo, gives an empty QUrl.
  const QUrl base(QStringLiteral("http://127.0.0.1:9000/base/"));
  EXPECT_EQ(ModelLogo::resolvedUrl("/api/v1/model-logos/a.png", base),
            QUrl(QStringLiteral("http://127.0.0.1:9000/api/v1/model-logos/a.png")));
  EXPECT_TRUE(ModelLogo::resolvedUrl("/api/v1/model-logos/a.png", QUrl(QStringLiteral("no-authority"))).isEmpty());
  EXPECT_TRUE(ModelLogo::resolvedUrl("/images/x.png", base).isEmpty());
}

class DarkMarksTest : public ::testing::Test {
 protected:
  QUrl url(int index) const { return QUrl(QStringLiteral("http://service/api/v1/model-logos/%1.png").arg(index)); }

  // Counts loader calls per URL string; the cache tests assert on these counts.
  std::map<QString, int> loads;
  bool failNext = false;
  // The loader counts each call and then waits 5 ms on a single-shot timer, so a second request
  // can start while the first is still pending. It then throws if failNext was set, or returns a
  // black glyph on transparency, which analyses as needing light ink.
  DarkMarks marks{[this](QUrl url) -> QCoro::Task<QImage> {
    ++loads[url.toString()];
    // failNext is read before the wait, so a test can change it after starting a request without
    // changing that request's outcome.
    const bool fail = failNext;
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(5);
    co_await wait;
    if (fail) throw std::runtime_error("no picture");
    QImage image = glyphOn(QColor(0, 0, 0, 0), Qt::black);
    co_return image;
  }};
};

// Two requests for the same URL start before either one finishes, and a third comes after both. A
// single load for all three shows the pending analysis is shared and its result cached.
TEST_F(DarkMarksTest, ConcurrentLogosShareOneAnalysis) {
  auto first = marks.needsLightInk(url(1));
  auto second = marks.needsLightInk(url(1));
  EXPECT_TRUE(runTask(std::move(first)));
  EXPECT_TRUE(runTask(std::move(second)));
  EXPECT_TRUE(runTask(marks.needsLightInk(url(1))));
  EXPECT_EQ(loads[url(1).toString()], 1);
}

// With 129 distinct logos one entry must go, and it is url(1), the oldest. Asking for it again
// therefore loads it a second time.
TEST_F(DarkMarksTest, The129thLogoEvictsTheFirst) {
  for (int index = 1; index <= 129; ++index) runTask(marks.needsLightInk(url(index)));
  EXPECT_EQ(marks.size(), DarkMarks::kCapacity);
  EXPECT_FALSE(marks.contains(url(1)));
  EXPECT_TRUE(marks.contains(url(2)));
  EXPECT_TRUE(marks.contains(url(129)));
  runTask(marks.needsLightInk(url(1)));
  EXPECT_EQ(loads[url(1).toString()], 2);
}

// A thrown load yields false and stores nothing, so the next request for url(7) loads again; two
// loads are counted.
TEST_F(DarkMarksTest, FailedLoadLeavesNoEntry_SoALaterLogoRetries) {
  failNext = true;
  EXPECT_FALSE(runTask(marks.needsLightInk(url(7))));
  EXPECT_FALSE(marks.contains(url(7)));
  failNext = false;
  EXPECT_TRUE(runTask(marks.needsLightInk(url(7))));
  EXPECT_EQ(loads[url(7).toString()], 2);
}

class ModelLogoWidgetTest : public ::testing::Test {
 protected:
  ModelLogoWidgetTest() {
    // dark.png serves a dark glyph, colour.png an opaque red mark, and broken.png bytes that
    // decode to no image. missing.png has no route at all.
    service.on("GET", "/api/v1/model-logos/dark.png").body(pngBytes(darkGlyph()), "image/png");
    service.on("GET", "/api/v1/model-logos/colour.png").body(pngBytes(colouredMark(Qt::red)), "image/png");
    service.on("GET", "/api/v1/model-logos/broken.png").body("not a picture", "image/png");
  }
  // A logo inside a host that carries the theme.
  ModelLogo* logoIn(bool dark, const char* path) {
    // Replacing host deletes the previous host and every logo made as its child, so a pointer
    // returned by an earlier call goes stale.
    host = std::make_unique<QWidget>();
    AppTheme::install(host.get(), clientTheme(Preferences{}, dark));
    return new ModelLogo(Json(path), base, host.get());
  }

  TestService service;
  QUrl base{QString::fromStdString(service.baseUrl())};
  std::unique_ptr<QWidget> host;
};

TEST_F(ModelLogoWidgetTest, DarkGlyphTakesLightInkOnlyInTheDarkTheme) {
  ModelLogo* logo = logoIn(true, "/api/v1/model-logos/dark.png");
  ASSERT_TRUE(spinUntil([&] { return logo->drawsLightInk(); }));
  EXPECT_FALSE(logo->showsFallback());

  ModelLogo* light = logoIn(false, "/api/v1/model-logos/dark.png");
  ASSERT_TRUE(spinUntil([&] { return !light->showsFallback(); }));
  // Waits a fixed 50 ms so a late analysis would have time to switch the ink on before the check.
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(light->drawsLightInk());

  ModelLogo* colour = logoIn(true, "/api/v1/model-logos/colour.png");
  ASSERT_TRUE(spinUntil([&] { return !colour->showsFallback(); }));
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(colour->drawsLightInk());
}

TEST_F(ModelLogoWidgetTest, NoUsableLogo_ShowsTheFallback) {
  // Three ways to get no logo: a path that is not a logo, bytes that are not a picture, and a
  // route the service does not serve.
  for (const char* path : {"/images/x.png", "/api/v1/model-logos/broken.png", "/api/v1/model-logos/missing.png"}) {
    ModelLogo* logo = logoIn(true, path);
    spinUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_TRUE(logo->showsFallback()) << path;
    EXPECT_FALSE(logo->drawsLightInk()) << path;
  }
  // The unavailable path is never requested.
  EXPECT_TRUE(service.requests("GET", "/images/x.png").empty());
}

}  // namespace
}  // namespace halvex::testing
