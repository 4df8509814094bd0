/*
 * Shows the skill suggestions for an open slash query inside the composer box. showSuggestions
 * reads the catalogue, install states and visible indexes from SkillInstallations. It turns them
 * into index-and-enabled rows in SkillSuggestionModel, but only when its inputs changed, and then
 * sets which of the progress bar, list and message line are visible. The model keeps a shared
 * catalogue pointer whose skills the rows index into, and the delegate paints each row straight
 * from that model. A click on the list goes to pressRow, which calls onChoose for an enabled
 * skill, or onInstall only when the x falls inside the install button's rectangle.
 */
#include "app/features/composer/composer_skill_picker.h"

#include <QLabel>
#include <QCursor>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/core/api/json_members.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/session/composer_state.h"
#include "app/session/skill_installations.h"

namespace halvex {

namespace {

const QString kInstall = QStringLiteral("安装并选择");

// Paints rows from the model's Row entries rather than from item data roles, because the enabled
// flag decides both the hover tint and whether the install button is drawn.
class SuggestionDelegate : public QStyledItemDelegate {
 public:
  SuggestionDelegate(const SkillSuggestionModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // Every row is kRowHeight tall, and installButtonRect and pressRow place and hit-test the
    // button on that same height.
    return {0, ComposerSkillPicker::kRowHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Guards the rows() access: a row index at or past the end paints nothing.
    if (index.row() >= int(model_->rows().size())) return;
    const SkillSuggestionModel::Row& row = model_->rows()[index.row()];
    const QString name = model_->nameAt(index.row());
    const QString description = model_->descriptionAt(index.row());
    const QWidget* view = option.widget;
    const AppTheme& theme = AppTheme::of(view);
    const ColorScheme& scheme = theme.colorScheme;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect area = option.rect;
    // Only enabled rows get the hover tint, since a click on a disabled row outside its button
    // does nothing.
    if (row.enabled && (option.state & QStyle::State_MouseOver)) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(HalvexStyle::hoverTint(scheme));
      painter->drawRoundedRect(QRectF(area).adjusted(2, 1, -2, -1), 6, 6);
    }
    AppIcon::paint(*painter, QRectF(area.left() + 10, area.center().y() - 8, 16, 16), QStringLiteral("sparkles"),
                   scheme.primary(), 16);
    // installButtonRect works in row-relative coordinates; translating by the row's top-left moves
    // it into the view's coordinates.
    const QRect install = ComposerSkillPicker::installButtonRect(area.width()).translated(area.topLeft());
    const int left = area.left() + 36;
    // On a disabled row the text stops 10 px before the install button, so a long name is elided
    // instead of running under the button.
    const int right = row.enabled ? area.right() - 10 : install.left() - 10;
    const int width = std::max(0, right - left);
    const QFont nameFont = theme.font(TextStyle{.size = 14, .weight = 500});
    const QFont descriptionFont = theme.font(TextStyle{.size = 12});
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics descriptionMetrics(descriptionFont);
    // Centres the two-line block of name, 2 px gap and description on the row: with a name height
    // of 20 and a description height of 16 the block is 38, so top is the centre minus 19.
    const int top = area.center().y() - (nameMetrics.height() + descriptionMetrics.height() + 2) / 2;
    painter->setFont(nameFont);
    painter->setPen(scheme.onSurface());
    painter->drawText(QRect(left, top, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(name, Qt::ElideRight, width));
    painter->setFont(descriptionFont);
    painter->setPen(scheme.onSurfaceVariant());
    painter->drawText(QRect(left, top + nameMetrics.height() + 2, width, descriptionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, descriptionMetrics.elidedText(description, Qt::ElideRight, width));
    if (!row.enabled) {
      painter->setPen(QPen(scheme.primary(), 1));
      painter->setBrush(Qt::NoBrush);
      // The half-pixel inset puts the 1 px outline on whole device pixels.
      painter->drawRoundedRect(QRectF(install).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
      painter->setFont(descriptionFont);
      painter->drawText(install, Qt::AlignCenter, kInstall);
    }
    painter->restore();
  }

 private:
  const SkillSuggestionModel* model_;
};

}  // namespace

// Empty while the first load has no catalogue yet (the progress bar shows instead) or while any
// row is listed. Otherwise a load error wins; then a catalogue with nothing listed gets one of two
// lines depending on whether a query was typed; and no catalogue at all gets the last line.
QString skillPickerMessage(bool loading, bool hasCatalogue, const QString& error, const QString& query,
                           bool anyVisible) {
  if ((loading && !hasCatalogue) || anyVisible) return {};
  if (!error.isEmpty()) return error;
  if (hasCatalogue) return query.isEmpty() ? QStringLiteral("可用技能均已停用") : QStringLiteral("没有匹配的技能");
  return QStringLiteral("暂无已发布技能");
}

// The reset brackets the swap so the view drops every cached row. Catalogue and rows are replaced
// together because each Row::index points into catalogue->skills.
void SkillSuggestionModel::setRows(std::shared_ptr<const Catalogue> catalogue, std::vector<Row> rows) {
  beginResetModel();
  catalogue_ = std::move(catalogue);
  rows_ = std::move(rows);
  endResetModel();
}

// No bounds check: ROW must lie within rows_ and its index within the catalogue's skills. pressRow
// and the delegate check the row first.
const Json& SkillSuggestionModel::skillAt(int row) const { return catalogue_->skills[rows_[row].index]; }

QString SkillSuggestionModel::nameAt(int row) const {
  const QString name = jsonTextOrEmpty(skillAt(row), "name");
  return name.isEmpty() ? QStringLiteral("未命名技能") : name;
}

QString SkillSuggestionModel::descriptionAt(int row) const { return jsonTextOrEmpty(skillAt(row), "description"); }

// A flat list: any valid parent has no children.
int SkillSuggestionModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant SkillSuggestionModel::data(const QModelIndex& index, int role) const {
  if (index.row() < 0 || index.row() >= int(rows_.size())) return {};
  if (role == Qt::DisplayRole) return nameAt(index.row());
  if (role == Qt::ToolTipRole) return descriptionAt(index.row());
  return {};
}

// Stacks a 3 px progress bar, the list and the message label in one column; showSuggestions
// decides which of them are visible.
ComposerSkillPicker::ComposerSkillPicker(std::function<void(const Json&)> onChoose,
                                         std::function<void(const Json&)> onInstall, QWidget* parent)
    : QWidget(parent), onChoose_(std::move(onChoose)), onInstall_(std::move(onInstall)) {
  setObjectName(QStringLiteral("composerSkillPicker"));
  setMaximumHeight(kMaxHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(0);
  progress_ = new QProgressBar(this);
  // A range of 0 to 0 turns QProgressBar into a busy indicator with no value.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(3);
  column->addWidget(progress_);
  list_ = new QListView(this);
  list_->setFrameShape(QFrame::NoFrame);
  // Uniform sizes let the view take the first row's fixed size hint for every row.
  list_->setUniformItemSizes(true);
  // Mouse tracking is what delivers State_MouseOver to the delegate for the hover tint.
  list_->setMouseTracking(true);
  // With no selection and no focus the list never takes keys from the composer field.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->viewport()->setAutoFillBackground(false);
  list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  model_ = new SkillSuggestionModel(this);
  list_->setModel(model_);
  list_->setItemDelegate(new SuggestionDelegate(model_, list_));
  column->addWidget(list_);
  // clicked carries only the index, so x is recomputed from the cursor mapped into the viewport,
  // minus the row's left edge. That gives the row-relative x that installButtonRect uses.
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    const QRect row = list_->visualRect(index);
    pressRow(index.row(), list_->viewport()->mapFromGlobal(QCursor::pos()).x() - row.left());
  });
  message_ = new QLabel(this);
  message_->setWordWrap(true);
  message_->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; padding: 8px 10px;")
                              .arg(AppTheme::of(parent).colorScheme.onSurfaceVariant().name()));
  column->addWidget(message_);
}

// For a row 400 px wide: x = 400 - 88 - 10 = 302, y = (52 - 26) / 2 = 13, size 88 by 26.
QRect ComposerSkillPicker::installButtonRect(int width) {
  constexpr int kWidth = 88;
  constexpr int kHeight = 26;
  return {width - kWidth - 10, (kRowHeight - kHeight) / 2, kWidth, kHeight};
}

void ComposerSkillPicker::showSuggestions(const SkillInstallations& skills, const QString& query) {
  const auto catalogue = skills.officialCatalogue();
  const bool hasCatalogue = !catalogue->skills.empty();
  const bool loadingFirst = skills.isLoading() && !hasCatalogue;
  // Listed's defaulted equality compares the shared pointers by identity, so the same catalogue
  // and states objects with an equal query count as an unchanged list.
  const Listed source{catalogue, skills.installStates(), query};
  // The composer refreshes several times a keystroke; the list is worked out once per change.
  if (loadingFirst || source != listed_) {
    std::vector<SkillSuggestionModel::Row> listed;
    if (!loadingFirst) {
      const std::vector<int> visible = skills.visibleOfficialSkillIndexes();
      listed.reserve(visible.size());
      for (const int index : visible) {
        listed.push_back(
            {index, source.states->value(catalogue->ids[index], SkillInstallState::Absent) == SkillInstallState::Enabled});
      }
    }
    listed_ = loadingFirst ? std::nullopt : std::optional<Listed>(source);
    // Only a changed list is laid out again.
    if (catalogue != model_->catalogue() || listed != model_->rows()) model_->setRows(catalogue, std::move(listed));
  }
  const int rows = model_->rowCount();
  const QString message = skillPickerMessage(skills.isLoading(), hasCatalogue, skills.loadError(), query, rows > 0);
  progress_->setVisible(loadingFirst);
  list_->setVisible(rows > 0);
  // For example, 3 rows give 156 px, while 5 rows give 260, which is capped at 232: kMaxHeight
  // less the 4 + 4 px of layout margins.
  list_->setFixedHeight(std::min(rows * kRowHeight, kMaxHeight - 8));
  message_->setText(message);
  // Here skillPickerMessage never returns empty, because its empty cases are exactly a first load
  // or listed rows.
  message_->setVisible(!loadingFirst && rows == 0);
  show();
}

void ComposerSkillPicker::pressRow(int row, int x) {
  // Rejects a row index outside the current rows, for instance from a click handled after the list
  // changed.
  if (row < 0 || row >= int(model_->rows().size())) return;
  const SkillSuggestionModel::Row& entry = model_->rows()[row];
  // A copy: choosing changes the state, which lists the picker anew.
  const Json skill = model_->skillAt(row);
  if (entry.enabled) {
    if (onChoose_) onChoose_(skill);
    return;
  }
  // A skill that is not enabled is chosen only through its install button.
  const QRect install = installButtonRect(list_->viewport()->width());
  // The test includes the right edge, since QRect::right() is left + width - 1: x from 302 to 389
  // for a 400 px row.
  if (x >= install.left() && x <= install.right() && onInstall_) onInstall_(skill);
}

void ComposerSkillPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  painter.setPen(QPen(scheme.outlineVariant(), 1));
  painter.setBrush(scheme.surfaceContainerLowest());
  // Draws the panel's rounded surface and outline behind its children, inset half a pixel so the 1
  // px line stays sharp.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace halvex
