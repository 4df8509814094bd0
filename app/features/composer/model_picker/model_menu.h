#pragma once

// ModelMenu: the desktop model chooser. A layer over the whole window (a transparent barrier: a
// press outside the panels dismisses it) holding a two-level list beside the model button
// (brands, then the models of one brand) and the facts panel of the model under the pointer.
// While the catalogue reloads the list shows a progress indicator; a failed or empty catalogue
// shows an alert instead.

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/core/widgets/hover_tracker.h"
#include "app/features/composer/model_picker/model_choice_rules.h"
#include "app/features/composer/model_picker/model_menu_placement.h"
#include "app/session/workspace_state.h"

class QScrollArea;
class QVBoxLayout;
class QTimer;

namespace halvex {

class ModelFacts;
class ModelLogo;
class ModelMenuRow;

struct ModelMenuInputs {
  // The button's bounds in the menu's (the window's) coordinates, asked again on every layout.
  std::function<QRectF()> anchor;
  bool placeAbove = false;
  QUrl baseUrl;
  std::map<QString, ReasoningEffort> efforts;
  std::optional<qint64> contextTokens;
  // Null: the facts panel cannot change them.
  std::function<void(const QString& id, ReasoningEffort effort)> onEffort;
  std::function<void(const QString& id, qint64 tokens)> onContext;
};

class ModelMenu : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kRowMinHeight = 32;

  // Covers WINDOW; starts in the loading state.
  ModelMenu(QWidget* window, ModelMenuInputs inputs);
  ~ModelMenu() override;

  // Called once with the picked id, or with none when dismissed; the menu deletes itself after.
  std::function<void(std::optional<QString> id)> onClosed;

  void showCatalog(ModelCatalogChoice catalog);
  void showFailure(QString message);
  bool isLoading() const { return loading_; }
  QString failure() const { return failure_; }
  void closeWith(std::optional<QString> id);
  bool isClosing() const { return closing_; }

  // ---- the two levels ----
  const std::vector<ModelBrand>& brands() const { return brands_; }
  std::optional<QString> openBrand() const { return openBrand_; }
  void openBrandKey(const QString& key);
  void returnToBrands();
  std::optional<QString> highlighted() const { return highlighted_; }
  // Highlights the model ID of the open brand (the facts panel follows); nothing when it is
  // already highlighted.
  void highlight(const QString& id);
  const QString& chosenId() const { return catalog_.selected; }

  // The rows as shown, top to bottom; the facts panel, or null when none shows.
  std::vector<ModelMenuRow*> rows() const;
  ModelFacts* facts() const;
  QRect menuRect() const;
  QRect factsRect() const;
  const ModelMenuPlacement& placement() const { return placement_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildRows();
  void rebuildFacts();
  void relayout();
  void clearRows();
  const ModelBrand* brandOf(const QString& key) const;

  QPointer<QWidget> window_;
  ModelMenuInputs inputs_;
  ModelCatalogChoice catalog_;
  std::vector<ModelBrand> brands_;
  std::optional<QString> openBrand_;
  std::optional<QString> highlighted_;
  bool loading_ = true;
  bool closing_ = false;
  QString failure_;
  ModelMenuPlacement placement_;
  QRectF menuRect_;
  QRectF factsRect_;
  QRectF alertRect_;
  int spinnerAngle_ = 0;

  QScrollArea* list_;
  QWidget* listContent_;
  QVBoxLayout* listLayout_;
  QScrollArea* factsScroll_;
  QPointer<ModelFacts> facts_;
  QWidget* alertClose_ = nullptr;
  QTimer* spinner_;
};

// One row of the list: a brand, the way back, or a model.
class ModelMenuRow : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { Brand, Back, Model };

  ModelMenuRow(Kind kind, QString text, const Json& logoEntry, QUrl baseUrl, QWidget* parent = nullptr);
  Kind kind() const { return kind_; }
  const QString& text() const { return text_; }
  // The model's id or the brand's key (empty for the way back).
  QString key;
  bool chosen = false;       // the chosen model: semibold name
  bool selectedBrand = false;
  bool tinted = false;       // highlighted (or chosen while nothing is)
  void setTinted(bool tinted);
  QWidget* meta() const { return meta_; }

  std::function<void()> onActivate;
  std::function<void()> onHighlight;

  QSize sizeHint() const override;
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  double textLeft() const;
  double textWidth(int width) const;
  void placeMeta();

  Kind kind_;
  QString text_;
  ModelLogo* logo_ = nullptr;
  QWidget* meta_ = nullptr;
  void highlightOnEntering();
  const HoverTracker* hover_ =
      new HoverTracker(this, [this](bool hovered) { if (hovered) highlightOnEntering(); });

  friend class ModelMenu;
};

// The tag, interface status and "current" check of a model row.
class ModelRowMeta : public QWidget {
  Q_OBJECT

 public:
  ModelRowMeta(const Json& model, bool current, QWidget* parent = nullptr);
  QString tagText() const { return tag_; }
  QColor tagBackground() const;
  QColor tagForeground() const;
  QString statusLabel() const;
  bool isCurrent() const { return current_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  Json model_;
  bool current_;
  QString tag_;
  QImage tagIcon_;
};

}  // namespace halvex
