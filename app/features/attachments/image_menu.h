#pragma once

// The image menu every shown picture offers on a right click: open it in a browser tab, add it
// to the chat composer (both only where a workspace offers them), copy it to the clipboard, save
// it as a file, and show it in the file manager. A failed command says so in one toast made of
// its label and "失败，请重试"; the underlying error is not shown.

#include <QByteArray>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/media/draft_file.h"



namespace halvex {

// In menu order.
enum class ImageCommand { Tab, Add, Copy, Save, Reveal };

// "在新标签页打开", "添加到聊天", "复制图像", "另存为", "在资源管理器打开".
QString imageCommandLabel(ImageCommand command);

// What a workspace offers for its pictures. Attached to a widget (the workspace window); the
// menu takes the one nearest above it. An unset open-in-tab is not offered.
struct ImageWorkspaceActions {
  std::function<QCoro::Task<>(DraftFile file)> openInTab;
  std::function<QCoro::Task<>(DraftFile file)> addToComposer;
  // The local file of image bytes (the account's image cache).
  std::function<QCoro::Task<QString>(QByteArray bytes)> localImageFile;

  static void attach(QWidget* owner, ImageWorkspaceActions actions);
  // The actions attached to CONTEXT or its nearest ancestor (dialogs included), or null.
  static const ImageWorkspaceActions* nearest(const QWidget* context);
};

// The host program's picture services: the system clipboard and the file manager. Set once at
// start-up where the host channel is known; unset, the commands fail (and say so).
struct ImageHostCalls {
  // WIDTH x HEIGHT straight RGBA pixels, rows from the top.
  std::function<QCoro::Task<>(int width, int height, QByteArray pixels)> copyImage;
  // Opens the folder of PATH with the file selected.
  std::function<QCoro::Task<>(QString path)> revealImage;

  static ImageHostCalls& registered();
};

// The first frame of BYTES as straight RGBA, 8 bits a channel, rows from the top; throws
// LocalFailure "Missing pixels" for bytes that give no pixels.
struct RgbaPicture {
  int width = 0;
  int height = 0;
  QByteArray pixels;
};
RgbaPicture rgbaPicture(const QByteArray& bytes);

// Puts the picture of BYTES on the clipboard through the host.
QCoro::Task<> copyImageToClipboard(QByteArray bytes);

// Shows CHILD unchanged and opens the image menu on a right click over it.
class ImageMenu : public QWidget {
  Q_OBJECT

 public:
  ImageMenu(QString name, std::optional<QByteArray> bytes, QWidget* child, QWidget* parent = nullptr);

  // Where only a reduced picture is at hand, the commands load the full one through LOADER.
  void setLoader(std::function<QCoro::Task<QByteArray>()> loader) { loader_ = std::move(loader); }
  // Run before a workspace command: closes the page the menu lies on (the preview).
  void setCloseFirst(std::function<void()> closeFirst) { closeFirst_ = std::move(closeFirst); }
  void setBytes(QByteArray bytes) { bytes_ = std::move(bytes); }

  // The commands offered here, in order.
  std::vector<ImageCommand> offeredCommands() const;
  // Opens the menu at GLOBAL_POSITION and completes when the chosen command has finished or
  // failed, or at once when the menu was dismissed.
  QCoro::Task<> menu(QPoint globalPosition);
  // Runs COMMAND as if it had been chosen.
  QCoro::Task<> run(ImageCommand command);

  // The menu now open, for tests; null when none is.
  QMenu* openMenu() const { return openMenu_; }

 signals:
  void commandFinished();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool isStillShown() const;

  QString name_;
  std::optional<QByteArray> bytes_;
  std::function<QCoro::Task<QByteArray>()> loader_;
  std::function<void()> closeFirst_;
  QPointer<QMenu> openMenu_;
};

}  // namespace halvex
