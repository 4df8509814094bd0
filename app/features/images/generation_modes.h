#pragma once

// GenerationModes: the row of pill buttons that switches the composer between plain chat and a
// media generation mode. Chat is the plain mode and has no button; pressing the present mode's
// button again goes back to it.

#include <QWidget>
#include <functional>
#include <vector>

#include "app/session/workspace_section.h"

namespace halvex {

class StyledButton;

class GenerationModes : public QWidget {
  Q_OBJECT

 public:
  GenerationModes(std::function<void(WorkspaceSection)> onSelect, QWidget* parent = nullptr);

  void setCurrentMode(WorkspaceSection mode);
  WorkspaceSection currentMode() const { return current_; }
  // The modes that have a button, in order.
  static const std::vector<WorkspaceSection>& offeredModes();
  static QString label(WorkspaceSection mode);
  // What pressing MODE's button chooses while CURRENT is the mode.
  static WorkspaceSection choiceFor(WorkspaceSection mode, WorkspaceSection current);

 private:
  std::function<void(WorkspaceSection)> onSelect_;
  WorkspaceSection current_ = WorkspaceSection::Chat;
  std::vector<std::pair<WorkspaceSection, StyledButton*>> buttons_;
};

}  // namespace halvex
