#pragma once

// The desktop layout of the project materials library: a heading with search, the project and
// type drop-downs and the new-project, add and refresh buttons; the materials as a grid of cards
// (page form, the workspace's materials section) or as a checklist (dialog form, opened from the
// composer to pick attachments); the detail of a material with its versions; and the dialogs of
// its actions. It draws a MaterialsLibrary and sends it the user's intents.

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/media/draft_file.h"
#include "app/features/materials/materials_library.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace halvex::materials {

class ProjectMaterialsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRefreshMilliseconds = 15000;

  // Page form when INPUTS carries the use-files callback, else dialog form.
  explicit ProjectMaterialsView(MaterialsInputs inputs, QWidget* parent = nullptr);
  ~ProjectMaterialsView() override;

  MaterialsLibrary& library() const { return *library_; }

  // Columns of the page grid for a width: max(1, floor((W + 12) / 202)).
  static int gridColumns(int width);

  // Dialog form: shows the library over PARENT and answers the picked files, none when closed.
  static QCoro::Task<std::optional<std::vector<DraftFile>>> choose(MaterialsInputs inputs, QWidget* parent);

 signals:
  void closeRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void layoutCards();
  QWidget* card(const Json& entry);
  QWidget* checklistRow(const Json& entry);
  QWidget* thumbnail(const Json& entry, QWidget* parent);
  QToolButton* menuButton(const Json& entry, QDialog* detail = nullptr);
  void showMenu(const Json& entry, const QPoint& globalPosition);
  void openDetail(const Json& entry);
  // The detail's version rows, each with its menu (which closes DETAIL first).
  void addVersionRows(QVBoxLayout* column, const Json& entry, QDialog* detail);
  void createLibrary();
  void installPrompts();
  void tick();

  MaterialsLibrary* library_;
  QLabel* title_;
  QLineEdit* search_;
  QPushButton* projectMenu_;
  QPushButton* typeMenu_;
  QToolButton* createButton_;
  QToolButton* addButton_;
  QToolButton* refreshButton_;
  QProgressBar* progress_;
  QLabel* error_;
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
  QLabel* empty_;
  QPushButton* closeButton_ = nullptr;
  QPushButton* useButton_ = nullptr;
  QTimer* refresh_ = nullptr;
  std::vector<QWidget*> cards_;
};

}  // namespace halvex::materials
