/*
 * A square toolbar button opens a menu holding a panel with a QR code for downloading the Android
 * app. Each click builds a new DownloadCodePanel inside the menu, and hiding the menu deletes it,
 * so each opening fetches again. The panel switches a stacked widget between a spinner, a failure
 * page with retry, and the code. load fetches and checks the release metadata from the update
 * server, and a generation counter plus a QPointer let only the latest load of a living panel
 * change the view.
 */
#include "app/features/updates/app_download_button.h"

#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/core/api/json.h"
#include "app/core/api/local_failure.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/features/account/qr_code_view.h"
#include "app/features/updates/client_updates.h"
#include "app/features/updates/update_http.h"

namespace halvex {

namespace {

using namespace std::chrono_literals;

// Side of the square that holds the spinner, the failure page and the code.
constexpr int kCodeExtent = 204;

// A turning arc, as the platform's circular progress indicator.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(28, 28);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
      // Steps 30 degrees every 60 ms, so one full turn takes 720 ms.
      angle_ = (angle_ + 30) % 360;
      update();
    });
    timer->start(60);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppTheme::of(this).colorScheme.primary(), 3, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in sixteenths of a degree; a 270-degree arc leaves a 90-degree gap, and the
    // 3-pixel inset keeps the 3-pixel pen inside the widget.
    painter.drawArc(rect().adjusted(3, 3, -3, -3), -angle_ * 16, 270 * 16);
  }

 private:
  int angle_ = 0;
};

}  // namespace

AppDownloadButton::AppDownloadButton(QWidget* parent) : StyledButton(parent) {
  setObjectName(QStringLiteral("appDownloadButton"));
  setStyleProvider([](const QWidget* context) {
    const ColorScheme& scheme = AppTheme::of(context).colorScheme;
    ButtonStyle style;
    style.padding = QMarginsF();
    style.minimumSize = QSizeF();
    style.cornerRadius = 8;
    style.foreground = [color = scheme.onSurfaceVariant()](const WidgetStates&) -> std::optional<QColor> { return color; };
    style.background = HalvexStyle::hoverOverlay(scheme);
    return style;
  });
  setIconName(QStringLiteral("monitor-smartphone"), 16);
  setToolTip(QStringLiteral("下载手机 App"));
  setAccessibleName(QStringLiteral("下载手机 App"));
  // The button is a square of the control extent, rounded to whole pixels.
  const int extent = static_cast<int>(std::lround(HalvexStyle::controlExtent(this)));
  setFixedSize(extent, extent);
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("appDownloadMenu"));
  // The panel lives only while the menu is open: each opening asks the update server again.
  connect(menu_, &QMenu::aboutToHide, this, [this] {
    // Removing and deleting the actions also disposes of the panel each holds, so the next click
    // starts from an empty menu.
    const auto actions = menu_->actions();
    for (QAction* action : actions) {
      menu_->removeAction(action);
      action->deleteLater();
    }
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    // A click while the menu is open closes it instead of adding a second panel.
    if (menu_->isVisible()) {
      menu_->close();
      return;
    }
    auto* holder = new QWidgetAction(menu_);
    holder->setDefaultWidget(new DownloadCodePanel);
    menu_->addAction(holder);
    // Shifted up by the menu's height, the menu opens above the button.
    menu_->popup(mapToGlobal(QPoint(0, -menu_->sizeHint().height())));
  });
}

