/*
 * Shows the account's installed skills as a grid of tiles under a header with search and a batch
 * mode that enables, disables or uninstalls several skills at once. The owner passes everything
 * through setInputs: entries, install states, column count, loading and failure state, and
 * callbacks. Each change to inputs, query, batch mode or selection calls rebuild, which discards
 * the whole content widget and builds it again. applyTo runs per-skill changes through
 * inputs_.change one after another, marking them busy so their controls stay disabled until the
 * batch ends.
 */
#include "app/features/markets/installed_skills_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/compact_switch.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/markets/market_toolbar.h"
#include "app/features/markets/skill_mark.h"

namespace halvex {

namespace {

// One installed skill: mark, name, switch or checkbox, description; a press elsewhere selects it
// in batch mode and opens its detail otherwise.
class InstalledTile : public QWidget {
 public:
  // The tile only reports presses; whether a press selects or opens the detail is decided by the
  // closure rebuild hands it.
  InstalledTile(std::function<void()> onPress, QWidget* parent) : QWidget(parent), onPress_(std::move(onPress)) {
    setObjectName(QStringLiteral("installedSkillTile"));
    setFixedHeight(92);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = AppTheme::of(this).colorScheme;
    painter.setPen(QPen(scheme.outlineVariant(), 1));
    painter.setBrush(scheme.surface());
    // The half-pixel inset puts the 1px outline on pixel centres so it is not clipped at the
    // widget edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Fires on release and only when the release is still inside the tile, so a press dragged off
    // does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPress_) onPress_();
  }

