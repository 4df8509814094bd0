#pragma once

// NetworkWorker: the service client's HTTP exchanges, run by a network manager on a thread of its
// own. Qt hands a request body to its HTTP thread in 16 KB pieces, each one a round trip through
// the manager's thread; a project run's step list makes bodies of hundreds of kilobytes, and on the
// UI thread those round trips cost it time that grows with every step. Here they happen on the
// worker, and the caller's thread sees one reply object per exchange that mirrors the real one:
// its status, headers, body, upload progress, errors and end, in the order they happened.

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halvex {

// Qt has no connect time-out of its own (the receive time-out covers silence afterwards): aborts
// REPLY unless its request has gone out, or an answer began, within TIMEOUT.
void abortUnlessSent(QNetworkReply* reply, std::chrono::milliseconds timeout);

class ForwardedReply;
class NetworkWorkerSide;

class NetworkWorker : public QObject {
 public:
  // TRANSFER_TIMEOUT is the manager's default for requests that set none of their own; an
  // exchange whose request has not gone out after CONNECT_TIMEOUT is aborted.
  NetworkWorker(std::chrono::milliseconds transferTimeout, std::chrono::milliseconds connectTimeout);
  // Ends the exchanges still running (their replies are deleted, as a manager deletes its own)
  // and the thread.
  ~NetworkWorker() override;

  // Starts REQUEST with VERB and, when given, BODY on the worker; the reply lives on the calling
  // thread, is owned by this worker until the caller deletes it, and aborts the exchange when
  // aborted or deleted early. Its uploadProgress is reported only when asked for: every report
  // is a hop to the caller's thread.
  QNetworkReply* send(const QNetworkRequest& request, const QByteArray& verb, std::optional<QByteArray> body,
                      bool reportsUploadProgress = false);

 private:
  friend class ForwardedReply;
  friend class NetworkWorkerSide;

  void startThread();
  // What the worker saw, by exchange id, to be handed to the replies still there.
  using Deliveries = std::vector<std::pair<std::uint64_t, std::function<void(ForwardedReply&)>>>;
  // From the worker: queues DELIVERIES, handed over on this object's thread.
  void post(Deliveries deliveries);
  void drainInbox();
  void abortExchange(std::uint64_t id);
  void forget(std::uint64_t id);

  std::chrono::milliseconds transferTimeout_;
  std::chrono::milliseconds connectTimeout_;
  QThread thread_;
  NetworkWorkerSide* side_ = nullptr;  // lives on thread_
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, ForwardedReply*> replies_;
  std::mutex inboxLock_;
  Deliveries inbox_;
};

}  // namespace halvex
