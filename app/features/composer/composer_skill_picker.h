#pragma once

// ComposerSkillPicker: the panel at the top of the composer box while a "/" query is open. It
// lists the catalogue skills the query finds (an enabled one is chosen with a click, any other
// carries "安装并选择"), a progress indicator while the catalogue first loads, or one line that
// says why nothing is listed. It has no keyboard selection: Enter still sends the draft.

#include <QAbstractListModel>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/session/skill_installations.h"

class QLabel;
class QListView;
class QProgressBar;

namespace halvex {

// The line the picker shows when no skill is listed, empty while skills are listed.
QString skillPickerMessage(bool loading, bool hasCatalogue, const QString& error, const QString& query,
                           bool anyVisible);

// The listed skills: places in a shared catalogue, so a keystroke copies no skill; names and
// descriptions are read only for the rows painted.
class SkillSuggestionModel : public QAbstractListModel {
 public:
  struct Row {
    int index = 0;
    bool enabled = false;
    bool operator==(const Row&) const = default;
  };
  using Catalogue = SkillInstallations::OfficialCatalogue;
  using QAbstractListModel::QAbstractListModel;
  void setRows(std::shared_ptr<const Catalogue> catalogue, std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }
  const std::shared_ptr<const Catalogue>& catalogue() const { return catalogue_; }
  const Json& skillAt(int row) const;
  QString nameAt(int row) const;  // "未命名技能" for a skill without one
  QString descriptionAt(int row) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::shared_ptr<const Catalogue> catalogue_;
  std::vector<Row> rows_;
};

class ComposerSkillPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxHeight = 240;
  static constexpr int kRowHeight = 52;

  ComposerSkillPicker(std::function<void(const Json& skill)> onChoose, std::function<void(const Json& skill)> onInstall,
                      QWidget* parent = nullptr);

  // Shows (and lists) the suggestions of SKILLS for the open QUERY.
  void showSuggestions(const SkillInstallations& skills, const QString& query);

  QListView* list() const { return list_; }
  QLabel* messageLine() const { return message_; }
  QProgressBar* progress() const { return progress_; }
  const SkillSuggestionModel& model() const { return *model_; }
  // A click on row ROW at X (the row's own coordinates): the install button or the row.
  void pressRow(int row, int x);
  // The install button's rectangle inside a row of WIDTH.
  static QRect installButtonRect(int width);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(const Json&)> onChoose_;
  std::function<void(const Json&)> onInstall_;
  QProgressBar* progress_;
  QListView* list_;
  QLabel* message_;
  SkillSuggestionModel* model_;
  // What the list was made from: the same catalogue, install states and query list the same.
  struct Listed {
    std::shared_ptr<const SkillInstallations::OfficialCatalogue> catalogue;
    std::shared_ptr<const SkillInstallations::InstallStates> states;
    QString query;
    bool operator==(const Listed&) const = default;
  };
  std::optional<Listed> listed_;
};

}  // namespace halvex
