#pragma once

// AnnouncementFeed: the message centre without its widgets: the service's announcements a page at
// a time, the one expanded announcement with its read answer, paging, and the rules that keep one
// account's answers from showing under another (the token the centre first loaded under is
// compared before every request and again when its answer arrives).

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/still_current.h"

namespace halvex {

class ApiClient;

class AnnouncementFeed : public QObject {
  Q_OBJECT

 public:
  // ON_READ: run (not awaited) after each announcement the service marked read.
  AnnouncementFeed(ApiClient* api, std::function<QCoro::Task<>()> onRead, QObject* parent = nullptr);
  ~AnnouncementFeed() override;

  const Json& items() const { return items_; }  // the rows of the page shown
  std::optional<int> selected() const { return selected_; }
  const std::optional<Json>& detail() const { return detail_; }
  int page() const { return page_; }
  int requestedPage() const { return requestedPage_; }
  bool more() const { return more_; }
  bool loading() const { return loading_; }
  const QString& error() const { return error_; }
  // The paging line shows beyond the first page or while a further one exists.
  bool pagingShown() const { return page_ > 1 || more_; }

  QCoro::Task<> loadPage(int page);
  // Expands and reads row INDEX.
  QCoro::Task<> open(int index);
  // Collapses the expanded row; after a failed read the page shown is loaded again.
  void back();
  // A row's title or its "展开"/"收起": the expanded row collapses, another one opens.
  void toggle(int index);

  // The local day of an ISO 8601 time as "2025/03/07"; empty when it is none.
  static QString dateOf(const Json& announcement);
  // Whether a row carries the unread mark (exactly true).
  static bool isUnread(const Json& announcement);

 signals:
  void changed();

 private:
  // Runs ACTION under the loading flag and the sign-in check; a service failure becomes the error.
  QCoro::Task<> load(std::function<QCoro::Task<>()> action);
  bool sameSession() const;

  ApiClient* api_;
  std::function<QCoro::Task<>()> onRead_;
  std::optional<QString> session_;
  Json items_ = Json::array();
  std::optional<int> selected_;
  std::optional<Json> detail_;
  int page_ = 1;
  int requestedPage_ = 1;
  bool more_ = false;
  bool loading_ = true;
  QString error_;
  Generation shown_;
};

}  // namespace halvex
