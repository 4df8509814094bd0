/*
 * Presents an AccountSecurityForm as a dialog that changes either the phone number or the
 * password, in a framed desktop dialog or as a full-window touch page. The form holds the state:
 * the editor passes each edit and button click to it and, on each changed signal, refresh copies
 * the form's values, enablement and errors back into the widgets. open() creates the editor, shows
 * it behind a transparent barrier, awaits finished and returns what the succeeded handler stored
 * in the shared result. A change of the API client's token to another session closes the editor.
 */
#include "app/features/account/account_security_editor.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/core/widgets/mobile_settings_card.h"
#include "app/features/account/account_security_form.h"

namespace halvex {

namespace {

QLabel* fieldLabel(const QString& text, const ColorScheme& scheme, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(scheme.onSurfaceVariant().name()));
  return label;
}

QLabel* fieldErrorLabel(const ColorScheme& scheme, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(scheme.error().name()));
  label->hide();
  return label;
}

// One stylesheet for every input, with the border switching to the primary colour on focus.
QString inputStyle(const ColorScheme& scheme) {
  return QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 6px 10px; font-size: 14px; "
                        "background: transparent; color: %2; lineedit-password-character: 8226; }"
                        "QLineEdit:focus { border-color: %3; }")
      .arg(scheme.outline().name(), scheme.onSurface().name(), scheme.primary().name());
}

// Identical text is skipped so the cursor stays where the user left it during each refresh, and
// signals are blocked so writing the form's value back emits nothing.
void showText(QLineEdit* field, const QString& text) {
  if (!field || field->text() == text) return;
  const QSignalBlocker blocker(field);
  field->setText(text);
}

// The outlined code button, dimmed while it cannot send.
QPushButton* codeButton(QWidget* parent) {
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  QPushButton* button = outlinedDialogButton(QStringLiteral("获取验证码"), parent);
  // The disabled colours are onSurface at 38% and 12% opacity, written as ARGB so the alpha
  // reaches the stylesheet.
  button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton:disabled { color: %1; border-color: %2; }")
                                                   .arg(withAlpha(scheme.onSurface(), 0.38).name(QColor::HexArgb),
                                                        withAlpha(scheme.onSurface(), 0.12).name(QColor::HexArgb)));
  return button;
}

// An empty text also hides the label, so a cleared error takes no room in the column.
void showError(QLabel* label, const QString& text) {
  if (!label) return;
  label->setText(text);
  label->setVisible(!text.isEmpty());
}

}  // namespace

