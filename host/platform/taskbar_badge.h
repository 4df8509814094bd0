#pragma once

// The unread count on the window's taskbar entry (Windows: the button's overlay icon; Linux: the
// launcher entry's count, with the picture in the window icon and the urgency hint).

#include <QImage>
#include <QString>
#include <memory>

class QWidget;

namespace halvex::host {

class TaskbarBadge {
 public:
  virtual ~TaskbarBadge() = default;
  // COUNT 0 removes the badge; PICTURE and DESCRIPTION are empty then.
  virtual void show(QWidget* window, unsigned count, const QImage& picture, const QString& description) = 0;
};

std::unique_ptr<TaskbarBadge> createTaskbarBadge();

}  // namespace halvex::host
