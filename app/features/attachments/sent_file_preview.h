#pragma once

// SentFilePreview: a file sent with a message, shown in its browser tab. Text and source files
// show as text (source files coloured by the code view), other formats and files over 1 MiB say
// why they are not shown, and "另存为" saves the file whatever its format. The bytes are asked
// for once, when the preview is made, and again only on a retry.

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/async/shared_task.h"
#include "app/core/async/still_current.h"

class QVBoxLayout;

namespace halvex {

inline constexpr qsizetype kSentFilePreviewLimit = 1048576;

// The text to show for a sent file of NAME and MEDIA_TYPE holding BYTES: "文件为空" for an empty
// file; throws LocalFailure "此格式暂不支持预览", "文件超过 1 MiB，可另存为后查看" or
// "无法以 UTF-8 文本预览" for what it does not show.
QString sentFileText(const QString& name, const std::optional<QString>& mediaType, const QByteArray& bytes);

class SentFilePreview : public QWidget {
  Q_OBJECT

 public:
  using BytesLoader = std::function<QCoro::Task<QByteArray>()>;

  SentFilePreview(QString name, std::optional<QString> mediaType, BytesLoader loader, QWidget* parent = nullptr);

  // Asks for the bytes again and shows them anew (the retry button).
  void retry();
  // Saves the file through the save dialog; a failure says "保存附件失败".
  QCoro::Task<> save();

 signals:
  // The content below the save button was replaced (loaded, refused or failed).
  void contentChanged();

 private:
  QCoro::Task<> read();
  void showContent(QWidget* content);

  QString name_;
  std::optional<QString> mediaType_;
  BytesLoader loader_;
  SharedTask<QByteArray> bytes_;
  Generation readGeneration_;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace halvex
