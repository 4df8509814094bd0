#pragma once

// ComposerAddMenu: the composer's "+" button and its cascading menu — files from this computer or
// the project materials library, an expert, a skill, or a connector. The expert and skill
// catalogues load each time their submenu is shown, can be searched, and offer a retry when
// their load fails.

#include <QAbstractListModel>
#include <QPointer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWidget>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;

namespace halvex {

// How an entry's leading icon is drawn: an icon of the set, or an expert's avatar.
struct ChoiceIcon {
  QString name;
  double size = 18;
  // The expert's avatar value, and the service address a service picture is on.
  std::optional<QString> avatar;
  QUrl avatarBase;
};

// One entry of a catalogue or of the connector list.
struct ComposerChoice {
  QString label;
  QString description;
  std::function<void()> onSelected;
  ChoiceIcon icon;
};
using ComposerChoices = std::vector<ComposerChoice>;
using ChoiceLoader = std::function<QCoro::Task<ComposerChoices>()>;

// The indexes of CHOICES whose label and description, joined by a space, hold QUERY (already
// trimmed and lower-cased), in order. HAYSTACKS are the lower-cased joined texts.
std::vector<int> matchingChoices(const std::vector<QString>& haystacks, const QString& query);

class CatalogChoiceModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setChoices(std::shared_ptr<const ComposerChoices> choices, std::vector<int> shown);
  const ComposerChoice* choiceAt(int row) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::shared_ptr<const ComposerChoices> choices_;
  std::vector<int> shown_;
};

// One searchable catalogue inside a submenu ("专家" or "技能"). It starts its load when made.
class CatalogChoices : public QWidget {
  Q_OBJECT

 public:
  enum class Phase { Loading, Failed, Loaded };
  // ON_CHOSEN closes the menu and then runs the entry's action.
  CatalogChoices(QString title, ChoiceLoader loader, std::function<void(const ComposerChoice&)> onChosen,
                 QWidget* parent = nullptr);

  Phase phase() const { return phase_; }
  const QString& title() const { return title_; }
  QLineEdit* searchField() const { return search_; }
  QPushButton* retryButton() const { return retry_; }
  QLabel* emptyLine() const { return empty_; }
  QListView* list() const { return list_; }
  // The labels shown now, in order.
  std::vector<QString> shownLabels() const;
  int loads() const { return loads_; }
  int rowHeight() const;
  void choose(int row);

 signals:
  void phaseChanged();

 private:
  QCoro::Task<> load();
  void applyQuery();
  void refresh();

  QString title_;
  ChoiceLoader loader_;
  std::function<void(const ComposerChoice&)> onChosen_;
  Phase phase_ = Phase::Loading;
  int generation_ = 0;
  int loads_ = 0;
  QString query_;
  std::shared_ptr<const ComposerChoices> choices_;
  std::vector<QString> haystacks_;
  QLineEdit* search_;
  QProgressBar* progress_;
  QPushButton* retry_;
  QLabel* empty_;
  QListView* list_;
  CatalogChoiceModel* model_;
};

class ComposerAddMenu : public QToolButton {
  Q_OBJECT

 public:
  struct Sources {
    std::function<void()> onLocalFiles;
    std::function<void()> onLibrary;
    ChoiceLoader loadExperts;
    std::function<void()> onMoreExperts;
    ChoiceLoader loadSkills;
    std::function<void()> onManageSkills;
    std::function<ComposerChoices()> connectors;
  };

  explicit ComposerAddMenu(Sources sources, QWidget* parent = nullptr);

  bool isMenuOpen() const { return open_; }
  // The menu and its submenus; the catalogue submenus are filled each time they show.
  QMenu* rootMenu() const { return menu(); }
  QMenu* submenu(const QString& label) const;
  // The catalogue of a submenu while it is shown.
  CatalogChoices* catalog(const QString& label) const;
  // Fills a submenu as its showing does (for the menu's own use and for tests).
  void fillSubmenu(const QString& label);
  // Closes the whole menu, then runs ACTION.
  void closeThen(const std::function<void()>& action);
  double plusTurn() const { return turn_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  QMenu* addSubmenu(QMenu* into, const QString& label, const QString& icon, int width);

  Sources sources_;
  bool open_ = false;
  double turn_ = 0;
  QVariantAnimation turning_;
  std::map<QString, QPointer<QMenu>> submenus_;
};

}  // namespace halvex