// The timers are moved into the form; the rest of the request is still read below for the phone
// label and the API client.
AccountSecurityEditor::AccountSecurityEditor(AccountSecurityRequest request, QWidget* parent)
    : QDialog(parent),
      form_(new AccountSecurityForm(request.api, request.currentDestination, request.changePhone, std::move(request.timers),
                                    this)),
      touch_(request.touch) {
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  const QString title = form_->title();

  // The form, the same in both frames.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  // Padding only in the touch frame, 18 at the sides and 14 at top and bottom; on desktop the
  // content has none of its own.
  column->setContentsMargins(touch_ ? 18 : 0, touch_ ? 14 : 0, touch_ ? 18 : 0, touch_ ? 14 : 0);
  column->setSpacing(6);
  auto* current = new QLabel(QStringLiteral("当前手机号  ") + request.phoneLabel, content);
  current->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;").arg(scheme.onSurface().name()));
  column->addWidget(current);
  column->addSpacing(6);
  column->addWidget(fieldLabel(QStringLiteral("当前手机号验证码"), scheme, content));
  // codeField sets oldCodeButton_ through its reference parameter and puts the field inside a row
  // widget, so the row, not the field, goes into the column.
  oldCode_ = codeField(QStringLiteral("当前手机号验证码"), form_->oldCodePurpose(), oldCodeButton_, content);
  column->addWidget(oldCode_->parentWidget());
  // Only one branch's widgets are created: phone mode builds newPhone_, newCode_, newCodeButton_
  // and phoneError_, password mode builds password_, passwordAgain_ and repeatError_; refresh
  // reads changePhone to touch only the ones that exist.
  if (form_->changePhone()) {
    column->addSpacing(6);
    column->addWidget(fieldLabel(QStringLiteral("新手机号"), scheme, content));
    auto* line = new QWidget(content);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* prefix = new QLabel(QStringLiteral("+86 "), line);
    prefix->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;").arg(scheme.onSurface().name()));
    newPhone_ = new QLineEdit(line);
    newPhone_->setAccessibleName(QStringLiteral("新手机号"));
    newPhone_->setMaxLength(AccountSecurityForm::kPhoneLength);
    // Digits only, at most kPhoneLength of them; the pattern accepts an empty text, so the field
    // can be cleared.
    newPhone_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), newPhone_));
    newPhone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    newPhone_->setStyleSheet(inputStyle(scheme));
    row->addWidget(prefix);
    row->addWidget(newPhone_, 1);
    column->addWidget(line);
    phoneError_ = fieldErrorLabel(scheme, content);
    column->addWidget(phoneError_);
    // textEdited fires only for the user's edits, not for setText, so refresh writing the form's
    // value back does not feed the form again.
    connect(newPhone_, &QLineEdit::textEdited, form_, &AccountSecurityForm::setNewPhone);
    column->addSpacing(6);
    column->addWidget(fieldLabel(QStringLiteral("新手机号验证码"), scheme, content));
    newCode_ = codeField(QStringLiteral("新手机号验证码"), security::kNewPhone, newCodeButton_, content);
    column->addWidget(newCode_->parentWidget());
  } else {
    column->addSpacing(6);
    column->addWidget(fieldLabel(QStringLiteral("新密码"), scheme, content));
    // passwordInput builds only the field; the repeat field also creates repeatError_ through its
    // pointer parameter, which the column adds right after it.
    password_ = passwordInput(QStringLiteral("新密码"), QStringLiteral("8 至 128 位"), nullptr, content);
    column->addWidget(password_);
    column->addSpacing(6);
    column->addWidget(fieldLabel(QStringLiteral("再次输入新密码"), scheme, content));
    passwordAgain_ = passwordInput(QStringLiteral("再次输入新密码"), QString(), &repeatError_, content);
    column->addWidget(passwordAgain_);
    column->addWidget(repeatError_);
    connect(password_, &QLineEdit::textEdited, form_, &AccountSecurityForm::setNewPassword);
    connect(passwordAgain_, &QLineEdit::textEdited, form_, &AccountSecurityForm::setPasswordAgain);
  }
  error_ = fieldErrorLabel(scheme, content);
  // The same error label as the fields' but 13 pixels instead of 12.
  error_->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(scheme.error().name()));
  column->addSpacing(4);
  column->addWidget(error_);
  column->addSpacing(8);
  submit_ = primaryDialogButton(title, content);
  submit_->setMinimumHeight(40);
  column->addWidget(submit_);
  // The submit runs detached; the editor learns of its progress and outcome only through the
  // form's changed and succeeded signals connected below.
  connect(submit_, &QPushButton::clicked, this, [this] { startDetached(form_->submit(), QStringLiteral("change the account security")); });

  if (!touch_) {
    DialogFrame frame = makeDialogFrame(this, title);
    close_ = frame.close;
    setFixedWidth(420);
    // The dialog follows its form's height as field errors come and go.
    frame.column->setSizeConstraint(QLayout::SetFixedSize);
    // The content is 420 - 22 - 18 = 380 pixels wide inside the 420-pixel dialog.
    content->setFixedWidth(420 - 22 - 18);
    frame.column->addWidget(content);
  } else {
    // The touch page: an app bar with the back button and the centred title over the card.
    const QColor backdrop = MobileSettingsCard::backdrop(scheme);
    setWindowTitle(title);
    setModal(true);
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(backdrop.name()));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 8, 0);
    auto* back = new QToolButton(bar);
    back->setAutoRaise(true);
    back->setToolTip(QStringLiteral("返回"));
    back->setAccessibleName(QStringLiteral("返回"));
    back->setFixedSize(48, 48);
    back->setIcon(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("chevron-left"), scheme.onSurface().rgb(), 22))));
    back->setIconSize(QSize(22, 22));
    // The back button goes through the reject override below, so it does nothing while the form is
    // busy.
    connect(back, &QToolButton::clicked, this, &QDialog::reject);
    // close_ is whichever control dismisses the dialog in this frame, so refresh can disable it
    // while busy.
    close_ = back;
    auto* heading = new QLabel(title, bar);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600; color: %1;").arg(scheme.onSurface().name()));
    barRow->addWidget(back);
    barRow->addWidget(heading, 1);
    barRow->addSpacing(48);  // keeps the title centred against the back button
    page->addWidget(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inside = new QWidget;
    inside->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* insideColumn = new QVBoxLayout(inside);
    insideColumn->setContentsMargins(18, 12, 18, 12);
    insideColumn->addWidget(new MobileSettingsCard({content}, 18, inside));
    insideColumn->addStretch(1);
    scroll->setWidget(inside);
    page->addWidget(scroll, 1);
  }

  connect(form_, &AccountSecurityForm::changed, this, &AccountSecurityEditor::refresh);
  // The result goes into the shared holder before done(), because with WA_DeleteOnClose the editor
  // may be deleted once it closes.
  connect(form_, &AccountSecurityForm::succeeded, this, [this](const QString& result) {
    *result_ = result;
    // The typed password goes with its request.
    showText(password_, QString());
    showText(passwordAgain_, QString());
    done(QDialog::Accepted);
  });
  // Every finish, accepted or rejected, closes the form; the destructor closes it again for an
  // editor destroyed without finishing.
  connect(this, &QDialog::finished, form_, &AccountSecurityForm::close);
  if (request.api) {
    // The editor belongs to the account it was opened for: another sign-in closes it.
    QPointer<ApiClient> api(request.api);
    // The token at opening is captured by value: signing out or into another account changes it
    // and closes the editor, while the same token again does nothing, and once the form is closed
    // later changes are ignored.
    const QString session = request.api->token();
    connect(request.api, &ApiClient::tokenChanged, this, [this, api, session] {
      if (!api || api->token() == session || !form_->isOpen()) return;
      form_->close();
      // QDialog::reject is called directly, past the busy check of the override, so the editor
      // closes even during a request.
      QDialog::reject();
    });
  }
  // One refresh before any form signal, so the fields, buttons and errors start from the form's
  // initial state.
  refresh();
  oldCode_->setFocus();
}

