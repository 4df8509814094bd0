#pragma once

// DesktopSurface: the assistant looks at one application window and acts on it with synthetic
// mouse and keyboard input, and reads or sets the master output volume. Every operation runs the
// desktop tool once. A capture gets a frame id; an input must name the latest frame, and every
// operation, successful or not, consumes the frame, so each input is aimed at a picture the
// assistant has just seen. Input coordinates are picture pixels, turned into window pixels here;
// the window's size at capture time goes with every input, so the tool refuses a changed window.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/core/api/json.h"

namespace halvex::desktop {

class DesktopSurface {
 public:
  using Submit = std::function<QCoro::Task<>()>;
  // Decides whether and when SUBMIT runs (the run shows who controls the mouse around it).
  using WithInput = std::function<QCoro::Task<>(Submit submit)>;
  using Windows = std::map<QString, Json>;  // window id -> window record of the window tools

  // PROGRAM is the desktop tool; by default the one beside the running executable.
  explicit DesktopSurface(QString program = {});

  static bool isSurfaceTool(const QString& tool);

  // One surface step; the text is its result. Refusals are FormatFailures.
  QCoro::Task<QString> execute(QString tool, Json args, Windows windows, WithInput withInput);
  void invalidate();

  const std::optional<QString>& frameImage() const { return frameImage_; }
  const std::optional<Json>& observedWindow() const { return observedWindow_; }
  const std::optional<QString>& frameId() const { return frameId_; }
  int frameCount() const { return frameCount_; }
  const std::vector<qint64>& geometry() const { return geometry_; }

  // Runs the desktop tool once with ARGUMENTS; answers its standard output, or fails with the
  // message its error word stands for.
  QCoro::Task<QByteArray> runTool(QStringList arguments) const;
  // The message of the tool's error word ERROR.
  static QString toolFailureText(const QString& error);

 private:
  QCoro::Task<QString> observe(const Json& args, const Windows& windows);
  QCoro::Task<QString> input(const QString& tool, const Json& args, const QString& frame, WithInput withInput);

  QString program_;
  std::optional<QString> frameImage_;
  std::optional<Json> observedWindow_;
  std::optional<QString> frameId_;
  int frameCount_ = 0;
  QStringList windowArgs_;
  std::vector<qint64> geometry_;
};

}  // namespace halvex::desktop