 private:
  std::function<void()> onPress_;
};

// Ignored horizontal policy with zero minimum width lets the label shrink with the tile instead of
// widening the grid; plain text format keeps names from being read as rich text.
QLabel* elidedLabel(const QString& text, QWidget* parent, TextStyle style, const QColor& color) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::of(parent).font(style));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
  label->setText(text);
  label->setMinimumWidth(0);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

// The icon is optional; an empty name leaves a text-only button.
StyledButton* outlined(QWidget* parent, const QString& text, const QString& icon) {
  auto* button = new StyledButton(text, marketOutline, parent);
  if (!icon.isEmpty()) button->setIconName(icon, 16);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

InstalledSkillsPage::InstalledSkillsPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("installedSkillsPage"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(18, 12, 18, 12);
}

void InstalledSkillsPage::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  rebuild();
}

void InstalledSkillsPage::setQuery(const QString& text) {
  // The raw text refills the new search field after rebuild; the trimmed, lower-cased form is what
  // filtered matches.
  searchText_ = text;
  query_ = text.trimmed().toLower();
  rebuild();
}

void InstalledSkillsPage::toggleBatchMode() {
  // Batch mode cannot toggle while any change is in flight, and each toggle drops the selection.
  if (!busy_.isEmpty()) return;
  batch_ = !batch_;
  selected_.clear();
  rebuild();
}

void InstalledSkillsPage::select(const QString& skillId) {
  if (selected_.contains(skillId)) {
    selected_.remove(skillId);
  } else {
    selected_.insert(skillId);
  }
  rebuild();
}

// An empty query shows every entry in input order; otherwise searchName and searchDescription are
// compared as they are against the lower-cased query.
std::vector<const MarketplaceSkill*> InstalledSkillsPage::filtered() const {
  std::vector<const MarketplaceSkill*> shown;
  for (const MarketplaceSkill& entry : inputs_.entries) {
    if (query_.isEmpty() || entry.searchName.contains(query_) || entry.searchDescription.contains(query_)) {
      shown.push_back(&entry);
    }
  }
  return shown;
}

void InstalledSkillsPage::pressSelectAll() {
  const auto shown = filtered();
  if (shown.empty() || !busy_.isEmpty()) return;
  // If every shown entry is selected the press deselects them all, otherwise it selects all shown
  // ones; selections hidden by the search stay as they are.
  const bool all = std::all_of(shown.begin(), shown.end(), [this](auto* entry) { return selected_.contains(entry->id); });
  for (const MarketplaceSkill* entry : shown) {
    if (all) {
      selected_.remove(entry->id);
    } else {
      selected_.insert(entry->id);
    }
  }
  rebuild();
}

// Selected ids are resolved against the current entries in input order, so ids of skills no longer
// listed drop out.
std::vector<MarketplaceSkill> InstalledSkillsPage::selectedEntries() const {
  std::vector<MarketplaceSkill> entries;
  for (const MarketplaceSkill& entry : inputs_.entries) {
    if (selected_.contains(entry.id)) entries.push_back(entry);
  }
  return entries;
}

// entries arrives by value, so it stays valid across the awaits even when rebuild runs or the
// owner replaces inputs_.
QCoro::Task<> InstalledSkillsPage::applyTo(std::vector<MarketplaceSkill> entries, SkillInstallState state) {
  QPointer<InstalledSkillsPage> self(this);
  std::vector<MarketplaceSkill> targets;
  for (MarketplaceSkill& entry : entries) {
    // Skips skills already changing and those already in the wanted state; an id missing from
    // installed counts as Absent, so uninstalling it does nothing.
    if (busy_.contains(entry.id) || inputs_.installed.value(entry.id, SkillInstallState::Absent) == state) continue;
    targets.push_back(std::move(entry));
  }
  if (targets.empty()) co_return;
  // All targets turn busy before the first await, so their controls render disabled for the whole
  // batch.
  for (const MarketplaceSkill& target : targets) busy_.insert(target.id);
  rebuild();
  std::exception_ptr escaped;
  try {
    for (const MarketplaceSkill& target : targets) {
      // Stops when the page is gone or the owner removed the change callback between steps.
      if (!self || !self->inputs_.change) break;
      auto change = self->inputs_.change(target, state);
      // Changes run one at a time in order; a target leaves the selection only when the owner
      // reports it stored, so failed ones stay selected.
      const bool stored = co_await std::move(change);
      if (stored && self) self->selected_.remove(target.id);
    }
  } catch (...) {
    // The exception is held so busy marks are cleared and the page rebuilt before it is rethrown.
    escaped = std::current_exception();
  }
  if (self) {
    for (const MarketplaceSkill& target : targets) self->busy_.remove(target.id);
    self->rebuild();
  }
  if (escaped) std::rethrow_exception(escaped);
}

void InstalledSkillsPage::rebuild() {
  // The page is small (one account's installed skills): it is built anew for every change, and
  // the search field keeps its focus across.
  const bool searchFocused = content_ && content_->findChild<MarketSearchField*>() &&
                             content_->findChild<MarketSearchField*>()->hasFocus();
  // The old content is hidden at once but deleted later, because rebuild can run from a handler of
  // one of its own buttons or its search field.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  column_->addWidget(content_);
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  // One column counts as narrow: the search moves under the header and the market button is left
  // out.
  const bool narrow = inputs_.columns == 1;
  const int count = int(inputs_.entries.size());
  // While any skill is busy the batch toggle, select-all, batch actions and checkboxes are
  // disabled; a switch only while its own skill is busy.
  const bool idle = busy_.isEmpty();
  QPointer<InstalledSkillsPage> self(this);

  auto* back = new StyledButton(QString(), marketOutline, content_);
  back->setObjectName(QStringLiteral("installedBack"));
  back->setIconName(QStringLiteral("chevron-left"), 18);
  back->setToolTip(QStringLiteral("返回技能广场"));
  connect(back, &QAbstractButton::clicked, this, [this] {
    if (inputs_.back) inputs_.back();
  });
  auto* title = new QLabel(QStringLiteral("已安装技能 (") + QString::number(count) + QLatin1Char(')'), content_);
  title->setObjectName(QStringLiteral("installedTitle"));
  title->setFont(theme.font(TextStyle{.size = 18, .weight = 600}));
  // The callback holds a QPointer because each keystroke rebuilds the page and replaces this very
  // field.
  auto* search = new MarketSearchField(QStringLiteral("搜索已安装的技能"), [self](const QString& text) {
    if (self) self->setQuery(text);
  }, false, content_);
  search->setText(searchText_);
  auto* batchButton = outlined(content_, batch_ ? QStringLiteral("完成") : QStringLiteral("批量管理"), QStringLiteral("list-filter"));
  batchButton->setObjectName(QStringLiteral("installedBatch"));
  batchButton->setEnabled(idle);
  connect(batchButton, &QAbstractButton::clicked, this, [this] { toggleBatchMode(); });

  auto* header = new QHBoxLayout;
  header->addWidget(back);
  header->addWidget(title, 1);
  if (narrow) {
    header->addWidget(batchButton);
    layout->addLayout(header);
    layout->addWidget(search);
  } else {
    search->setFixedWidth(174);
    header->addWidget(search);
    auto* market = outlined(content_, QStringLiteral("去市场"), QStringLiteral("external-link"));
    market->setObjectName(QStringLiteral("installedToMarket"));
    connect(market, &QAbstractButton::clicked, this, [this] {
      if (inputs_.back) inputs_.back();
    });
    header->addWidget(market);
    header->addWidget(batchButton);
    layout->addLayout(header);
  }
  auto* source = new QLabel(QStringLiteral("来自市场 (") + QString::number(count) + QLatin1Char(')'), content_);
  source->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant().name()));
  layout->addWidget(source);

  const auto shown = filtered();
  if (batch_) {
    auto* actions = new QHBoxLayout;
    // Select-all reads as its undo only when something is shown and all of it is selected.
    const bool allShownSelected =
        !shown.empty() && std::all_of(shown.begin(), shown.end(), [this](auto* entry) { return selected_.contains(entry->id); });
    QWidget* selectAll = marketTextButton(content_, allShownSelected ? QStringLiteral("取消全选") : QStringLiteral("全选"),
                                          false, [self] { if (self) self->pressSelectAll(); });
    selectAll->setObjectName(QStringLiteral("installedSelectAll"));
    selectAll->setEnabled(!shown.empty() && idle);
    actions->addWidget(selectAll);
    // Batch actions need at least one selected entry still listed, even one hidden by the search.
    const bool anySelected = !selectedEntries().empty();
    const std::pair<QString, SkillInstallState> batchActions[] = {{QStringLiteral("启用"), SkillInstallState::Enabled},
                                                                  {QStringLiteral("停用"), SkillInstallState::Disabled},
                                                                  {QStringLiteral("卸载"), SkillInstallState::Absent}};
    for (const auto& [label, state] : batchActions) {
      // Each press reads the selection at click time, not at build time.
      QWidget* button = marketTextButton(content_, label, false, [self, state = state] {
        if (self) startDetached(self->applyTo(self->selectedEntries(), state), QStringLiteral("installed skills batch"));
      });
      button->setObjectName(QStringLiteral("installedBatchAction"));
      button->setEnabled(anySelected && idle);
      actions->addWidget(button);
    }
    actions->addStretch(1);
    layout->addLayout(actions);
  }

  // Loading takes priority over failure, and failure over the grid, so no stale list shows under
  // an error.
  if (inputs_.loading) {
    auto* spinner = new QLabel(QStringLiteral("…"), content_);
    spinner->setObjectName(QStringLiteral("marketSpinner"));
    spinner->setAlignment(Qt::AlignCenter);
    layout->addWidget(spinner, 1);
  } else if (!inputs_.failure.isEmpty()) {
    QWidget* retry = marketTextButton(content_, inputs_.failure + QStringLiteral(" · 重试"), false, [self] {
      if (self && self->inputs_.retry) self->inputs_.retry();
    });
    retry->setObjectName(QStringLiteral("marketRetry"));
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    layout->addStretch(1);
  } else if (!shown.empty()) {
    auto* scroll = new QScrollArea(content_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* gridHost = new QWidget(scroll);
    auto* grid = new QGridLayout(gridHost);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(14);
    int index = 0;
    for (const MarketplaceSkill* entry : shown) {
      // The skill is copied so the closures below hold a value that outlives a replaced inputs_.
      const MarketplaceSkill skill = *entry;
      const bool enabled = inputs_.installed.value(skill.id) == SkillInstallState::Enabled;
      auto* tile = new InstalledTile([self, skill] {
        if (!self) return;
        if (self->batch_) {
          self->select(skill.id);
        } else if (self->inputs_.openDetail) {
          self->inputs_.openDetail(skill);
        }
      }, gridHost);
      auto* row = new QHBoxLayout(tile);
      row->setContentsMargins(14, 12, 14, 12);
      row->setSpacing(12);
      auto* mark = new SkillMark(skill.name, skill.icon, tile);
      mark->setOpacity(enabled ? 1.0 : 0.45);
      row->addWidget(mark, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(4);
      auto* nameRow = new QHBoxLayout;
      nameRow->addWidget(elidedLabel(skill.name, tile, TextStyle{.size = 15, .weight = 600},
                                     enabled ? scheme.onSurface() : scheme.onSurfaceVariant()), 1);
      if (batch_) {
        auto* check = new QCheckBox(tile);
        check->setObjectName(QStringLiteral("installedSelect"));
        check->setChecked(selected_.contains(skill.id));
        check->setEnabled(idle);
        connect(check, &QCheckBox::clicked, this, [self, id = skill.id] {
          if (self) self->select(id);
        });
        nameRow->addWidget(check);
      } else {
        // The switch applies a one-skill change to Enabled or Disabled.
        auto* toggle = new CompactSwitch(enabled, [self, skill](bool on) {
          if (self) {
            startDetached(self->applyTo({skill}, on ? SkillInstallState::Enabled : SkillInstallState::Disabled),
                          QStringLiteral("installed skill switch"));
          }
        }, tile);
        toggle->setObjectName(QStringLiteral("installedSwitch"));
        toggle->setToolTip(enabled ? QStringLiteral("停用技能") : QStringLiteral("启用技能"));
        toggle->setEnabled(!busy_.contains(skill.id));
        nameRow->addWidget(toggle);
      }
      texts->addLayout(nameRow);
      texts->addWidget(elidedLabel(skill.description, tile, TextStyle{.size = 13}, scheme.onSurfaceVariant()));
      row->addLayout(texts, 1);
      // Row-major placement: with 3 columns, index 4 goes to row 1, column 1.
      grid->addWidget(tile, index / inputs_.columns, index % inputs_.columns);
      ++index;
    }
    // Equal stretch keeps columns the same width, and the stretch row after the last one keeps
    // fixed-height tiles at the top.
    for (int columnIndex = 0; columnIndex < inputs_.columns; ++columnIndex) grid->setColumnStretch(columnIndex, 1);
    grid->setRowStretch(grid->rowCount(), 1);
    scroll->setWidget(gridHost);
    layout->addWidget(scroll, 1);
  } else {
    // With entries but no matches the text reports no results; with no entries at all it reports
    // none installed.
    auto* empty = new QLabel(count > 0 ? QStringLiteral("没有找到相关技能") : QStringLiteral("暂无已安装技能"), content_);
    empty->setObjectName(QStringLiteral("marketEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant().name()));
    layout->addWidget(empty, 1);
  }
  // Focus returns to the new field when the old one had it, so typing continues across the rebuild
  // each keystroke causes; the cursor goes to the end.
  if (searchFocused || searchHadFocus_) {
    search->setFocus(Qt::OtherFocusReason);
    search->setCursorPosition(search->text().size());
  }
  searchHadFocus_ = false;
}

}  // namespace halvex
