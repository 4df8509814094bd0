#pragma once

// AnnouncementDialog: the message centre, a full page in place of the conversation area: the
// service's announcements a page at a time, grouped by day, one expanded at a time with its full
// text; reading one marks it read and refreshes the workspace's unread badge. Every opening is a
// new page that starts on page 1.

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace halvex {

class AnnouncementFeed;
class ApiClient;

class AnnouncementDialog : public QWidget {
  Q_OBJECT

 public:
  AnnouncementDialog(ApiClient* api, std::function<QCoro::Task<>()> onRead, std::function<void()> onClose,
                     QWidget* parent = nullptr);

  AnnouncementFeed& feed() const { return *feed_; }
  QToolButton* closeButton() const { return close_; }
  QToolButton* previousButton() const { return previous_; }
  QToolButton* nextButton() const { return next_; }
  QWidget* pagingLine() const { return paging_; }
  // What the body shows, top to bottom, for the screen's checks: day headings as "# 2025/03/07",
  // rows as their title with " [未读]" when unread, a row's read text as "> " and the text,
  // and the empty, loading and error states as their texts.
  QStringList shownLines() const;
  // The toggle ("展开"/"收起") and title buttons of row INDEX, the retry button when one shows.
  QPushButton* toggleButton(int index) const;
  QPushButton* titleButton(int index) const;
  QPushButton* retryButton() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  QWidget* rowWidget(int index);

  AnnouncementFeed* feed_;
  std::function<void()> onClose_;
  QToolButton* close_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QWidget* paging_ = nullptr;
  QToolButton* previous_ = nullptr;
  QToolButton* next_ = nullptr;
  QStringList lines_;
  std::vector<QPointer<QPushButton>> titles_;
  std::vector<QPointer<QPushButton>> toggles_;
  QPointer<QPushButton> retry_;
};

// Registers the message centre as the workspace's announcements page.
void registerAnnouncements();

}  // namespace halvex
