#pragma once

// ChatImage: a picture inside a message — an attachment of a user message or a reply, or an
// image the assistant generated. It shows a small thumbnail (decoded 400 pixels wide off the UI
// thread, fitted into 200 x 152) with the image menu, opens the large preview on a click (loading
// the full picture first where only the service's reduced preview was shown), and offers a retry
// when loading failed.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/async/still_current.h"
#include "app/core/theme/widget_states.h"

namespace halvex {

class ImageMenu;

// The look of a message's file buttons: a light fill, 32 high, corners of 8.
ButtonStyle chatAttachmentButtonStyle(const QWidget* context);

// A generated image a reply names: its attachment id and the file name after the last "/".
struct GeneratedImageSource {
  QString id;
  QString name;
};
// The generated image SOURCE names (an image source or a link target such as
// "sandbox:/mnt/data/image-<uuid>.png"), or none.
std::optional<GeneratedImageSource> generatedImageSource(const QString& source);

using ImageBytesLoader = std::function<QCoro::Task<QByteArray>()>;

struct ChatImageInputs {
  QString name;
  bool replyImage = false;  // of a reply (its attachments and generated images): always loaded whole
  ImageBytesLoader loadPreview;  // optional: the service's reduced preview
  ImageBytesLoader loadImage;    // the full picture
  std::function<void()> onDownload;  // optional: downloads the attachment
};

class ChatImage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDecodeWidth = 400;
  static constexpr QSize kShownBound{200, 152};

  enum class Phase { Loading, Failed, Shown, Unreadable };

  explicit ChatImage(ChatImageInputs inputs, QWidget* parent = nullptr);

  Phase phase() const { return phase_; }
  bool usesPreview() const { return inputs_.loadPreview && !inputs_.replyImage; }
  bool isOpening() const { return opening_; }
  bool isLoadingFullImage() const { return loadingFull_; }
  // The decoded thumbnail (null until shown).
  const QImage& thumbnail() const { return thumbnail_; }

  // Loads the thumbnail again (the retry button).
  void retry();
  // Opens the preview of the shown picture (a click on it).
  QCoro::Task<> openImage();

 signals:
  void phaseChanged();

 private:
  QCoro::Task<> loadThumbnail();
  void showPhase();
  void setPhase(Phase phase);

  ChatImageInputs inputs_;
  Phase phase_ = Phase::Loading;
  QByteArray bytes_;
  QImage thumbnail_;
  bool opening_ = false;
  bool loadingFull_ = false;
  Generation loadGeneration_;
  QWidget* content_ = nullptr;
  QWidget* cover_ = nullptr;
};

}  // namespace halvex
