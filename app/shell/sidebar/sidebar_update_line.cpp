/*
 * Shows a downloaded update's version in the sidebar, with a flat button that installs it. The
 * widget stays hidden until refresh() finds a ready version on the screen state. refresh() then
 * restyles from the theme, disables the button while an install runs and re-elides the label. The
 * full text is kept in text_, so every resize elides again from the whole string and never from an
 * already shortened one.
 */
#include "app/shell/sidebar/sidebar_update_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/core/theme/app_theme.h"
#include "app/session/workspace_screen_state.h"

namespace halvex {

SidebarUpdateLine::SidebarUpdateLine(WorkspaceScreenState& screen, QWidget* parent) : QWidget(parent), screen_(screen) {
  setObjectName(QStringLiteral("sidebarUpdateLine"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 4, 0);
  row->setSpacing(6);
  label_ = new QLabel(this);
  label_->setMinimumWidth(0);
  // The Ignored horizontal policy lets the label shrink below its text width, so the install
  // button keeps its room and elide() shortens the text to fit.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(label_, 1);
  install_ = new QPushButton(QStringLiteral("重启并更新"), this);
  install_->setObjectName(QStringLiteral("sidebarInstallUpdate"));
  install_->setFixedHeight(30);
  install_->setFlat(true);
  install_->setCursor(Qt::PointingHandCursor);
  row->addWidget(install_);
  // The button only forwards to the screen state, which owns the install.
  connect(install_, &QPushButton::clicked, this, [this] { screen_.installSidebarUpdate(); });
  // Hidden from the start, so nothing shows before the first refresh finds an update.
  setVisible(false);
}

void SidebarUpdateLine::refresh() {
  const std::optional<QString> version = screen_.readyUpdateVersion();
  setVisible(version.has_value());
  // Once hidden, the old text and styles are left as they were.
  if (!version) return;
  const AppTheme& theme = AppTheme::of(this);
  text_ = QStringLiteral("更新已就绪 · ") + *version;
  label_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme.colorScheme.onSurface().name()));
  // No hover or press overlay: only the text colour says it is a button.
  install_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; font-size: 12px; "
                                         "font-weight: 600; padding: 0 8px; } QPushButton:disabled { color: %2; }")
                              .arg(theme.colorScheme.primary().name(), theme.colorScheme.outline().name()));
  // The button is re-enabled on the next refresh after the screen state reports the install
  // finished.
  install_->setEnabled(!screen_.isUpdateInstalling());
  elide();
}

void SidebarUpdateLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elide();
}

void SidebarUpdateLine::elide() {
  // Clamps to zero so that a negative width before layout still elides instead of failing. The
  // tooltip always carries the full text.
  label_->setText(label_->fontMetrics().elidedText(text_, Qt::ElideRight, std::max(0, label_->width())));
  label_->setToolTip(text_);
}

}  // namespace halvex
