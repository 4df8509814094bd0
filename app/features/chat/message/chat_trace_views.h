#pragma once

// The moving and collapsible parts of a reply's working trace: the status line with its turning
// hourglass, the sweep over running text, the clickable section header, the folded group of
// finished steps, the command transcript with its output box and the web-search sources.

#include <QGraphicsEffect>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/theme/text_style.h"
#include "app/features/chat/message/url_link_menu.h"
#include "app/features/trace/shell_log.h"

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace halvex {

class AppIcon;

namespace message_parts {
class ElidedLabel;
}

// The hourglass of 14 logical pixels turning over once every 1500 ms: at rest for the first and
// last fifth of each cycle, half a turn between with an ease in and out.
class TurningHourglass : public QWidget {
 public:
  explicit TurningHourglass(QColor color, QWidget* parent = nullptr);
  // The rotation in turns at cycle position PHASE (0..1).
  static double turnsAt(double phase);
  QSize sizeHint() const override { return {14, 14}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor color_;
  QVariantAnimation cycle_;
};

// A bright band passing left to right over a widget's drawing every 1800 ms, while the desktop
// allows animations; otherwise the widget shows unchanged.
class ActivitySweep : public QGraphicsEffect {
 public:
  explicit ActivitySweep(QWidget* target);
  bool isRunning() const { return cycle_.state() == QAbstractAnimation::Running; }

 protected:
  void draw(QPainter* painter) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  QWidget* target_;
  QVariantAnimation cycle_;
};

// Three dots of 3 logical pixels in a row, pulsing one after the other as PHASE goes 0 → 1.
class ActivityDots : public QWidget {
 public:
  explicit ActivityDots(QWidget* parent = nullptr);
  void setPhase(double phase);
  double phase() const { return phase_; }
  // The opacity of dot INDEX (0..2) at PHASE: 0.25 at rest, 1 at its peak.
  static double dotOpacity(double phase, int index);
  QSize sizeHint() const override { return {18, 3}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double phase_ = 0;
};

// ActivityDots going round once every 1150 ms while shown.
class ReplyActivityDots : public ActivityDots {
 public:
  explicit ReplyActivityDots(QWidget* parent = nullptr);
  bool isPulsing() const { return pulse_.state() == QAbstractAnimation::Running; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation pulse_;
};

// What the assistant is doing now on one line: the tool's icon (or the hourglass while it thinks
// or waits), 6 logical pixels, the shown status cut with an ellipsis.
class ActivityStatusLine : public QWidget {
 public:
  ActivityStatusLine(TextStyle style, QWidget* parent = nullptr);
  void setStatus(const QString& status);
  QString shownText() const;
  // "hourglass-turning" for the turning glass, else the icon's name.
  QString iconName() const;

 private:
  TextStyle style_;
  QString status_;
  QWidget* icon_ = nullptr;
  message_parts::ElidedLabel* text_ = nullptr;
};

// The clickable header of a collapsible trace section. A tap tells the message that a detail
// opened or closed (so the list stops keeping its end in view), then runs ON_TAP.
class ActivityToggle : public QWidget {
 public:
  ActivityToggle(std::function<void()> onTap, std::function<void(bool)> onHover, QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::function<void()> onTap_;
  std::function<void(bool)> onHover_;
};

// A section's open state as the message keeps it across rebuilds.
struct SectionState {
  bool expanded = false;
  std::function<void(bool)> onExpanded;
};

// A run of finished steps folded under "已完成 N 项操作". Its COUNT rows are built by BUILD_ROWS
// when the group first opens.
class CompletedToolGroupView : public QWidget {
 public:
  CompletedToolGroupView(int count, std::function<std::vector<QWidget*>()> buildRows, SectionState state,
                         QWidget* parent = nullptr);
  bool isExpanded() const { return expanded_; }
  QString headerText() const;
  void toggle();

 private:
  void buildList();
  void showExpanded(bool expanded);
  int count_;
  std::function<std::vector<QWidget*>()> buildRows_;
  SectionState state_;
  bool expanded_ = false;
  AppIcon* chevron_ = nullptr;
  QWidget* list_ = nullptr;
};

// One or more terminal commands of a reply: a header ("运行了命令", "已运行 3 条命令 · 1 条失败")
// and, opened, the commands with their output in a selectable monospace box. Opening reads the
// reply's shell log once for the full output of each entry.
class ShellTranscriptView : public QWidget {
 public:
  ShellTranscriptView(std::optional<qint64> durationMs, std::optional<qint64> attempt, int firstIndex,
                      std::vector<ShellEntry> entries, std::optional<ShellLog> log, SectionState state,
                      QWidget* parent = nullptr);
  // The live entry of a running reply changes on every refresh; the view follows in place.
  void setEntries(std::vector<ShellEntry> entries);
  const std::vector<ShellEntry>& entries() const { return entries_; }

  static QString headerText(const std::vector<ShellEntry>& entries);
  // The box's text: stored entries stand in for the given ones whose command they carry.
  static QString transcriptText(const std::vector<ShellEntry>& entries, int firstIndex,
                                const std::optional<std::vector<ShellEntry>>& stored);
  QString header() const;
  QString shownText() const;
  QString copyText() const;
  bool isExpanded() const { return expanded_; }
  bool isSweeping() const;
  void toggle();
  // Copies the commands and output to the clipboard.
  void copy() const;

 private:
  void buildHeader();
  void buildBox();
  void readLog();

  std::optional<qint64> durationMs_;
  std::optional<qint64> attempt_;
  int firstIndex_;
  std::vector<ShellEntry> entries_;
  std::optional<ShellLog> log_;
  std::optional<std::vector<ShellEntry>> stored_;
  bool reading_ = false;
  SectionState state_;
  bool expanded_ = false;
  QVBoxLayout* column_ = nullptr;
  ActivityToggle* headerRow_ = nullptr;
  message_parts::ElidedLabel* headerText_ = nullptr;
  QLabel* headerTail_ = nullptr;
  QWidget* box_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QLabel* exitCode_ = nullptr;
};

// One source chip of a web search: where it leads and what it shows.
struct WebSource {
  QString address;  // the parsed address as text
  QString shownTitle;
  bool summaryOnly = false;
  bool operator==(const WebSource& other) const = default;
};

// The sources a search step may show: web addresses only, without user information.
std::vector<WebSource> webSources(const Json& sources);
// "已搜索网页：<query>", or for a read step what was read of the pages.
QString webSearchHeader(bool readPages, const QString& query, const std::vector<WebSource>& sources);

class WebSearchActivityView : public QWidget {
 public:
  // ON_OPEN opens one source; without it the system's browser does. With ON_URL_ACTION a
  // secondary click on a chip opens the web-link menu of its address.
  WebSearchActivityView(bool readPages, const QString& query, const Json& sources,
                        std::function<void(const QString&)> onOpen, SectionState state, QWidget* parent = nullptr,
                        UrlLinkHandler onUrlAction = nullptr);
  QString headerText() const { return header_; }
  bool isExpanded() const { return expanded_; }
  int chipCount() const { return static_cast<int>(sources_.size()); }
  void toggle();
  void open(const QString& address);

 private:
  void showExpanded(bool expanded);
  QString header_;
  std::vector<WebSource> sources_;
  std::function<void(const QString&)> onOpen_;
  UrlLinkHandler onUrlAction_;
  SectionState state_;
  bool expanded_ = true;
  AppIcon* chevron_ = nullptr;
  QWidget* chips_ = nullptr;
};

}  // namespace halvex
