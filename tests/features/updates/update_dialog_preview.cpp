// Not a test: renders the update dialog in its states to PNG files, for looking at it.
//
//   halvex_update_dialog_preview FOLDER

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "app/core/api/api_client.h"
#include "app/core/api/local_failure.h"
#include "app/features/updates/client_update_dialog.h"
#include "app/features/updates/client_updates.h"
#include "tests/support/coro_test.h"

using namespace halvex;

// Renders the update dialog in three states into FOLDER, or into the current folder when no
// argument is given. Nothing is checked here.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  ApiClient api(QUrl(QStringLiteral("http://127.0.0.1:9")));
  // Installed as build 68 with a null host, so only the dialog's own rendering is exercised.
  ClientUpdates updates(QStringLiteral("0.1.66"), 68, std::nullopt, nullptr);
  ClientRelease release;
  release.version = QStringLiteral("0.1.67");
  release.build = 69;
  release.notes = QStringLiteral("更快的启动；修复若干问题。\n侧栏新增更新提示。");
  release.fileSizeBytes = 157286400;
  // Sizes the dialog, then turns the event loop for 300 ms so that layout and pending coroutine
  // steps settle before the widget is grabbed as a PNG.
  const auto save = [&](ClientUpdateDialog& dialog, const QString& name) {
    dialog.adjustSize();
    halvex::testing::spinUntil([] { return false; }, std::chrono::milliseconds(300));
    dialog.grab().save(folder + QLatin1Char('/') + name);
  };
  {
    // The offered state: no automatic start and not marked ready. Installation is always allowed.
    ClientUpdateDialog dialog(&api, release, &updates, false, false, [] { return true; });
    dialog.show();
    save(dialog, QStringLiteral("dialog_offered.png"));
  }
  {
    // A download halfway, which never ends here.
    updates.downloadPackage = [](ApiClient*, ClientRelease, DownloadProgress progress,
                                 std::optional<CancelToken>) -> QCoro::Task<QString> {
      // Reports 62914560 of 157286400 bytes (60 of 150 MiB, or 40%), then sleeps for an hour so
      // the picture shows the dialog mid-download.
      progress(62914560, 157286400);
      co_await QCoro::sleepFor(std::chrono::hours(1));
      co_return QString();
    };
    // With automatic start the download begins at once, so the stubbed progress is what gets
    // shown.
    ClientUpdateDialog dialog(&api, release, &updates, true, true, [] { return true; });
    dialog.show();
    save(dialog, QStringLiteral("dialog_downloading.png"));
  }
  {
    updates.downloadPackage = [](ApiClient*, ClientRelease, DownloadProgress,
                                 std::optional<CancelToken>) -> QCoro::Task<QString> {
      // The download fails at once with a checksum error. The co_return after the throw is what
      // makes this lambda a coroutine.
      throw FormatFailure(QStringLiteral("Update checksum mismatch"));
      co_return QString();
    };
    ClientUpdateDialog dialog(&api, release, &updates, false, true, [] { return true; });
    dialog.show();
    // The click runs the failing download, so the saved picture shows the error text.
    dialog.installButton()->click();
    save(dialog, QStringLiteral("dialog_failed.png"));
  }
  return 0;
}
