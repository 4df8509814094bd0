#pragma once

// ModelPickerButton: the composer's model control. Shows the selected model's logo and name and
// opens the desktop model menu (brands, then models, with the facts panel of the model under the
// pointer). It keeps no model state: it reads the model choices and every choice goes through
// them (selectModel, selectEffort, selectContext); the state reloads the catalogue.

#include <QPointer>
#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/theme/widget_states.h"
#include "app/core/widgets/hover_tracker.h"

namespace halvex {

class WorkspaceState;
class ModelLogo;
class ModelMenu;

class ModelPickerButton : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 36;

  explicit ModelPickerButton(WorkspaceState& state, QWidget* parent = nullptr);
  ~ModelPickerButton() override;

  // The large variant (16 px semibold name, transparent background, chevron, no logo).
  void setProminent(bool prominent);
  // The menu prefers to open above the button (it still flips when there is no room).
  void setPlaceAbove(bool placeAbove) { placeAbove_ = placeAbove; }
  // A caller's style replaces the built-in stadium; with one the chevron shows and the logo
  // (or its fallback icon) always shows.
  void setButtonStyle(std::optional<ButtonStyle> style);

  // The text shown: the selected model's display_name, else the placeholder.
  QString text() const { return text_; }
  bool showsLogo() const;
  ModelLogo* logo() const { return logo_; }

  // Opens the menu under the button (also what a click does); the catalogue reloads meanwhile.
  void openMenu();
  // The open menu, or null.
  ModelMenu* openedMenu() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void refresh();
  QString placeholder() const;
  QFont textFont() const;
  bool showsChevron() const { return prominent_ || style_.has_value(); }
  QCoro::Task<> loadCatalog(QPointer<ModelMenu> menu);

  WorkspaceState& state_;
  ModelLogo* logo_;
  QPointer<ModelMenu> menu_;
  QString text_;
  bool prominent_ = false;
  bool placeAbove_ = false;
  std::optional<ButtonStyle> style_;
  const HoverTracker* hover_ = new HoverTracker(this);
  bool pressed_ = false;
};

}  // namespace halvex
