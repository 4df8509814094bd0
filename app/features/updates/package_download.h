#pragma once

// The resumable download of one release package into the update cache, shared by every caller
// of the process (one transfer per package path) and by every process (a lock file that one
// process holds while the others report its ".part" length and wait). A package whose size or
// SHA-256 differs from the release's is never kept.

#include <QString>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "app/core/async/cancel_token.h"
#include "app/features/updates/client_release.h"
#include "app/features/updates/client_updates.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace halvex::updates {

// The download was stopped through its cancel token.
class UpdateCancelled : public std::runtime_error {
 public:
  UpdateCancelled() : std::runtime_error("Update download cancelled") {}
};

// A transfer that failed on the network: a refused connection, a time-out, an HTTP status the
// download does not take, or a body that ended early.
class UpdateNetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Downloads RELEASE into FOLDER and answers the complete package's path. PROGRESS hears
// (received, total) on the UI thread. BASE_INSTALLER, when given, lets most of the package be
// built from the installed base first.
QCoro::Task<QString> downloadTo(QString folder, ClientRelease release, DownloadProgress progress,
                                std::optional<QString> baseInstaller, std::optional<CancelToken> cancelToken);

// How long a process waiting for another's lock sleeps between looks at its ".part".
inline constexpr int kLockPollMilliseconds = 300;

}  // namespace halvex::updates
