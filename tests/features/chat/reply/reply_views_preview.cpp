// Shows the reply's interactive parts for the screenshot check under Xvfb (not a test):
// reply_views_preview [light|dark] — the reply page beside its native fallback, a selection
// across blocks with its floating actions, a table with its toolbar, a chart sorted and unsorted.

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/color_scheme.h"
#include "app/features/chat/markdown/markdown_blocks.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/chat/reply/inline_reply_web_text.h"
#include "app/features/chat/reply/interactive_chart.h"
#include "app/features/chat/reply/reply_preview_html.h"
#include "app/features/chat/reply/reply_selection.h"
#include "app/features/chat/reply/reply_browser.h"
#include "app/features/chat/reply/reply_table.h"

using namespace halvex;

// Builds one window in the light or dark theme. The left column holds the page over its fallback,
// the same lead native, and a reply body with selection and a table. The right column holds two
// charts. 1.5 s after showing, it drags a selection across text blocks and shows the table
// toolbar, then runs until closed.
int main(int argc, char** argv) {
  // Qt WebEngine needs shared OpenGL contexts, and the attribute must be set before QApplication
  // exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  // Set before any page is made, so that the reply browser can be found.
  setReplyBrowserLibraryPath(QStringLiteral(HALVEX_REPLY_BROWSER_LIBRARY));
  // No argument, or any argument other than dark, gives the light theme.
  const bool dark = argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("dark");
  QWidget window;
  AppTheme theme;
  theme.colorScheme = ColorScheme::fromSeed(0xFF202020, dark ? Brightness::Dark : Brightness::Light);
  AppTheme::install(&window, theme);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, theme.colorScheme.surface());
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  // The dark colour matches the #eee the page writes for a dark look, so native and page text look
  // alike.
  const QColor text = dark ? QColor(0xee, 0xee, 0xee) : QColor(0x1a, 0x1a, 0x1a);
  QFont font = application.font();
  font.setPixelSize(15);
  // Every native view gets the same 15-pixel font and text colour.
  const auto native = [&](QWidget* parent) {
    auto* view = new ReplyMarkdownView(parent);
    view->setChatFont(font, text);
    return view;
  };

  auto* outer = new QHBoxLayout(&window);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  outer->addLayout(left, 1);
  outer->addLayout(right, 1);

  // The page and, below it, the same lead natively.
  const QString lead = QStringLiteral("这是回复开头的一段说明文字，会在内嵌的回复页面中显示，**粗体**和*斜体*都照常。\n\n"
                                      "第二段：页面与原生渲染应当看起来一样，包括 & 和 \"引号\"。");
  ReplyPageLook look;
  look.dark = dark;
  // The page background is the window colour, so the page blends into the window.
  look.background = palette.color(QPalette::Window).name(QColor::HexRgb);
  auto* pageTitle = new QLabel(QStringLiteral("回复页面（上）与原生备用（下）"), &window);
  left->addWidget(pageTitle);
  // Made without a parent and handed to the page as its fallback.
  auto* fallback = native(nullptr);
  fallback->setMarkdown(lead);
  auto* page = new InlineReplyWebText(replyPreviewHtml(lead, look), fallback, {}, &window);
  left->addWidget(page);
  auto* nativeLead = native(&window);
  nativeLead->setMarkdown(lead);
  left->addSpacing(16);
  left->addWidget(nativeLead);
  left->addSpacing(16);

  // A reply body with its selection and a table with the toolbar.
  auto* body = new QWidget(&window);
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  auto* reply = native(body);
  // An empty callback is still enough to turn the table toolbar on.
  reply->setTableActions([](const QString&) {});
  bodyColumn->addWidget(reply);
  // The selection spans the whole body. Its quote and ask actions do nothing here.
  auto* selection = new ReplySelection(body, [] {
    ReplySelection::Actions actions;
    actions.quote = [](const QString&) {};
    actions.ask = [](const QString&) {};
    return actions;
  });
  reply->setMarkdown(QStringLiteral("选择可以跨越段落、列表和表格。\n\n- 第一项\n- 第二项\n\n"
                                    "| 组件 | 版本 | 状态 |\n|:---|:---:|---:|\n| API 服务 | 2.4.1 | 正常 |\n| Worker | 2.4.0 | 需升级 |"));
  left->addWidget(body);
  left->addStretch();

  // Charts, unsorted and sorted.
  const QString chart = QStringLiteral("{\"title\":\"各季度销量\",\"values\":{\"一季度\":120,\"二季度\":-35.5,\"三季度\":210,\"四季度\":80}}");
  // This literal holds four finite values, so parse succeeds and the dereference holds.
  auto* unsorted = new InteractiveChart(*ChartData::parse(chart), &window);
  auto* sorted = new InteractiveChart(*ChartData::parse(chart), &window);
  // Sorted, with 三季度 tapped so that its detail line shows.
  sorted->setSorted(true);
  sorted->tapRow(QStringLiteral("三季度"));
  right->addWidget(unsorted);
  right->addSpacing(24);
  right->addWidget(sorted);
  right->addStretch();

  window.resize(1400, 900);
  window.show();
  QTimer::singleShot(1500, [&] {
    reply->buildPendingBlocks();
    const auto texts = body->findChildren<markdown::TextBlock*>();
    // The drag runs from the first to the fifth text block; with fewer blocks nothing is done.
    if (texts.size() < 5) return;
    // Points are mapped into body coordinates because the events are sent to body.
    const QPoint from = texts[0]->mapTo(body, QPoint(40, texts[0]->height() / 2));
    const QPoint to = texts[4]->mapTo(body, QPoint(texts[4]->width() / 2, texts[4]->height() / 2));
    QTest::mousePress(body, Qt::LeftButton, {}, from);
    QTest::mouseMove(body, to);
    QTest::mouseRelease(body, Qt::LeftButton, {}, to);
    if (auto* table = body->findChild<markdown::TableBlock*>()) {
      // The toolbar is shown directly instead of by hovering over the table.
      if (auto* actions = table->findChild<ReplyTableActions*>()) actions->show();
    }
    Q_UNUSED(selection);
  });
  return application.exec();
}
