#pragma once

// The parts the market pages share: the tab row between the skill, expert and connector markets,
// the search field, the sort control, the outlined button style and filter text, and the parts
// of the narrow layout (header, entry card, category chips, sort menu, background colour). They
// hold no state: the pages own the texts, selections and callbacks.

#include <QColor>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "app/core/theme/text_style.h"
#include "app/core/theme/widget_states.h"

namespace halvex {

TextStyle marketFilterText(bool selected);

struct MarketNavigationOptions {
  bool experts = false;
  std::function<void()> onToggle;
  bool connectors = false;
  // Unset while no connector market is built into this client: the tab is then left out.
  std::function<void()> onConnectors;
  std::function<void()> onExperts;
};
QWidget* marketNavigation(QWidget* parent, MarketNavigationOptions options);

// A one-line search field with the search icon in front; COMPACT is the narrow layout's, filled
// and focused as it appears.
class MarketSearchField : public QLineEdit {
  Q_OBJECT

 public:
  MarketSearchField(const QString& hint, std::function<void(const QString&)> onChanged, bool compact,
                    QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool compact_;
};

QWidget* marketSortControl(QWidget* parent, const QStringList& options, const QString& selected,
                           std::function<void(const QString&)> onSelected);

ButtonStyle marketOutline(const QWidget* context);

QWidget* mobileMarketHeader(QWidget* parent, const QString& title, const QString& backTooltip,
                            std::function<void()> onBack, std::function<void()> onSearch);
QWidget* mobileMarketLibrary(QWidget* parent, const QString& title, const QString& subtitle, const QString& icon,
                             std::function<void()> onTap);
QWidget* mobileMarketCategories(QWidget* parent, const QStringList& categories, const QString& selected,
                                std::function<void(const QString&)> onSelected);
QWidget* mobileMarketSort(QWidget* parent, const QString& selected, const QStringList& options,
                          std::function<void(const QString&)> onSelected);
QColor mobileMarketCanvas(const QWidget* context);

// A small text button of the pages (retry links, filter tabs): no hover or press highlight.
QWidget* marketTextButton(QWidget* parent, const QString& text, bool selected, std::function<void()> onPressed,
                          double size = 14);
// A horizontally scrolling row holding CONTENT, without a visible scroll bar.
QWidget* horizontalStrip(QWidget* parent, QWidget* content, int height);

}  // namespace halvex
