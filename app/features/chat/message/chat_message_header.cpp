/*
 * Builds the head of a chat message from its inputs and derived values: the author row, the skill
 * line, the two progress rows, the activity panel and the two cancellation lines. The author row,
 * skill line and activity panel each keep a key in Sections and are cleared and rebuilt only when
 * that key changes, so a refresh with equal values leaves their widgets alone. The progress rows
 * and cancellation lines are updated in place, and their visibility is set on every call.
 */
#include "app/features/chat/message/chat_message.h"

#include <QLabel>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/expert_avatar.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_message_sections.h"

// The head of a message: the author (the mark or the expert's avatar), the skill line, the
// progress rows, the activity panel and the two cancellation lines.

namespace halvex {

using message_parts::ElidedLabel;
using message_sections::boxLayout;
using message_sections::clearLayout;

void ChatMessage::rebuildHeader() {
  Sections& s = *sections_;
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  // Only a reply gets an author row; a user message leaves s.header untouched.
  if (!inputs_.isUser) {
    // Name, avatar and base URL make the key, so a change in any one (a new avatar path, say)
    // rebuilds the whole row.
    auto key = std::make_tuple(inputs_.expertName, inputs_.expertAvatar, inputs_.baseUrl);
    if (s.headerKey != key) {
      s.headerKey = key;
      QBoxLayout* row = boxLayout(s.header);
      clearLayout(row);
      // Without an expert name the row shows the mark icon, and the label below falls back to
      // "Halvex".
      if (!inputs_.expertName) {
        row->addWidget(new AppIcon(QStringLiteral("halvex-mark"), scheme.onSurface(), std::nullopt, 18));
      } else {
        row->addWidget(new ExpertAvatar(QUrl(inputs_.baseUrl), inputs_.expertAvatar.value_or(QString()), 22, s.header));
      }
      row->addSpacing(6);
      TextStyle nameStyle = HalvexStyle::chatMenuText(this);
      nameStyle.weight = 600;
      auto* name = new ElidedLabel(inputs_.expertName.value_or(QStringLiteral("Halvex")), theme.font(nameStyle),
                                   scheme.onSurface());
      name->setObjectName(QStringLiteral("chatMessageAuthor"));
      row->addWidget(name, 1);
      s.header->show();
    }
  }

  // The parse state is part of the key because it changes the lead word even when the skill name
  // stays the same.
  auto skillKey = std::make_tuple(derived_.skillName, derived_.skillResultParsed);
  if (s.skillKey != skillKey) {
    s.skillKey = skillKey;
    QBoxLayout* row = boxLayout(s.skillLine);
    clearLayout(row);
    if (derived_.skillName) {
      const QColor iconColor = chatIconColor(this);
      row->addWidget(new AppIcon(QStringLiteral("sparkles"), iconColor, std::nullopt, 16));
      // A reply whose skill result is parsed reads "已调用技能 · name"; every other case, including
      // every user message, reads "技能 · name".
      const QString lead = !inputs_.isUser && derived_.skillResultParsed ? QStringLiteral("已调用技能") : QStringLiteral("技能");
      auto* text = new ElidedLabel(lead + QStringLiteral(" · ") + *derived_.skillName,
                                   theme.font(HalvexStyle::chatMenuText(this)), iconColor);
      text->setObjectName(QStringLiteral("chatSkillLine"));
      row->addWidget(text, 1);
    }
    // This is set only when the key changes, which is enough because it depends only on skillName,
    // itself part of the key.
    s.skillLine->setVisible(derived_.skillName.has_value());
  }
}

void ChatMessage::rebuildProgressAndActivity() {
  Sections& s = *sections_;
  const AppTheme& theme = AppTheme::of(this);
  // Passed to the trailing row when derived_.trailingStopwatch is off, so that row gets no
  // stopwatch.
  const std::optional<QElapsedTimer> noStopwatch;
  if (derived_.leadingProgress) {
    s.leadingProgress->setProgress(inputs_.status.value_or(QString()), inputs_.stopwatch, false);
  }
  // Visibility follows derived_ on every call, even when the row was not updated above.
  s.leadingProgress->setVisible(derived_.leadingProgress);
  if (derived_.trailingProgress) {
    s.trailingProgress->setProgress(inputs_.status.value_or(QString()),
                                    derived_.trailingStopwatch ? inputs_.stopwatch : noStopwatch, true);
  }
  s.trailingProgress->setVisible(derived_.trailingProgress);

  // The panel is rebuilt only when its lines change; each new panel's toggled signal is forwarded
  // to detailToggled.
  if (s.activityKey != derived_.activityPanelLines) {
    s.activityKey = derived_.activityPanelLines;
    QBoxLayout* column = boxLayout(s.activityPanel);
    clearLayout(column);
    if (!derived_.activityPanelLines.empty()) {
      auto* panel = new ActivityPanelView(derived_.activityPanelLines, s.activityPanel);
      connect(panel, &ActivityPanelView::toggled, this, &ChatMessage::detailToggled);
      column->addWidget(panel);
    }
    s.activityPanel->setVisible(!derived_.activityPanelLines.empty());
  }

  // The two cancellation lines: meta text above the body, chat text below it.
  if (inputs_.cancelledSeconds) {
    TextStyle meta = HalvexStyle::chatMenuText(this);
    // On touch the meta text shrinks to 11.
    if (derived_.touch) meta.size = 11.0;
    s.cancelledTop->setTextFormat(Qt::PlainText);
    s.cancelledTop->setText(ChatMessageModel::cancelledText(*inputs_.cancelledSeconds));
    s.cancelledTop->setFont(theme.font(meta));
    s.cancelledTop->setContentsMargins(0, 0, 0, 6);
    // The top line's palette, with the icon colour as its text colour, is reused for the bottom
    // line.
    QPalette palette = s.cancelledTop->palette();
    palette.setColor(QPalette::WindowText, chatIconColor(this));
    s.cancelledTop->setPalette(palette);
    s.cancelledBottom->setTextFormat(Qt::PlainText);
    s.cancelledBottom->setText(QStringLiteral("用户已取消"));
    s.cancelledBottom->setFont(theme.font(inputs_.chatStyle));
    s.cancelledBottom->setContentsMargins(0, 4, 0, 0);
    s.cancelledBottom->setPalette(palette);
  }
  // With no cancelledSeconds both lines are hidden; their old text is kept, not cleared.
  s.cancelledTop->setVisible(inputs_.cancelledSeconds.has_value());
  s.cancelledBottom->setVisible(inputs_.cancelledSeconds.has_value());
}

}  // namespace halvex
