/*
 * Builds the personalization page: two name rows, a reply-style choice and two note sections,
 * persona and memory. All values are read through SettingsState::personalValue and written through
 * savePersonal, started detached. The widgets keep no state of their own. Which name is being
 * edited, the draft being typed and the busy flag are read from SettingsState when the page is
 * built. Closures capture a QPointer to the state or the dialog, so a click or a resumed coroutine
 * that outlives its owner does nothing.
 */
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/settings/settings_dialog.h"
#include "app/features/settings/settings_page_views.h"
#include "app/features/settings/settings_rows.h"
#include "app/features/settings/settings_state.h"

namespace halvex {

namespace {

// The text editor of persona and memory: closes with the trimmed text on 保存, without one
// otherwise. Typing and pasting stop at the limit.
class NoteEditor : public QDialog {
 public:
  // The editor is modal and can't grow past 640 by 520. It is opened with open() by editNote, so
  // the caller is not blocked while it is shown.
  NoteEditor(const QString& title, const QString& text, QWidget* parent) : QDialog(parent) {
    setModal(true);
    setWindowTitle(title);
    setObjectName(QStringLiteral("settingsNoteEditor"));
    resize(640, 520);
    setMaximumSize(640, 520);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("settingsTitle"));
    head->addWidget(heading, 1);
    QPushButton* close = settingsIconButton(QStringLiteral("x"), QStringLiteral("关闭"), true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    head->addWidget(close);
    layout->addLayout(head);
    field_ = new QPlainTextEdit;
    field_->setPlaceholderText(QStringLiteral("当前内容为空，点击开始输入"));
    // The starting text is cut here because textChanged is connected only after this call, so an
    // over-long stored note would otherwise reach the field whole.
    field_->setPlainText(text.left(SettingsState::kNoteLimit));
    // Enforces kNoteLimit after any change, including a paste. setPlainText moves the cursor to
    // the start, so the old position is saved first and restored, clamped to the limit. For
    // example, if the limit is N and a paste leaves the cursor at N+20, the text is cut to N
    // characters and the cursor lands at N. The setPlainText call fires textChanged again, but the
    // text is then at the limit and the size check returns at once.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
      const QString current = field_->toPlainText();
      if (current.size() <= SettingsState::kNoteLimit) return;
      QTextCursor cursor = field_->textCursor();
      const int position = std::min<int>(cursor.position(), SettingsState::kNoteLimit);
      field_->setPlainText(current.left(SettingsState::kNoteLimit));
      cursor = field_->textCursor();
      cursor.setPosition(position);
      field_->setTextCursor(cursor);
    });
    layout->addWidget(field_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = settingsTextButton(QStringLiteral("取消"), true, true);
    QPushButton* save = settingsTextButton(QStringLiteral("保存"), true, true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    // Copies the parent's style sheet onto the editor, so the settingsTitle and button rules set
    // on the settings dialog apply here too.
    if (parent) setStyleSheet(parent->styleSheet());
    field_->setFocus();
  }

  // Trimmed, so a note of only spaces and newlines is saved as empty and its section then shows
  // its whenEmpty text.
  QString text() const { return field_->toPlainText().trimmed(); }

 private:
  QPlainTextEdit* field_;
};

// Shows the note editor and saves the accepted text under KEY. Each of the checks after the await
// is needed because the dialog, the editor or the state may have closed while the coroutine was
// suspended.
QCoro::Task<> editNote(QPointer<SettingsDialog> dialog, QString key, QString title) {
  if (!dialog) co_return;
  QPointer<NoteEditor> editor = new NoteEditor(title, dialog->state().personalValue(key), dialog);
  editor->setAttribute(Qt::WA_DeleteOnClose);
  // The awaiter is made before open(), so the finished signal can't fire before anyone listens for
  // it.
  auto finished = firstValue(static_cast<QDialog*>(editor.data()), &QDialog::finished);
  editor->open();
  const int answer = co_await std::move(finished);
  // The editor is deleted only later, so its text is still there when it answers.
  if (answer != QDialog::Accepted || !editor || !dialog || !dialog->state().isOpen()) co_return;
  const QString text = editor->text();
  // The save is awaited inside this coroutine, so the detached task started by noteSection runs
  // until the write is done.
  co_await dialog->state().savePersonal(key, text);
}

// Returns one name row in one of two forms, chosen by whether state.editingKey equals KEY. Only
// the row being edited gets a line edit, so at most one name field exists at a time.
QWidget* nameRow(SettingsState& state, const QString& key, const QString& title, const QString& whenEmpty) {
  QPointer<SettingsState> owner(&state);
  const QString value = state.personalValue(key);
  if (state.editingKey != key) {
    QPushButton* show = settingsTextButton(QString(), !state.busy, true);
    // The shown value is elided to 200 px. When no name is stored, whenEmpty is shown instead, for
    // example 添加称呼 for the user name.
    show->setText(show->fontMetrics().elidedText(value.isEmpty() ? whenEmpty : value, Qt::ElideRight, 200));
    show->setAccessibleName(title);
    QObject::connect(show, &QPushButton::clicked, show, [owner, key] {
      if (owner) owner->editName(key);
    });
    return settingsLine(title, show);
  }
  auto* editor = new QWidget;
  editor->setFixedWidth(250);
  auto* layout = new QHBoxLayout(editor);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  // The field starts from state.nameDraft, not from the stored value. Each user edit copies the
  // text back into the draft, so a rebuild during editing keeps what was typed. textEdited fires
  // only on user edits, not when the text is set in code.
  auto* field = new QLineEdit(state.nameDraft);
  field->setObjectName(QStringLiteral("settingsNameField"));
  field->setMaxLength(SettingsState::kNameLimit);
  field->setEnabled(!state.busy);
  QObject::connect(field, &QLineEdit::textEdited, field, [owner](const QString& text) {
    if (owner) owner->nameDraft = text;
  });
  // Shared by Return and the check button. It saves the trimmed draft, so surrounding spaces are
  // never stored.
  const auto save = [owner, key] {
    if (owner) startDetached(owner->savePersonal(key, owner->nameDraft.trimmed()), QStringLiteral("save a name"));
  };
  QObject::connect(field, &QLineEdit::returnPressed, field, save);
  layout->addWidget(field, 1);
  QPushButton* cancel = settingsIconButton(QStringLiteral("x"), QStringLiteral("取消"), !state.busy);
  QObject::connect(cancel, &QPushButton::clicked, cancel, [owner] {
    if (owner) owner->cancelNameEdit();
  });
  layout->addWidget(cancel);
  QPushButton* confirm = settingsIconButton(QStringLiteral("check"), QStringLiteral("保存"), !state.busy, QColor(0x1E, 0x9E, 0x4A));
  QObject::connect(confirm, &QPushButton::clicked, confirm, save);
  layout->addWidget(confirm);
  // Focus is set on a later turn of the event loop, after the row has been placed in the page. The
  // QPointer covers the row being replaced before the queued call runs.
  QMetaObject::invokeMethod(field, [field = QPointer<QLineEdit>(field)] {
    if (field) field->setFocus();
  }, Qt::QueuedConnection);
  return settingsLine(title, editor);
}

// Returns a section whose 编辑 button and preview box both start editNote. The busy flag is checked
// again at click time, because a button built before a save began may still be enabled.
QWidget* noteSection(SettingsDialog& dialog, const QString& key, const QString& title, const QString& whenEmpty) {
  SettingsState& state = dialog.state();
  QPointer<SettingsDialog> owner(&dialog);
  const auto edit = [owner, key, title] {
    if (owner && !owner->state().busy) startDetached(editNote(owner, key, title), QStringLiteral("edit a note"));
  };
  QPushButton* button = settingsTextButton(QStringLiteral("编辑"), !state.busy, true);
  button->setAccessibleName(title + QStringLiteral(" 编辑"));
  QObject::connect(button, &QPushButton::clicked, button, edit);
  const QString value = state.personalValue(key);
  auto* box = new QPushButton;
  box->setObjectName(QStringLiteral("settingsNote"));
  box->setEnabled(!state.busy);
  box->setMinimumHeight(96);
  box->setAccessibleName(title);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(12, 10, 12, 10);
  // The preview shows only the first six lines, sections 0 to 5. For example, a ten-line memory
  // shows lines one through six. An empty note shows whenEmpty in the hint style.
  auto* text = new QLabel(value.isEmpty() ? whenEmpty : value.section(QLatin1Char('\n'), 0, 5));
  text->setObjectName(value.isEmpty() ? QStringLiteral("settingsHint") : QStringLiteral("settingsNoteText"));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // The label lets clicks pass through, so they reach the box, which is itself a button.
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  boxLayout->addWidget(text);
  boxLayout->addStretch(1);
  QObject::connect(box, &QPushButton::clicked, box, edit);
  auto* holder = new QWidget;
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(16, 0, 16, 12);
  holderLayout->addWidget(box);
  return settingsSection(std::nullopt, {settingsLine(title, button), holder});
}

}  // namespace

// Lays out the page's sections in a fixed order in the column from settingsPageColumn, and returns
// that column.
QWidget* buildPersonalizationPage(SettingsDialog& dialog, QWidget* parent) {
  SettingsState& state = dialog.state();
  QPointer<SettingsState> owner(&state);
  QWidget* page = settingsPageColumn(parent);
  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  layout->addWidget(settingsSection(
      std::nullopt, {nameRow(state, QStringLiteral("userName"), QStringLiteral("Halvex 对你的称呼"), QStringLiteral("添加称呼")),
                     nameRow(state, QStringLiteral("assistantName"), QStringLiteral("Halvex 的名字"), QStringLiteral("Halvex"))}));
  std::vector<ChoiceOption> styles;
  // Each style's stored value is the same Chinese text as its label, so the preference holds
  // strings such as 简洁.
  for (const char* style : {"默认", "简洁", "专业", "亲切"}) styles.push_back({QString::fromUtf8(style), QString::fromUtf8(style)});
  QString style = state.personalValue(QStringLiteral("style"));
  // An empty stored style is shown as 默认.
  if (style.isEmpty()) style = QStringLiteral("默认");
  std::function<void(const QString&)> onStyle;
  // No save handler is attached while the state is busy.
  if (!state.busy) {
    onStyle = [owner](const QString& value) {
      if (owner) startDetached(owner->savePersonal(QStringLiteral("style"), value), QStringLiteral("save the reply style"));
    };
  }
  layout->addWidget(settingsSection(std::nullopt, {settingsLine(QStringLiteral("回复风格"), new SettingsChoice(styles, style, onStyle))}));
  layout->addWidget(noteSection(dialog, QStringLiteral("persona"), QStringLiteral("人设设定"), QStringLiteral("使用 Halvex 默认人设")));
  layout->addWidget(noteSection(dialog, QStringLiteral("memory"), QStringLiteral("长期记忆"), QStringLiteral("暂无记忆记录，点击添加")));
  return page;
}

}  // namespace halvex
