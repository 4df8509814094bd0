// Shows a long reply in a window for the screenshot check: markdown_preview [light|dark] [narrow]

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/theme/app_appearance.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/assets.h"
#include "app/core/theme/color_scheme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/theme/system_brightness.h"
#include "app/core/theme/text_style.h"
#include "app/core/theme/widget_states.h"
#include "app/features/chat/markdown/reply_markdown_view.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The first argument chooses the dark scheme and the second the narrow width. A missing or
  // different argument gives light and wide.
  const bool dark = argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("dark");
  const bool narrow = argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("narrow");
  QWidget window;
  halvex::AppTheme theme;
  // The seed colour is fixed, so the light and dark shots differ only in brightness.
  theme.colorScheme = halvex::ColorScheme::fromSeed(0xFF202020, dark ? halvex::Brightness::Dark : halvex::Brightness::Light);
  halvex::AppTheme::install(&window, theme);
  QPalette palette = window.palette();
  // The window fills its background with the scheme's surface colour, so the shot does not show
  // the system background behind the reply.
  palette.setColor(QPalette::Window, theme.colorScheme.surface());
  window.setPalette(palette);
  window.setAutoFillBackground(true);

  auto* scroll = new QScrollArea(&window);
  // A resizable scroll area lets the page take the window's width, so the narrow run shows how the
  // reply wraps.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 16, 24, 16);
  auto* view = new halvex::ReplyMarkdownView(page);
  // The two activity lines name the same paths as the inline code in the text below, in the form
  // that file-link decisions match, so that code can show as links.
  view->setFileLinksEnabled(true);
  view->setActivity(QStringLiteral("编辑文件 src/main.cpp · +12 -3\n读取文件 config/app.yaml · 40 行"));
  column->addWidget(view);
  column->addStretch();
  scroll->setWidget(page);
  auto* outer = new QVBoxLayout(&window);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  // The sample covers headings, inline code, a link, strikethrough, ordered, nested and task
  // lists, an aligned table, a fence with a long comment line, a quote, a rule, an autolink, an
  // address in angle brackets and raw HTML.
  view->setMarkdown(QStringLiteral(
      "# 迁移方案总结\n\n"
      "我已经检查了项目，改动了 `src/main.cpp`，并读取了 `config/app.yaml`。详细说明见 "
      "[官方文档](https://doc.qt.io/qt-6/)，旧的做法 ~~直接写入配置~~ 已不再使用。\n\n"
      "## 步骤\n\n"
      "1. 备份当前数据库\n2. 运行迁移脚本，**确认**没有报错\n3. 重启服务\n   - 先停止 worker\n   - 再启动 API\n\n"
      "### 检查清单\n\n- [x] 备份完成\n- [x] 脚本已审阅\n- [ ] 在预发布环境验证\n\n"
      "| 组件 | 版本 | 状态 |\n|:---|:---:|---:|\n| API 服务 | 2.4.1 | 正常 |\n| Worker | 2.4.0 | 需升级 |\n"
      "| 数据库 | PostgreSQL 15 | 正常 |\n\n"
      "```bash\npg_dump -Fc app > backup.dump\n./migrate --from 2.4.0 --to 2.4.1 --dry-run  # 先空跑一遍，确认每一步都能成功执行再正式运行\n```\n\n"
      "> 注意：迁移期间服务会只读约 2 分钟。\n> 请提前通知用户。\n\n"
      "---\n\n"
      "如有问题，随时发邮件到 <ops@example.com>，或访问 www.example.com 查看状态页。<b>原始 HTML</b> 会原样显示。\n"));
  // 420 or 760 px wide and 1000 px high.
  window.resize(narrow ? 420 : 760, 1000);
  window.show();
  return application.exec();
}
