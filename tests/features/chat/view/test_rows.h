#pragma once

// Plain rows of known heights for the history viewport: each row's height is looked up by its
// key in a table the test changes, and every live row widget is counted.

#include <QString>
#include <QWidget>
#include <map>
#include <vector>

#include "app/features/chat/view/history_viewport.h"

namespace halvex::testing {

class TestRowWidget : public QWidget {
 public:
  TestRowWidget(const std::map<QString, int>* heights, QString key, int* liveCount, QWidget* parent)
      : QWidget(parent), key(std::move(key)), heights_(heights), liveCount_(liveCount) {
    ++*liveCount_;
  }
  ~TestRowWidget() override { --*liveCount_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override { return heights_->at(key); }
  QSize sizeHint() const override { return {100, heightForWidth(100)}; }

  QString key;
  int updates = 0;

 private:
  const std::map<QString, int>* heights_;
  int* liveCount_;
};

class TestRows : public HistoryRowSource {
 public:
  std::vector<QString> keys;
  std::map<QString, int> heights;
  int liveWidgets = 0;
  int builds = 0;
  // What beginReload answers, and how many keys the viewport read.
  int unchangedRows = 0;
  mutable int keyReads = 0;

  void append(int count, int height = 60, const QString& prefix = QStringLiteral("m")) {
    const int start = static_cast<int>(keys.size());
    for (int index = 0; index < count; ++index) add(prefix + QString::number(start + index), height, keys.end());
  }
  void prepend(int count, int height = 60, const QString& prefix = QStringLiteral("early")) {
    std::vector<QString> front;
    for (int index = 0; index < count; ++index) {
      front.push_back(prefix + QString::number(index));
      heights[front.back()] = height;
    }
    keys.insert(keys.begin(), front.begin(), front.end());
  }
  void add(const QString& key, int height, std::vector<QString>::iterator at) {
    heights[key] = height;
    keys.insert(at, key);
  }

  int rowCount() const override { return static_cast<int>(keys.size()); }
  QString rowKey(int index) const override {
    ++keyReads;
    return keys[index];
  }
  int beginReload() override { return unchangedRows; }
  QWidget* buildRow(int index, QWidget* parent) override {
    ++builds;
    // Checked: a row asked for past the rows there are is a fault of the viewport.
    return new TestRowWidget(&heights, keys.at(index), &liveWidgets, parent);
  }
  void updateRow(int index, QWidget* row) override {
    auto* widget = static_cast<TestRowWidget*>(row);
    widget->key = keys.at(index);
    ++widget->updates;
  }
};

}  // namespace halvex::testing
