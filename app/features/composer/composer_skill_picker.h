#pragma once

// ComposerSkillPicker: the panel at the top of the composer box while a "/" query is open. It
// lists the catalogue skills the query finds (an enabled one is chosen with a click, any other
// carries "安装并选择"), a progress indicator while the catalogue first loads, or one line that
// says why nothing is listed. It has no keyboard selection: Enter still sends the draft.

#include <QAbstractListModel>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/core/api/json.h"

class QLabel;
class QListView;
class QProgressBar;

namespace halvex {

class SkillInstallations;

// The line the picker shows when no skill is listed, empty while skills are listed.
QString skillPickerMessage(bool loading, bool hasCatalogue, const QString& error, const QString& query,
                           bool anyVisible);

class SkillSuggestionModel : public QAbstractListModel {
 public:
  struct Row {
    Json skill;
    QString name;
    QString description;
    bool enabled = false;
  };
  using QAbstractListModel::QAbstractListModel;
  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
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
  std::vector<QString> shownIds_;
};

}  // namespace halvex