AccountSecurityEditor::~AccountSecurityEditor() { form_->close(); }

QLineEdit* AccountSecurityEditor::codeField(const QString& label, const QString& purpose, QPushButton*& button,
                                            QWidget* parent) {
  // Colours come from the editor's parent, as in the constructor.
  const ColorScheme& scheme = AppTheme::of(parentWidget()).colorScheme;
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* field = new QLineEdit(line);
  field->setAccessibleName(label);
  field->setMaxLength(AccountSecurityForm::kCodeLength);
  field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
  field->setInputMethodHints(Qt::ImhDigitsOnly);
  field->setStyleSheet(inputStyle(scheme));
  button = codeButton(line);
  button->setMinimumWidth(104);
  row->addWidget(field, 1);
  row->addWidget(button);
  // The purpose picks the setter: the new-phone purpose sends edits to setNewCode, any other
  // purpose to setOldCode.
  connect(field, &QLineEdit::textEdited, form_, purpose == security::kNewPhone ? &AccountSecurityForm::setNewCode
                                                                               : &AccountSecurityForm::setOldCode);
  // purpose is captured by value, so each button sends for its own field.
  connect(button, &QPushButton::clicked, this, [this, purpose] {
    startDetached(form_->send(purpose), QStringLiteral("request a security code"));
  });
  return field;
}

QLineEdit* AccountSecurityEditor::passwordInput(const QString& label, const QString& hint, QLabel** fieldError,
                                                QWidget* parent) {
  const ColorScheme& scheme = AppTheme::of(parentWidget()).colorScheme;
  auto* field = new QLineEdit(parent);
  field->setAccessibleName(label);
  if (!hint.isEmpty()) field->setPlaceholderText(hint);
  // Obscured; no suggestions or corrections that would learn the password.
  field->setEchoMode(QLineEdit::Password);
  field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  field->setStyleSheet(inputStyle(scheme));
  // Only a caller that passes a pointer gets an error label; it shares the field's parent, and the
  // caller places it in the column.
  if (fieldError) *fieldError = fieldErrorLabel(scheme, parent);
  return field;
}

void AccountSecurityEditor::refresh() {
  // Code and phone fields are written back from the form; password fields are not, so their text
  // is only what the user typed.
  const AccountSecurityForm& form = *form_;
  const bool busy = form.busy();
  showText(oldCode_, form.oldCode());
  oldCode_->setEnabled(!busy);
  oldCodeButton_->setText(form.codeButtonText(form.oldCodePurpose()));
  // The code buttons follow canSend rather than busy, so their enablement is the form's decision
  // for each purpose.
  oldCodeButton_->setEnabled(form.canSend(form.oldCodePurpose()));
  if (form.changePhone()) {
    showText(newPhone_, form.newPhone());
    showText(newCode_, form.newCode());
    newPhone_->setEnabled(!busy);
    newCode_->setEnabled(!busy);
    newCodeButton_->setText(form.codeButtonText(security::kNewPhone));
    newCodeButton_->setEnabled(form.canSend(security::kNewPhone));
    showError(phoneError_, form.phoneError());
  } else {
    password_->setEnabled(!busy);
    passwordAgain_->setEnabled(!busy);
    showError(repeatError_, form.repeatError());
  }
  showError(error_, form.errorText());
  submit_->setEnabled(form.canSubmit());
  if (close_) close_->setEnabled(!busy);
}

void AccountSecurityEditor::reject() {
  // Esc and the back button both arrive here; while a request runs they are ignored, so the
  // request ends with the dialog still open.
  if (form_->busy()) return;
  QDialog::reject();
}

QCoro::Task<std::optional<QString>> AccountSecurityEditor::open(QWidget* context, AccountSecurityRequest request) {
  const bool touch = request.touch;
  QPointer<AccountSecurityEditor> editor = new AccountSecurityEditor(std::move(request), context);
  editor->setAttribute(Qt::WA_DeleteOnClose);
  // Held apart from the editor, which goes with its closing.
  std::shared_ptr<std::optional<QString>> result = editor->result_;
  // The finished waiter is made before the dialog opens, so a finish during opening is not missed.
  auto finished = firstValue(static_cast<QDialog*>(editor.data()), &QDialog::finished);
  if (touch && context && context->window()) {
    // The touch page covers the window it is pushed over.
    editor->setWindowFlag(Qt::FramelessWindowHint);
    editor->setGeometry(context->window()->geometry());
  }
  // A click outside leaves the editor as it is.
  openBehindBarrier(editor, {Qt::transparent, false});
  co_await std::move(finished);
  co_return *result;
}

}  // namespace halvex
