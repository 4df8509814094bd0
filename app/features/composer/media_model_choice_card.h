#pragma once

// MediaModelChoiceCard: the card above the composer while a turn waits for the user to pick the
// model of an image, video or music generation. It lists the offered models, the parameters of
// the highlighted one as chip rows (and the duration slider for video), the price in 算力, and
// the start and cancel buttons. It holds no state: every change goes out as a new settings
// record, and the owner stores it on the turn and builds the card again.

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/session/media_model_choice_rules.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace halvex {

struct MediaModelChoiceInputs {
  QString kind;  // "图片", "视频" or "音乐"
  MediaChoice settings;
  std::vector<QString> ratios;
  std::vector<QString> counts;
  std::vector<Json> models;
  std::optional<QString> highlightedId;
  QUrl baseUrl;

  bool operator==(const MediaModelChoiceInputs& other) const = default;
};

struct MediaModelChoiceActions {
  std::function<void(MediaChoice)> onSettingsChanged;
  std::function<void(QString)> onModelSelected;
  // A model id starts generation; none cancels.
  std::function<void(std::optional<QString>)> onFinished;
};

// One titled row of chips: KEY is the settings key, OPTIONS pairs of (value, text).
struct MediaChoiceRow {
  QString title;
  QString key;
  std::vector<std::pair<QString, QString>> options;
  std::optional<QString> selectedValue;
};

class MediaModelChoiceCard : public QWidget {
  Q_OBJECT

 public:
  explicit MediaModelChoiceCard(MediaModelChoiceActions actions, QWidget* parent = nullptr);

  void build(const MediaModelChoiceInputs& inputs);
  const MediaModelChoiceInputs& inputs() const { return inputs_; }

  // The chip rows the settings of KIND offer for the highlighted model (the duration slider aside).
  static std::vector<MediaChoiceRow> choices(const MediaModelChoiceInputs& inputs, const MediaQuote& quote);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  const Json* highlightedModel() const;
  QWidget* buildList(QWidget* parent, const MediaQuote& quote);
  QWidget* chipRow(const MediaChoiceRow& row, QWidget* parent);
  QWidget* durationRow(const MediaQuote& quote, QWidget* parent);
  void changeSetting(const QString& key, const QString& value);
  void start();
  void fitList();

  MediaModelChoiceActions actions_;
  MediaModelChoiceInputs inputs_;
  QVBoxLayout* column_;
  QWidget* body_ = nullptr;
  QScrollArea* list_ = nullptr;
  QPointer<QWidget> watchedWindow_;
};

}  // namespace halvex
