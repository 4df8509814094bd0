#pragma once

// ImageWorkspace: the image section's page. It shows the image models and generation
// parameters as drop-down menus, the generation mode buttons, the account's generations as
// groups of image tiles (newest on top, with preview, download and continue-editing) and the
// workspace composer at the bottom; the composer's send in image mode reaches its state's
// generate. The window keeps the page while other sections show, so its state survives.

#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>

#include "app/core/api/json.h"
#include "app/core/media/draft_file.h"

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace halvex {

class ApiClient;
class GenerationModes;
class ImageWorkspaceState;
class StyledButton;
class WorkspaceScreenState;
class WorkspaceState;

// One generated image: read once from the service (or the account's image cache), shown fitted
// into its tile; hovering shows "继续改图" and "下载原图".
class ResultImage : public QWidget {
  Q_OBJECT

 public:
  ResultImage(ApiClient& api, QString id, QString mediaType, std::function<void(DraftFile)> onEdit,
              QWidget* parent = nullptr);

  // "图片-" + id + "." + the media type's subtype.
  static QString fileName(const QString& id, const QString& mediaType);
  const QString& id() const { return id_; }
  bool hasBytes() const { return !image_.isNull(); }
  bool failed() const { return failed_; }
  // The picture's own width over height once read; none before.
  std::optional<double> naturalRatio() const;

 signals:
  void imageRead();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void read();
  void download();
  void placeControls();

  QPointer<ApiClient> api_;
  QString id_;
  QString mediaType_;
  std::function<void(DraftFile)> onEdit_;
  QByteArray bytes_;
  QImage image_;
  bool reading_ = false;
  bool failed_ = false;
  bool hovered_ = false;
  int readGeneration_ = 0;
  StyledButton* retry_;
  QWidget* hoverBar_;
  QPointer<QWidget> menu_;
};

class ImageWorkspace : public QWidget {
  Q_OBJECT

 public:
  ImageWorkspace(WorkspaceScreenState& screen, QWidget* parent = nullptr);
  ~ImageWorkspace() override;

  ImageWorkspaceState& state() const { return *state_; }
  // Puts FILE as the composer's only attachment and remembers it, with IMAGE_ID, as the next
  // generation's reference; switches to the image section and focuses the composer.
  void editImage(const DraftFile& file, const QString& imageId);

 private:
  void follow();
  void rebuild();
  void rebuildOptions();
  void rebuildHistory();
  void syncComposer();
  QWidget* group(const Json& generation);

  QPointer<WorkspaceScreenState> screen_;
  QPointer<WorkspaceState> workspace_;
  ImageWorkspaceState* state_;
  QProgressBar* progress_;
  QWidget* messageRow_;
  QLabel* messageLabel_;
  StyledButton* refresh_;
  GenerationModes* modes_;
  QScrollArea* historyScroll_;
  QVBoxLayout* historyColumn_;
  QWidget* pendingBox_;
  QLabel* pendingPrompt_;
  QWidget* options_;
  QWidget* composerSlot_;
  QPointer<QWidget> composer_;
  std::map<QString, QPointer<QWidget>> groups_;  // by generation id
  // The reference put in by "继续改图": the very list the composer got, and the image's id.
  DraftFiles referenceFiles_;
  std::optional<QString> referenceImageId_;
};

// Registers the image page's builder with the workspace window.
void installImageWorkspace();

}  // namespace halvex
