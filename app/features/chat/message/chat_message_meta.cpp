/*
 * Builds the meta line under a message and carries out what its copy button and menu do.
 * rebuildMetaLine hides the line when it should not show; otherwise it compares a key of the
 * values it draws on, and either only refreshes visibility or replaces the layout with a new
 * action row and detail parts. updateMetaVisibility then shows or hides those parts by
 * ChatMessageModel's rule for user, touch, hover, latest reply and open menu. copy marks the
 * button as copied; openMenu builds a fresh QMenu on each opening and clears menuOpen_ when it
 * hides.
 */
#include "app/features/chat/message/chat_message.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QWidgetAction>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/desktop_menu_style.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_message_sections.h"
#include "app/core/widgets/model_logo.h"

// The meta line under a message: the copy and menu buttons (with a user message's time), the
// credits, the model and the time of a reply; and what the copy button and the menu do.

namespace halvex {

using message_parts::ElidedLabel;
using message_parts::FlowLayout;
using message_parts::plainLabel;
using message_parts::retainSizeWhenHidden;
using message_sections::box;
using message_sections::boxLayout;
using message_sections::clearLayout;

void ChatMessage::rebuildMetaLine() {
  Sections& s = *sections_;
  // A failed reply is not complete: its failure and retry end the row, not a meta line. Nor is a
  // reply whose text is still being built a screen at a time: the line closes the whole reply.
  const bool shown = derived_.showMetaLine && !cards_.failure && isBodyShownWhole();
  s.meta->setVisible(shown);
  if (!shown) return;
  // The content counts only as empty or not, so a reply growing from "Hi" to "Hi there" keeps the
  // same key and does not rebuild the line.
  auto key = std::make_tuple(inputs_.content.isEmpty() ? QString() : QStringLiteral("content"), inputs_.charged,
                             inputs_.modelName, inputs_.generationModelName, derived_.skillName, inputs_.createdAt,
                             derived_.hasMenuButton, derived_.hasActionRow, derived_.hasCopyButton,
                             inputs_.chatStyle);
  // An equal key leaves the widgets as they are; only hover and menu state may have changed.
  if (s.metaKey == key) {
    updateMetaVisibility();
    return;
  }
  s.metaKey = key;
  // The old layout is removed before the new FlowLayout is installed on s.meta, because a widget
  // holds only one layout.
  if (QLayout* old = s.meta->layout()) {
    clearLayout(old);
    delete old;
  }
  // These are reset so that they point only at parts of the line built below; any of them not
  // built stays null.
  s.actionRow = nullptr;
  s.userTime = nullptr;
  s.copyButton = nullptr;
  s.menuButton = nullptr;
  s.detailParts.clear();

  const AppTheme& theme = AppTheme::of(this);
  const bool touch = derived_.touch;
  const QColor iconColor = chatIconColor(this);
  TextStyle metaStyle = HalvexStyle::chatMenuText(this);
  if (touch) metaStyle.size = 11.0;
  const QFont metaFont = theme.font(metaStyle);
  TextStyle timeStyle = metaStyle;
  // Times are 12 on desktop and 11 on touch, while other meta text is 11 only on touch.
  timeStyle.size = touch ? 11.0 : 12.0;
  const QFont timeFont = theme.font(timeStyle);
  const QString time = inputs_.createdAt ? ChatMessageModel::timeText(*inputs_.createdAt) : QString();

  auto* flow = new FlowLayout(12, 4, s.meta);
  // A reply on touch gets a 10 px top margin, every other message 4 px.
  flow->setContentsMargins(0, !inputs_.isUser && touch ? 10 : 4, 0, 0);
  // Each detail part is recorded in detailParts so that updateMetaVisibility shows or hides all of
  // them together.
  const auto detail = [&](QWidget* part) {
    retainSizeWhenHidden(part);
    flow->addWidget(part);
    s.detailParts.push_back(part);
  };

  if (derived_.hasActionRow) {
    s.actionRow = new QWidget(s.meta);
    s.actionRow->setObjectName(QStringLiteral("chatActionRow"));
    auto* row = new QHBoxLayout(s.actionRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A user message's time sits inside the action row beside the buttons; a reply's time is added
    // later as a detail part.
    if (inputs_.isUser && !time.isEmpty()) {
      auto* label = plainLabel(time, timeFont, iconColor, false, s.actionRow);
      label->setObjectName(QStringLiteral("chatMessageTime"));
      label->setContentsMargins(0, 0, 6, 0);
      s.userTime = label;
      row->addWidget(label);
    }
    // The QPointer lets a late click do nothing once the message is gone.
    QPointer<ChatMessage> self(this);
    if (derived_.hasCopyButton) {
      s.copyButton = message_parts::iconButton(
          QStringLiteral("copy"), 16, inputs_.isUser ? QStringLiteral("复制消息") : QStringLiteral("复制回复内容"),
          iconColor, !inputs_.isUser, s.actionRow);
      s.copyButton->setObjectName(QStringLiteral("chatCopyButton"));
      connect(s.copyButton, &QAbstractButton::clicked, this, [self] {
        if (self) self->copy();
      });
      row->addWidget(s.copyButton);
    }
    if (derived_.hasMenuButton) {
      s.menuButton = message_parts::iconButton(QStringLiteral("dots"), 16, QStringLiteral("回复操作"), iconColor, true,
                                               s.actionRow);
      s.menuButton->setObjectName(QStringLiteral("chatMenuButton"));
      // The style is computed on each request from the halvexMenuOpen property that
      // updateMetaVisibility sets, so an open menu gives the button the highest container surface
      // as its background.
      s.menuButton->setStyleProvider([iconColor](const QWidget* context) {
        ButtonStyle style;
        style.foreground = constantColor(iconColor);
        const ColorScheme& scheme = AppTheme::of(context).colorScheme;
        style.overlay = HalvexStyle::hoverOverlay(scheme);
        const bool open = context->property("halvexMenuOpen").toBool();
        style.background = constantColor(open ? std::optional<QColor>(scheme.surfaceContainerHighest()) : std::nullopt);
        style.minimumSize = QSizeF(32, 32);
        style.cornerRadius = 8;
        return style;
      });
      // It opens on press; a press while the menu is visible reaches openMenu's first branch and
      // closes it.
      connect(s.menuButton, &QAbstractButton::pressed, this, [self] {
        if (self) self->openMenu();
      });
      row->addWidget(s.menuButton);
    }
    retainSizeWhenHidden(s.actionRow);
    flow->addWidget(s.actionRow);
  }

  if (!inputs_.isUser) {
    if (inputs_.charged) {
      auto* credits = plainLabel(ChatMessageModel::creditsText(*inputs_.charged), metaFont, iconColor, false, s.meta);
      credits->setObjectName(QStringLiteral("chatCredits"));
      detail(credits);
    }
    // The model is shown only when no skill name is set.
    if (!derived_.skillName && inputs_.modelName) {
      auto* model = box(s.meta, QBoxLayout::LeftToRight, QMargins(), 5);
      model->setObjectName(QStringLiteral("chatModel"));
      // The logo URL is passed as a JSON string, or an empty Json when it is absent.
      const Json logo = inputs_.logoUrl ? Json(inputs_.logoUrl->toStdString()) : Json();
      boxLayout(model)->addWidget(new ModelLogo(logo, QUrl(inputs_.baseUrl), model));
      auto* name = new ElidedLabel(*inputs_.modelName, metaFont, touch ? iconColor : theme.colorScheme.onSurface());
      boxLayout(model)->addWidget(name);
      detail(model);
    }
    // An empty generation model name adds nothing.
    if (inputs_.generationModelName && !inputs_.generationModelName->isEmpty()) {
      auto* generation = plainLabel(ChatMessageModel::generationModelText(*inputs_.generationModelName), metaFont,
                                    iconColor, false, s.meta);
      generation->setObjectName(QStringLiteral("chatGenerationModel"));
      detail(generation);
    }
    if (!time.isEmpty()) {
      auto* label = plainLabel(time, timeFont, iconColor, false, s.meta);
      label->setObjectName(QStringLiteral("chatMessageTime"));
      detail(label);
    }
  }
  updateMetaVisibility();
  updateCopyButton();
}

void ChatMessage::updateMetaVisibility() {
  Sections& s = *sections_;
  // Recomputed from current state on each call, so hover changes and menu changes need no rebuild.
  const ChatMetaVisibility visibility =
      ChatMessageModel::metaVisibility(inputs_.isUser, derived_.touch, isHovered(), inputs_.isLatestReply, menuOpen_);
  if (s.actionRow) s.actionRow->setVisible(visibility.actionRow);
  for (QWidget* part : s.detailParts) part->setVisible(visibility.details);
  if (s.menuButton) {
    s.menuButton->setProperty("halvexMenuOpen", menuOpen_);
    s.menuButton->update();
  }
}

void ChatMessage::updateCopyButton() {
  Sections& s = *sections_;
  if (!s.copyButton) return;
  // The check icon is shown while copied_ is set.
  s.copyButton->setIconName(copied_ ? QStringLiteral("check") : QStringLiteral("copy"), 16);
}

void ChatMessage::copy() {
  QGuiApplication::clipboard()->setText(ChatMessageModel::copyText(inputs_));
  // tickTimer_ is started along with copied_ being set.
  tickTimer_.start();
  copied_ = true;
  updateCopyButton();
}

std::vector<ChatMenuEntry> ChatMessage::menuEntries() const { return ChatMessageModel::menuEntries(inputs_); }

void ChatMessage::openMenu() {
  // A second press while the menu is visible only closes it, with no new menu built.
  if (menu_ && menu_->isVisible()) {
    menu_->close();
    return;
  }
  // deleteLater lets the old menu finish any signal it is still handling.
  if (menu_) menu_->deleteLater();
  auto* menu = new QMenu(this);
  menu_ = menu;
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 10px; padding: 5px; }")
                          .arg(scheme.surface().name(QColor::HexRgb), scheme.outlineVariant().name(QColor::HexRgb)));
  QPointer<ChatMessage> self(this);
  for (const ChatMenuEntry& entry : menuEntries()) {
    auto* action = new QWidgetAction(menu);
    auto* row = new StyledButton(entry.label, chatSelectionButtonStyle, menu);
    row->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->setMinimumWidth(150);
    row->setEnabled(entry.enabled);
    action->setDefaultWidget(row);
    action->setText(entry.label);
    action->setEnabled(entry.enabled);
    const ChatMenuRow which = entry.row;
    // Connected both to the row's click and to the action's trigger; it closes the menu before
    // acting.
    const auto run = [self, which, menu] {
      menu->close();
      if (!self) return;
      // A copy: an action may rebuild the rows and with them this message.
      const ChatMessageInputs inputs = self->inputs_;
      ChatMessageDelegate& delegate = self->delegate();
      switch (which) {
        case ChatMenuRow::CopyMessage:
          self->copy();
          break;
        case ChatMenuRow::SaveMaterial:
          // Each delegate call still requires its action flag in the copied inputs.
          if (inputs.can(ChatMessageAction::SaveMaterial)) delegate.saveMaterial(inputs);
          break;
        case ChatMenuRow::Feedback:
          if (inputs.can(ChatMessageAction::Feedback)) delegate.giveFeedback(inputs);
          break;
        case ChatMenuRow::CopyRequestId:
          // With no request id nothing is copied.
          if (inputs.requestId) QGuiApplication::clipboard()->setText(*inputs.requestId);
          break;
        case ChatMenuRow::Branch:
          if (inputs.can(ChatMessageAction::Branch)) delegate.branch(inputs);
          break;
      }
    };
    connect(row, &QAbstractButton::clicked, menu, run);
    connect(action, &QAction::triggered, menu, run);
    menu->addAction(action);
  }
  connect(menu, &QMenu::aboutToHide, this, [self, menu] {
    // A hide from a menu that has already been replaced is ignored, so it cannot clear the state
    // of a newer menu.
    if (!self || self->menu_ != menu) return;
    self->menuOpen_ = false;
    self->updateMetaVisibility();
  });
  menuOpen_ = true;
  updateMetaVisibility();
  // The menu pops up 4 px below the menu button, or below the message itself when there is no
  // button.
  QWidget* anchor = sections_->menuButton ? static_cast<QWidget*>(sections_->menuButton) : this;
  menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
}

}  // namespace halvex
