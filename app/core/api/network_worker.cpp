#include "app/core/api/network_worker.h"

#include <QNetworkAccessManager>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace halvex {

// The caller's side of one exchange: a reply that shows what the worker's reply did, and that
// behaves like Qt's own under abort (closed, cancelled and finished before abort returns).
class ForwardedReply : public QNetworkReply {
 public:
  ForwardedReply(NetworkWorker* worker, std::uint64_t id, const QNetworkRequest& request)
      : QNetworkReply(worker), worker_(worker), id_(id) {
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::CustomOperation);
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  ~ForwardedReply() override {
    if (!isFinished()) worker_->abortExchange(id_);
    worker_->forget(id_);
  }

  void abort() override {
    if (isFinished()) return;
    worker_->abortExchange(id_);
    close();
    finish(OperationCanceledError, QStringLiteral("Operation canceled"));
  }

  qint64 bytesAvailable() const override { return body_.size() - readFrom_ + QNetworkReply::bytesAvailable(); }
  bool isSequential() const override { return true; }

  void takeMetaData(const QList<RawHeaderPair>& headers, const QVariant& status, const QVariant& reason) {
    if (isFinished()) return;
    for (const auto& [name, value] : headers) setRawHeader(name, value);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, reason);
    emit metaDataChanged();
  }
  void takeData(const QByteArray& bytes) {
    if (isFinished() || bytes.isEmpty()) return;
    if (readFrom_ == body_.size()) {
      body_ = bytes;
      readFrom_ = 0;
    } else {
      body_.append(bytes);
    }
    emit readyRead();
  }
  void takeUploadProgress(qint64 sent, qint64 total) {
    if (!isFinished()) emit uploadProgress(sent, total);
  }
  void takeEnd(const QByteArray& rest, NetworkError error, const QString& errorText) {
    if (isFinished()) return;
    takeData(rest);
    finish(error, errorText);
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 count = std::min<qint64>(maxSize, body_.size() - readFrom_);
    if (count <= 0) return isFinished() ? -1 : 0;
    std::copy_n(body_.constData() + readFrom_, count, data);
    readFrom_ += count;
    return count;
  }

 private:
  void finish(NetworkError error, const QString& errorText) {
    if (error != NoError) {
      setError(error, errorText);
      emit errorOccurred(error);
    }
    setFinished(true);
    emit readChannelFinished();
    emit finished();
  }

  NetworkWorker* worker_;
  std::uint64_t id_;
  QByteArray body_;
  qsizetype readFrom_ = 0;
};

// The worker's side: the manager and its replies, all on the worker thread.
class NetworkWorkerSide : public QObject {
 public:
  NetworkWorkerSide(NetworkWorker* front, std::chrono::milliseconds transferTimeout,
                    std::chrono::milliseconds connectTimeout)
      : front_(front), transferTimeout_(transferTimeout), connectTimeout_(connectTimeout) {}
  ~NetworkWorkerSide() override {
    // Replies deleted with the manager must not report to a side that is going.
    for (const auto& [id, reply] : replies_) disconnect(reply, nullptr, this, nullptr);
    delete manager_;
  }

  void start(std::uint64_t id, const QNetworkRequest& request, const QByteArray& verb,
             const std::optional<QByteArray>& body, bool reportsUploadProgress) {
    if (!manager_) {
      manager_ = new QNetworkAccessManager(this);
      // Following a redirect to another origin would hand the bearer token to that origin.
      manager_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
      manager_->setTransferTimeout(static_cast<int>(transferTimeout_.count()));
    }
    QNetworkReply* reply =
        body ? manager_->sendCustomRequest(request, verb, *body) : manager_->sendCustomRequest(request, verb);
    replies_.emplace(id, reply);
    // Watched here, so that the caller's thread is not woken when the request has gone out.
    abortUnlessSent(reply, connectTimeout_);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id, reply] {
      post(id, [headers = reply->rawHeaderPairs(), status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute),
                reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute)](ForwardedReply& forwarded) {
        forwarded.takeMetaData(headers, status, reason);
      });
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, id, reply] {
      post(id, [bytes = reply->readAll()](ForwardedReply& forwarded) { forwarded.takeData(bytes); });
    });
    if (reportsUploadProgress) {
      connect(reply, &QNetworkReply::uploadProgress, this, [this, id](qint64 sent, qint64 total) {
        post(id, [sent, total](ForwardedReply& forwarded) { forwarded.takeUploadProgress(sent, total); });
      });
    }
    connect(reply, &QNetworkReply::finished, this, [this, id, reply] {
      post(id, [rest = reply->isOpen() ? reply->readAll() : QByteArray(), error = reply->error(),
                text = reply->errorString()](ForwardedReply& forwarded) { forwarded.takeEnd(rest, error, text); });
      replies_.erase(id);
      reply->deleteLater();
    });
  }

  void abort(std::uint64_t id) {
    const auto found = replies_.find(id);
    if (found == replies_.end()) return;
    QNetworkReply* reply = found->second;
    replies_.erase(found);
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
  }

 private:

  // What the replies report in one turn of this thread's loop (a status line, the body and the
  // end often come together) is handed over in one batch: one wake-up of the caller's thread.
  void post(std::uint64_t id, std::function<void(ForwardedReply&)> delivery) {
    pending_.emplace_back(id, std::move(delivery));
    if (flushPosted_) return;
    flushPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          flushPosted_ = false;
          front_->post(std::exchange(pending_, {}));
        },
        Qt::QueuedConnection);
  }

  NetworkWorker* front_;
  std::chrono::milliseconds transferTimeout_;
  std::chrono::milliseconds connectTimeout_;
  QNetworkAccessManager* manager_ = nullptr;
  std::unordered_map<std::uint64_t, QNetworkReply*> replies_;
  NetworkWorker::Deliveries pending_;
  bool flushPosted_ = false;
};

