#pragma once

// The chips above the composer's text field: one per attached file (kind icon, name, a hover or
// click preview card, the remove button), the chosen expert, and the referenced skill. Chips
// only report the user's intent; the composer decides what removal does.

#include <QByteArray>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/core/media/draft_file.h"
#include "app/core/widgets/hover_tracker.h"

class QLabel;
class QToolButton;

namespace halvex {

enum class AttachmentKind { Image, Video, File };
AttachmentKind attachmentKind(const QString& name);
// Only these react to hover and click: images, videos and text-like files.
bool isPreviewableAttachment(const QString& name);

// Where the preview card goes in an overlay of OVERLAY size for a chip body at BODY.
struct PreviewCardPlacement {
  QRect rect;        // its height is the maximum height
  bool above = false;
};
PreviewCardPlacement previewCardPlacement(QSize overlay, QRect body);

// What the card shows of a file that is no image or video: its first 2048 bytes as text (at
// most 8 lines), or the reason it cannot.
QString attachmentTextPreview(const QByteArray& bytes);

class ComposerAttachmentChip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 26;
  static constexpr int kNameWidth = 164;
  static constexpr std::chrono::milliseconds kHoverDelay{300};

  // ON_REMOVE empty: the remove button is inactive.
  ComposerAttachmentChip(DraftFile file, std::function<void()> onRemove, QWidget* parent = nullptr);
  ~ComposerAttachmentChip() override;

  const DraftFile& file() const { return file_; }
  // The open preview card, or null.
  QWidget* previewCard() const { return card_; }
  bool isPinned() const { return pinned_; }
  QToolButton* removeButton() const { return removeButton_; }
  QWidget* body() const { return body_; }
  // Cancels the hover timer, unpins, closes the card.
  void close();

  // The window's full image preview; when none is set, a click on an image pins its card.
  static std::function<void(const QByteArray& bytes, const QString& name, QWidget* context)>& imagePreview();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void openCard();
  void clickBody();

  DraftFile file_;
  std::function<void()> onRemove_;
  QToolButton* removeButton_;
  QWidget* body_;
  QTimer hoverTimer_;
  QPointer<QWidget> card_;
  bool pinned_ = false;
};

class ComposerExpertChip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaximumWidth = 168;
  // AVATAR is the expert's picture, 17 pixels (may be null: none is shown).
  ComposerExpertChip(const QString& name, QWidget* avatar, std::function<void()> onRemove, QWidget* parent = nullptr);
  QToolButton* removeButton() const { return removeButton_; }
  bool isHovered() const { return hover_->isHovered(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QToolButton* removeButton_;
  const HoverTracker* hover_ = new HoverTracker(this);
};

// The referenced skill: "技能 · " and its name, deletable.
class ComposerSkillChip : public QWidget {
  Q_OBJECT

 public:
  ComposerSkillChip(const QString& skillName, std::function<void()> onRemove, QWidget* parent = nullptr);
  QToolButton* removeButton() const { return removeButton_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QToolButton* removeButton_;
};

}  // namespace halvex
