#pragma once

// Values that a widget hands down to everything inside it (the theme, the appearance): set on
// one widget, read by any widget below it through its chain of parents. Widgets that asked are
// told of a change by an event sent to the whole subtree.

#include <QCoreApplication>
#include <QEvent>
#include <QVariant>
#include <QWidget>
#include <memory>

namespace halvex::inherited {

template <typename T>
void set(QWidget* owner, const char* key, std::shared_ptr<const T> value) {
  owner->setProperty(key, QVariant::fromValue(std::move(value)));
}

template <typename T>
void clear(QWidget* owner, const char* key) {
  owner->setProperty(key, QVariant());
}

// The value of the nearest widget at or above CONTEXT that holds one, or null.
template <typename T>
std::shared_ptr<const T> find(const QWidget* context, const char* key) {
  for (const QWidget* widget = context; widget; widget = widget->parentWidget()) {
    const QVariant value = widget->property(key);
    if (value.isValid()) return value.value<std::shared_ptr<const T>>();
  }
  return nullptr;
}

// Sends an event of TYPE to ROOT and every widget inside it, and schedules their repaint.
void notifySubtree(QWidget* root, QEvent::Type type);

}  // namespace halvex::inherited