// Each panel has its own network access manager with an 8-second transfer timeout.
DownloadCodePanel::DownloadCodePanel(QWidget* parent) : QWidget(parent), network_(updates::makeDownloadNetwork()) {
  setObjectName(QStringLiteral("downloadCodePanel"));
  network_->setTransferTimeout(8000);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 12, 20, 16);
  column->setSpacing(10);
  auto* title = new QLabel(QStringLiteral("扫码下载 Halvex 安卓版"));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title, 0, Qt::AlignHCenter);
  square_ = new QStackedWidget;
  square_->setFixedSize(kCodeExtent, kCodeExtent);
  auto* pending = new QWidget;
  auto* pendingLayout = new QVBoxLayout(pending);
  // Page 0 is the spinner and page 1 the failure page; show relies on these indexes.
  pendingLayout->addWidget(new Spinner(pending), 0, Qt::AlignCenter);
  square_->addWidget(pending);
  auto* failed = new QWidget;
  auto* failedLayout = new QVBoxLayout(failed);
  failedLayout->addStretch(1);
  auto* failure = new QLabel(QStringLiteral("下载地址加载失败"));
  failure->setAlignment(Qt::AlignCenter);
  failedLayout->addWidget(failure);
  auto* retry = new QPushButton(QStringLiteral("重试"));
  retry->setObjectName(QStringLiteral("downloadCodeRetry"));
  retry->setFlat(true);
  failedLayout->addWidget(retry, 0, Qt::AlignHCenter);
  failedLayout->addStretch(1);
  square_->addWidget(failed);
  column->addWidget(square_, 0, Qt::AlignHCenter);
  // Retry starts a new load, and the generation check drops any older one still running.
  connect(retry, &QPushButton::clicked, this, [this] { startDetached(load(), QStringLiteral("load the download code")); });
  startDetached(load(), QStringLiteral("load the download code"));
}

// Closing the client aborts a pending request; its answer is dropped with the panel.
DownloadCodePanel::~DownloadCodePanel() = default;

void DownloadCodePanel::show(Shown shown) {
  shown_ = shown;
  if (shown == Shown::Code) {
    if (code_) {
      // A success replaces the old code view, so the stack holds at most one code page after the
      // two fixed ones.
      square_->removeWidget(code_);
      code_->deleteLater();
    }
    code_ = new QrCodeView(address_, 18);
    code_->setAccessibleName(QStringLiteral("Halvex 安卓版下载二维码"));
    code_->setFixedSize(kCodeExtent, kCodeExtent);
    square_->addWidget(code_);
    square_->setCurrentWidget(code_);
    return;
  }
  square_->setCurrentIndex(shown == Shown::Pending ? 0 : 1);
}

QCoro::Task<> DownloadCodePanel::load() {
  QPointer<DownloadCodePanel> self(this);
  // The generation is bumped before the first suspension, so a later load always has a higher
  // number.
  const int generation = ++generation_;
  show(Shown::Pending);
  std::optional<QString> address;
  try {
    address = co_await fetch(*network_);
  } catch (const std::exception&) {
    // Every failure shows the same view with its retry.
  }
  // Example: load 1 is running when retry starts load 2; when load 1 finishes it sees generation 2
  // and leaves the view alone, and a deleted panel is also left alone.
  if (!self || generation != generation_) co_return;
  // A failure keeps the previous address.
  if (address) address_ = *address;
  show(address ? Shown::Code : Shown::Failed);
}

QCoro::Task<QString> DownloadCodePanel::fetch(QNetworkAccessManager& network) {
  QUrl url = updateServerAddress();
  if (!url.isValid()) throw FormatFailure(QStringLiteral("Invalid update server"));
  url.setPath(url.path() + QStringLiteral("/api/v1/client-release"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("platform"), QStringLiteral("android"));
  url.setQuery(query);
  // The limits passed are 8 seconds and 1 << 20 (1,048,576) bytes.
  auto fetching = updates::fetchBytes(network, url, 8s, 1 << 20);
  const QByteArray body = co_await std::move(fetching);
  // Parsing without exceptions returns a discarded value for bad JSON, and that value fails the
  // object check below.
  const Json answer = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_object()) {
    throw FormatFailure(QStringLiteral("Invalid release metadata"));
  }
  const Json& data = answer["data"];
  // Only data whose "platform" is exactly "android" is accepted.
  if (!data.contains("platform") || data["platform"] != "android") throw FormatFailure(QStringLiteral("Invalid release metadata"));
  QString text;
  if (data.contains("download_url")) {
    const Json& value = data["download_url"];
    // A missing or null address gives empty text, and any other non-string value is dumped to
    // text; the URL check below then decides.
    text = value.is_string() ? QString::fromStdString(value.get<std::string>())
           : value.is_null() ? QString()
                             : QString::fromStdString(value.dump());
  }
  const QUrl address(text, QUrl::TolerantMode);
  // Only an https address with a host is used.
  if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty()) {
    throw FormatFailure(QStringLiteral("Invalid release download"));
  }
  co_return address.toString();
}

}  // namespace halvex