void abortUnlessSent(QNetworkReply* reply, std::chrono::milliseconds timeout) {
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
  const auto sent = [timer] { timer->stop(); };
  QObject::connect(reply, &QNetworkReply::requestSent, timer, sent);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, sent);
  QObject::connect(reply, &QNetworkReply::finished, timer, sent);
  timer->start(timeout);
}

NetworkWorker::NetworkWorker(std::chrono::milliseconds transferTimeout, std::chrono::milliseconds connectTimeout)
    : transferTimeout_(transferTimeout), connectTimeout_(connectTimeout) {
  thread_.setObjectName(QStringLiteral("halvex-network"));
}

NetworkWorker::~NetworkWorker() {
  // The replies go first, as a manager's own do: a reader waiting on one sees it gone. Each one
  // forgets itself on the way.
  const auto replies = replies_;
  for (const auto& [id, reply] : replies) delete reply;
  if (!side_) return;
  // The loop is ended from here, not by a queued call: while the application object is being
  // destroyed a queued call never reaches the thread, and the wait below would never return.
  thread_.quit();
  thread_.wait();
  // What the worker posted meanwhile is discarded with this object.
}

void NetworkWorker::startThread() {
  if (side_) return;
  side_ = new NetworkWorkerSide(this, transferTimeout_, connectTimeout_);
  side_->moveToThread(&thread_);
  // The side and its manager go on their own thread, once its loop has ended.
  QObject::connect(&thread_, &QThread::finished, [side = side_] { delete side; });
  thread_.start();
}

QNetworkReply* NetworkWorker::send(const QNetworkRequest& request, const QByteArray& verb,
                                   std::optional<QByteArray> body, bool reportsUploadProgress) {
  startThread();
  const std::uint64_t id = nextId_++;
  auto* reply = new ForwardedReply(this, id, request);
  replies_.emplace(id, reply);
  // The body is shared, not copied: the worker reads the caller's buffer.
  QMetaObject::invokeMethod(
      side_,
      [side = side_, id, request, verb, body = std::move(body), reportsUploadProgress] {
        side->start(id, request, verb, body, reportsUploadProgress);
      },
      Qt::QueuedConnection);
  return reply;
}

void NetworkWorker::post(Deliveries deliveries) {
  bool wasEmpty = false;
  {
    const std::lock_guard lock(inboxLock_);
    wasEmpty = inbox_.empty();
    inbox_.insert(inbox_.end(), std::make_move_iterator(deliveries.begin()), std::make_move_iterator(deliveries.end()));
  }
  // A batch that comes while the last one waits is taken with it.
  if (wasEmpty) QMetaObject::invokeMethod(this, [this] { drainInbox(); }, Qt::QueuedConnection);
}

void NetworkWorker::drainInbox() {
  Deliveries deliveries;
  {
    const std::lock_guard lock(inboxLock_);
    deliveries.swap(inbox_);
  }
  for (const auto& [id, delivery] : deliveries) {
    // A reply deleted by an earlier delivery's reader is simply no longer found.
    const auto found = replies_.find(id);
    if (found != replies_.end()) delivery(*found->second);
  }
}

void NetworkWorker::abortExchange(std::uint64_t id) {
  QMetaObject::invokeMethod(side_, [side = side_, id] { side->abort(id); }, Qt::QueuedConnection);
}

void NetworkWorker::forget(std::uint64_t id) { replies_.erase(id); }

}  // namespace halvex
