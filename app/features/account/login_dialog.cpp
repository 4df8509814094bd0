/*
 * Builds and drives the sign-in window. The constructor creates every widget once. After that, all
 * visible state comes from LoginFormState and QrLoginState: both emit changed into syncView, which
 * copies texts, flags and enabled states onto the widgets and then picks the QR box page. User
 * actions flow the other way, through lambdas that call the two state objects, and any network
 * work runs detached. arrange places the same widgets in a two-column or one-column grid, and
 * resizeEvent switches between them at kTwoColumnWidth. The form's closed signal ends the dialog,
 * and signIn waits for that signal.
 */
#include "app/features/account/login_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QIcon>
#include <QPixmap>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/core/widgets/dialog_result.h"

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/features/account/account_policy_dialog.h"
#include "app/features/account/qr_code_view.h"

namespace halvex {

namespace {

// The box is two pixels wider than the code (227 = 225 + 1 + 1) because of the 1-pixel layout
// margins set in buildQrBox.
constexpr int kQrBoxSize = 227;
constexpr int kQrCodeSize = 225;
constexpr int kQrQuietZone = 20;
// Minimum width of grid column 2 in the two-column arrangement, so the 227-pixel QR box and its
// caption fit beside the rule.
constexpr int kRightColumn = 249;

// HexArgb gives #AARRGGBB text, so a scheme colour's alpha survives into the style sheets.
QString colorName(const QColor& color) { return color.name(QColor::HexArgb); }

}  // namespace

// form_ is declared before qr_, so it is already constructed when qr_ takes its address. The false
// argument is the form's touch flag: code requests then need no agreement, and any running
// countdown blocks a new code request.
LoginDialog::LoginDialog(ApiClient* api, TimerFactory timers, MonotonicClock clock, QWidget* parent)
    : QDialog(parent), form_(api, false, timers), qr_(&form_, timers, std::move(clock)) {
  setWindowTitle(QStringLiteral("登录 Halvex"));
  setModal(true);
  setMaximumWidth(648);
  const AppTheme& theme = AppTheme::of(parent);
  const auto& scheme = theme.colorScheme;
  // Set on the dialog itself so the rules cascade to every label and line edit built below,
  // including those from buildForm.
  setStyleSheet(QStringLiteral(
                    "QDialog { background: %1; }"
                    "QLabel { color: %2; }"
                    "QLineEdit { border: 1px solid %3; border-radius: 8px; padding: 8px 10px; background: %4; color: %2; }"
                    "QLineEdit:focus { border: 2px solid %5; }"
                    "QLineEdit:disabled { color: %6; }")
                    .arg(colorName(scheme.surface()), colorName(scheme.onSurface()), colorName(scheme.outline()),
                         colorName(scheme.surfaceContainerLow()), colorName(scheme.primary()),
                         colorName(scheme.onSurfaceVariant())));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Horizontal scrolling is off, so the dialog's width decides the column arrangement, while a
  // short window scrolls vertically.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(0);

  // Header row.
  auto* header = new QHBoxLayout;
  // Returns from the credential form to the method buttons. syncView shows it only while the form
  // is shown and disables it while a request or a QR completion runs.
  back_ = new QPushButton(QStringLiteral("‹"));
  back_->setToolTip(QStringLiteral("返回登录方式"));
  back_->setFixedSize(44, 44);
  back_->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 22px; font-size: 22px; background: %1; }")
                           .arg(colorName(scheme.surfaceContainerHighest())));
  connect(back_, &QPushButton::clicked, this, [this] { form_.hideForm(); });
  auto* title = new QLabel(QStringLiteral("登录 Halvex"));
  title->setStyleSheet(QStringLiteral("font-size: 23px; font-weight: bold;"));
  close_ = new QPushButton(QStringLiteral("✕"));
  close_->setToolTip(QStringLiteral("关闭登录窗口"));
  close_->setFixedSize(32, 32);
  close_->setStyleSheet(QStringLiteral("QPushButton { border: none; font-size: 16px; }"));
  // Closing goes through form_.close(false). Its closed signal reaches done(Rejected) through the
  // connection below, so every exit path passes the form's once-only check.
  connect(close_, &QPushButton::clicked, this, [this] { form_.close(false); });
  header->addWidget(back_);
  header->addWidget(title, 1);
  header->addWidget(close_);
  column->addLayout(header);
  column->addSpacing(24);

  // Body.
  body_ = new QWidget;
  // The grid starts empty; arrange adds and re-adds the body widgets to it on every change of
  // arrangement.
  bodyLayout_ = new QGridLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(0);
  column->addWidget(body_);
  column->addStretch(1);

  leftPart_ = new QWidget;
  auto* left = new QVBoxLayout(leftPart_);
  left->setContentsMargins(0, 0, 0, 0);
  methods_ = new QWidget;
  auto* methods = new QVBoxLayout(methods_);
  methods->setContentsMargins(0, 0, 0, 0);
  methods->setSpacing(12);
  phoneMethod_ = new QPushButton(QStringLiteral("手机号登录"));
  passwordMethod_ = new QPushButton(QStringLiteral("账户密码登录"));
  for (auto* button : {phoneMethod_, passwordMethod_}) {
    button->setFixedHeight(50);
    button->setCursor(Qt::PointingHandCursor);
  }
  phoneMethod_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; font-size: 16px; font-weight: 600; }"
                                             "QPushButton:disabled { background: %3; }")
                                  .arg(colorName(scheme.onSurface()), colorName(scheme.surface()), colorName(scheme.outline())));
  passwordMethod_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; font-size: 16px; font-weight: 600; }")
                                     .arg(colorName(scheme.surface()), colorName(scheme.onSurface()), colorName(scheme.outline())));
  // The icon sits at the left edge while the text stays centred in the button.
  const std::pair<QPushButton*, std::pair<const char*, QColor>> methodIcons[] = {
      {phoneMethod_, {"smartphone", scheme.surface()}}, {passwordMethod_, {"lock", scheme.onSurface()}}};
  // A layout installed on the button itself lays the icon over the button's face. The stretch
  // pushes the icon to the left edge, and mouse transparency lets clicks through it to the button.
  for (const auto& [button, look] : methodIcons) {
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(16, 0, 16, 0);
    auto* icon = new AppIcon(QString::fromLatin1(look.first), look.second, std::nullopt, 19);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addStretch(1);
  }
  // showForm also sets the mode: the phone button opens the code tab and the password button opens
  // the password tab.
  connect(phoneMethod_, &QPushButton::clicked, this, [this] { form_.showForm(false); });
  connect(passwordMethod_, &QPushButton::clicked, this, [this] { form_.showForm(true); });
  methods->addWidget(phoneMethod_);
  methods->addWidget(passwordMethod_);
  methods->addStretch(1);
  formPart_ = buildForm();
  left->addWidget(methods_);
  left->addWidget(formPart_);

  agreementRow_ = new QWidget;
  auto* agreementLayout = new QHBoxLayout(agreementRow_);
  agreementLayout->setContentsMargins(0, 0, 0, 0);
  agreementLayout->setSpacing(2);
  agreement_ = new QCheckBox(QStringLiteral("已阅读并同意"));
  agreement_->setStyleSheet(QStringLiteral("font-size: 12px;"));
  // clicked, unlike toggled, is not emitted by the setChecked call in syncView, so redrawing never
  // sends the choice again.
  connect(agreement_, &QCheckBox::clicked, this, [this](bool checked) { qr_.setAgreed(checked); });
  agreementLink_ = new QPushButton(QStringLiteral("用户协议与隐私政策"));
  agreementLink_->setFlat(true);
  agreementLink_->setCursor(Qt::PointingHandCursor);
  agreementLink_->setStyleSheet(QStringLiteral("QPushButton { border: none; font-size: 12px; color: %1; }").arg(colorName(scheme.primary())));
  // Run detached so the click handler returns at once; the string names the task for
  // startDetached.
  connect(agreementLink_, &QPushButton::clicked, this, [this] {
    startDetached(showAccountPolicy(this, form_.api(), std::nullopt), QStringLiteral("agreements"));
  });
  agreementLayout->addStretch(1);
  agreementLayout->addWidget(agreement_);
  agreementLayout->addWidget(agreementLink_);
  agreementLayout->addStretch(1);

  // A 1-pixel-wide widget painted in the outline colour serves as the vertical rule. arrange shows
  // it only in the two-column layout.
  rule_ = new QWidget;
  rule_->setFixedWidth(1);
  rule_->setStyleSheet(QStringLiteral("background: %1;").arg(colorName(scheme.outlineVariant())));
  qrBox_ = buildQrBox();
  caption_ = new QLabel(QStringLiteral("打开 Halvex App 扫码登录"));
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setStyleSheet(QStringLiteral("font-size: 12px;"));

  // Both state objects redraw through the same syncView, so a change from either one refreshes
  // every widget.
  connect(&form_, &LoginFormState::changed, this, &LoginDialog::syncView);
  connect(&qr_, &QrLoginState::changed, this, &LoginDialog::syncView);
  connect(&form_, &LoginFormState::closed, this, [this](bool result) { done(result ? Accepted : Rejected); });

  // arranged_ is still false at this point, so arrange(true) always builds the grid once. syncView
  // then fills the widgets before the first show.
  resize(648, 460);
  arrange(true);
  syncView();
}

LoginDialog::~LoginDialog() = default;

// Builds the widgets for both modes once. syncView only switches which of the password box and the
// code row is visible.
QWidget* LoginDialog::buildForm() {
  const auto& scheme = AppTheme::of(parentWidget()).colorScheme;
  auto* part = new QWidget;
  auto* layout = new QVBoxLayout(part);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* tabs = new QHBoxLayout;
  codeTab_ = new QPushButton(QStringLiteral("验证码登录"));
  passwordTab_ = new QPushButton(QStringLiteral("密码登录"));
  // Checkable, so the :checked rule draws the underline. syncView sets the checked state from
  // form_.usePassword().
  for (auto* tab : {codeTab_, passwordTab_}) {
    tab->setCheckable(true);
    tab->setFixedHeight(34);
    tab->setStyleSheet(QStringLiteral("QPushButton { border: none; border-bottom: 2px solid transparent; font-size: 14px; color: %1; }"
                                      "QPushButton:checked { border-bottom: 2px solid %2; color: %3; font-weight: 600; }")
                           .arg(colorName(scheme.onSurfaceVariant()), colorName(scheme.primary()), colorName(scheme.onSurface())));
    tabs->addWidget(tab);
  }
  connect(codeTab_, &QPushButton::clicked, this, [this] { form_.chooseMode(false); });
  connect(passwordTab_, &QPushButton::clicked, this, [this] { form_.chooseMode(true); });
  layout->addLayout(tabs);
  layout->addSpacing(8);

  phone_ = new QLineEdit;
  phone_->setPlaceholderText(QStringLiteral("请输入手机号"));
  phone_->setMaxLength(11);
  // The validator and maxLength allow at most 11 digits while typing. validPhone further requires
  // exactly 11 digits starting with 1 before any request.
  phone_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,11}")), phone_));
  phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
  // The prefix label is a child of the line edit, and the 34-pixel left text margin keeps the
  // typed digits clear of it. Its geometry is set in syncView, once the edit's height is known.
  auto* prefix = new QLabel(QStringLiteral("+86"), phone_);
  prefix->setObjectName(QStringLiteral("phonePrefix"));
  prefix->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  prefix->setStyleSheet(QStringLiteral("background: transparent; border: none; padding-left: 10px;"));
  phone_->setTextMargins(34, 0, 0, 0);
  // textEdited fires only for user edits. A programmatic setText in syncView therefore does not
  // call setPhone again, which would clear the code and the password.
  connect(phone_, &QLineEdit::textEdited, this, [this](const QString& text) { form_.setPhone(text); });
  // Enter in the phone box moves focus to whichever credential box is visible in the current mode.
  connect(phone_, &QLineEdit::returnPressed, this, [this] { (form_.usePassword() ? password_ : code_)->setFocus(); });
  layout->addWidget(phone_);
  layout->addSpacing(8);

  password_ = new QLineEdit;
  password_->setPlaceholderText(QStringLiteral("请输入登录密码"));
  password_->setEchoMode(QLineEdit::Password);
  password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  connect(password_, &QLineEdit::textEdited, this, [this](const QString& text) { form_.setPassword(text); });
  connect(password_, &QLineEdit::returnPressed, this, [this] { startDetached(form_.submit(true), QStringLiteral("sign-in")); });
  layout->addWidget(password_);

  codeRow_ = new QWidget;
  auto* codeLayout = new QHBoxLayout(codeRow_);
  codeLayout->setContentsMargins(0, 0, 0, 0);
  code_ = new QLineEdit;
  code_->setPlaceholderText(QStringLiteral("6 位验证码"));
  code_->setMaxLength(6);
  code_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), code_));
  code_->setInputMethodHints(Qt::ImhDigitsOnly);
  // The 76-pixel right margin keeps the text clear of the 72-pixel codeButton_. That button is a
  // child of code_ and floats over it, positioned in syncView.
  code_->setTextMargins(0, 0, 76, 0);
  connect(code_, &QLineEdit::textEdited, this, [this](const QString& text) { form_.setCode(text); });
  connect(code_, &QLineEdit::returnPressed, this, [this] { startDetached(form_.submit(true), QStringLiteral("sign-in")); });
  codeButton_ = new QPushButton(code_);
  codeButton_->setFixedWidth(72);
  codeButton_->setFlat(true);
  codeButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; font-size: 13px; } QPushButton:disabled { color: %2; }")
                                 .arg(colorName(scheme.primary()), colorName(scheme.onSurfaceVariant())));
  connect(codeButton_, &QPushButton::clicked, this, [this] { startDetached(form_.submit(false), QStringLiteral("code request")); });
  codeLayout->addWidget(code_);
  layout->addWidget(codeRow_);

  // Shows the code the service returned as local_verification_code. It is selectable so it can be
  // copied into the code box.
  localCode_ = new QLabel;
  localCode_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  localCode_->setStyleSheet(QStringLiteral("font-size: 12px; padding-top: 6px;"));
  layout->addWidget(localCode_);
  error_ = new QLabel;
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; padding-top: 6px;").arg(colorName(scheme.error())));
  layout->addWidget(error_);
  layout->addSpacing(12);

  signIn_ = new QPushButton;
  signIn_->setFixedHeight(44);
  signIn_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; font-size: 15px; font-weight: 600; }"
                                        "QPushButton:disabled { background: %3; color: %4; }")
                             .arg(colorName(scheme.primary()), colorName(scheme.onPrimary()),
                                  colorName(scheme.surfaceContainerHighest()), colorName(scheme.onSurfaceVariant())));
  connect(signIn_, &QPushButton::clicked, this, [this] { startDetached(form_.submit(true), QStringLiteral("sign-in")); });
  layout->addWidget(signIn_);
  layout->addStretch(1);
  return part;
}

// The box holds a stack of four pages: hint, code holder, message with refresh button, and
// loading. syncQrBox picks one according to qrBoxState.
QWidget* LoginDialog::buildQrBox() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("qrBox"));
  box->setFixedSize(kQrBoxSize, kQrBoxSize);
  // A plain QWidget paints its style-sheet background and border only with WA_StyledBackground.
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(QStringLiteral("#qrBox { background: white; border: 1px solid #d0d0d0; border-radius: 12px; }"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(1, 1, 1, 1);
  qrStack_ = new QStackedWidget;
  layout->addWidget(qrStack_);

  qrHint_ = new QLabel(QStringLiteral("勾选协议后显示登录码"));
  qrHint_->setAlignment(Qt::AlignCenter);
  qrHint_->setWordWrap(true);
  qrHint_->setContentsMargins(12, 12, 12, 12);
  qrHint_->setStyleSheet(QStringLiteral("color: #555555; background: transparent;"));
  qrStack_->addWidget(qrHint_);

  // Left empty here; syncQrBox puts a fresh QrCodeView into it whenever the content changes.
  qrCodeHolder_ = new QWidget;
  new QVBoxLayout(qrCodeHolder_);
  qrCodeHolder_->layout()->setContentsMargins(0, 0, 0, 0);
  qrStack_->addWidget(qrCodeHolder_);

  qrMessagePage_ = new QWidget;
  auto* messageLayout = new QVBoxLayout(qrMessagePage_);
  qrMessage_ = new QLabel;
  qrMessage_->setAlignment(Qt::AlignCenter);
  qrMessage_->setWordWrap(true);
  qrMessage_->setStyleSheet(QStringLiteral("color: #202020; font-size: 12px; background: transparent;"));
  qrRefresh_ = new QPushButton(QStringLiteral("刷新二维码"));
  qrRefresh_->setFlat(true);
  qrRefresh_->setStyleSheet(QStringLiteral("QPushButton { border: none; color: #1a73e8; background: transparent; }"));
  connect(qrRefresh_, &QPushButton::clicked, this, [this] { startDetached(qr_.refresh(), QStringLiteral("QR code load")); });
  messageLayout->addStretch(1);
  messageLayout->addWidget(qrMessage_);
  messageLayout->addWidget(qrRefresh_, 0, Qt::AlignHCenter);
  messageLayout->addStretch(1);
  qrStack_->addWidget(qrMessagePage_);

  qrLoading_ = new QLabel(QStringLiteral("⟳"));
  qrLoading_->setAlignment(Qt::AlignCenter);
  qrLoading_->setStyleSheet(QStringLiteral("color: #888888; font-size: 28px; background: transparent;"));
  qrStack_->addWidget(qrLoading_);
  return box;
}

// Resize events arrive often, so an unchanged arrangement returns at once. arranged_ makes sure
// the very first call always builds the grid.
void LoginDialog::arrange(bool twoColumn) {
  if (arranged_ && twoColumn == twoColumn_) return;
  arranged_ = true;
  twoColumn_ = twoColumn;
  // removeWidget only detaches the widgets from the grid; they stay alive and are re-added at
  // their new cells.
  for (QWidget* part : {leftPart_, agreementRow_, rule_, static_cast<QWidget*>(qrBox_), static_cast<QWidget*>(caption_)}) {
    bodyLayout_->removeWidget(part);
  }
  // Columns and rows 0–3 are reset so stretch and minimum sizes from the other arrangement do not
  // linger. For example, column 2's 249-pixel minimum would otherwise still widen the one-column
  // grid.
  for (int index = 0; index < 4; ++index) {
    bodyLayout_->setColumnMinimumWidth(index, 0);
    bodyLayout_->setColumnStretch(index, 0);
    bodyLayout_->setRowMinimumHeight(index, 0);
  }
  // Grid cells are: form (0,0), rule spanning (0,1)–(1,1), QR box (0,2), agreement (1,0), caption
  // (1,2). Each side of the rule gets a 22-pixel gap.
  if (twoColumn) {
    // Two columns, two rows, one vertical rule between them and no other lines.
    leftPart_->setContentsMargins(0, 0, 22, 0);
    agreementRow_->setContentsMargins(0, 8, 22, 0);
    caption_->setContentsMargins(22, 8, 0, 0);
    bodyLayout_->addWidget(leftPart_, 0, 0);
    bodyLayout_->addWidget(rule_, 0, 1, 2, 1);
    auto* qrCell = qrBox_;
    bodyLayout_->addWidget(qrCell, 0, 2, Qt::AlignRight | Qt::AlignTop);
    bodyLayout_->addWidget(agreementRow_, 1, 0);
    bodyLayout_->addWidget(caption_, 1, 2);
    bodyLayout_->setColumnStretch(0, 1);
    bodyLayout_->setColumnMinimumWidth(2, kRightColumn);
    rule_->show();
  } else {
    leftPart_->setContentsMargins(0, 0, 0, 0);
    agreementRow_->setContentsMargins(0, 8, 0, 16);
    caption_->setContentsMargins(0, 8, 0, 0);
    bodyLayout_->addWidget(leftPart_, 0, 0);
    bodyLayout_->addWidget(agreementRow_, 1, 0);
    bodyLayout_->addWidget(qrBox_, 2, 0, Qt::AlignHCenter);
    bodyLayout_->addWidget(caption_, 3, 0);
    bodyLayout_->setColumnStretch(0, 1);
    rule_->hide();
  }
}

void LoginDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The body's width is used, not the dialog's. For example, at 648 pixels minus the 28-pixel
  // margins on both sides, the body is about 592 wide, which is at least 520, so the layout uses
  // two columns.
  arrange(body_->width() >= kTwoColumnWidth);
}

QString LoginDialog::qrBoxState() const {
  // The order decides precedence. Without agreement the hint shows even if a code is loaded;
  // otherwise loaded content wins over a message; with neither, the box shows loading.
  if (!qr_.agreed()) return QStringLiteral("hint");
  if (!qr_.qrContent().isEmpty()) return QStringLiteral("code");
  if (!qr_.qrMessage().isEmpty()) return QStringLiteral("message");
  return QStringLiteral("loading");
}

void LoginDialog::syncQrBox() {
  const QString state = qrBoxState();
  if (state == QStringLiteral("hint")) {
    qrStack_->setCurrentWidget(qrHint_);
  } else if (state == QStringLiteral("code")) {
    // The QR view is rebuilt only when the content changes, so the many syncView calls keep the
    // same widget.
    if (shownQrContent_ != qr_.qrContent()) {
      shownQrContent_ = qr_.qrContent();
      auto* layout = qrCodeHolder_->layout();
      // Deletes the previous view and its layout item before adding the new one.
      while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
      }
      auto* code = new QrCodeView(shownQrContent_, kQrQuietZone);
      code->setFixedSize(kQrCodeSize, kQrCodeSize);
      layout->addWidget(code);
    }
    qrStack_->setCurrentWidget(qrCodeHolder_);
  } else if (state == QStringLiteral("message")) {
    qrMessage_->setText(qr_.qrMessage());
    qrStack_->setCurrentWidget(qrMessagePage_);
  } else {
    qrStack_->setCurrentWidget(qrLoading_);
  }
}

// Runs on every change from either state object and rewrites every widget from that state. busy (a
// form request) locks the inputs; completing (a QR sign-in finishing) also locks the method
// buttons, the form and the close button.
void LoginDialog::syncView() {
  const bool busy = form_.busy();
  const bool completing = qr_.completing();
  const bool shown = form_.isFormShown();
  back_->setVisible(shown);
  back_->setEnabled(!busy && !completing);
  close_->setEnabled(!busy && !completing);
  methods_->setVisible(!shown);
  formPart_->setVisible(shown);
  phoneMethod_->setEnabled(!completing);
  passwordMethod_->setEnabled(!completing);
  formPart_->setEnabled(!completing);
  agreement_->setChecked(form_.agreed());
  agreement_->setEnabled(!busy && !completing);

  codeTab_->setChecked(!form_.usePassword());
  passwordTab_->setChecked(form_.usePassword());
  codeTab_->setEnabled(!busy);
  passwordTab_->setEnabled(!busy);
  codeTab_->setFocusPolicy(busy ? Qt::NoFocus : Qt::StrongFocus);
  passwordTab_->setFocusPolicy(busy ? Qt::NoFocus : Qt::StrongFocus);
  for (const auto& [box, text] : std::initializer_list<std::pair<QLineEdit*, QString>>{
           {phone_, form_.phone()}, {code_, form_.code()}, {password_, form_.password()}}) {
    // setText only on a difference, because setText moves the cursor to the end and would disturb
    // the user's typing on every redraw.
    if (box->text() != text) box->setText(text);
    box->setEnabled(!busy);
  }
  password_->setVisible(form_.usePassword());
  codeRow_->setVisible(!form_.usePassword());
  codeButton_->setText(form_.codeButtonText());
  codeButton_->setEnabled(form_.canRequestCode());
  // The position is recomputed on every sync because code_'s size changes with the layout. The 76
  // pixels match its right text margin.
  codeButton_->move(code_->width() - 76, (code_->height() - codeButton_->height()) / 2);
  if (auto* prefix = phone_->findChild<QLabel*>(QStringLiteral("phonePrefix"))) prefix->setGeometry(0, 0, 40, phone_->height());
  const bool showLocalCode = !form_.usePassword() && !form_.localTestCode().isEmpty();
  localCode_->setVisible(showLocalCode);
  localCode_->setText(QStringLiteral("本地测试验证码 ") + form_.localTestCode());
  error_->setVisible(!form_.errorText().isEmpty());
  error_->setText(form_.errorText());
  signIn_->setText(form_.signInButtonText());
  signIn_->setEnabled(form_.canSignIn());
  syncQrBox();
}

void LoginDialog::reject() {
  // Escape and the window's close do nothing while a request or a token store runs.
  if (form_.busy() || qr_.completing()) return;
  form_.close(false);
}

QCoro::Task<bool> LoginDialog::signIn(ApiClient* api, QWidget* parent) {
  // The dialog deletes itself on close. open() returns at once, and the task then waits on the
  // form's closed signal and returns the result it carries.
  QPointer<LoginDialog> dialog = new LoginDialog(api, eventLoopTimers(), std::chrono::steady_clock::now, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  // `closed` fires once: the form closes at most once.
  auto closed = firstValue(&dialog->form(), &LoginFormState::closed);
  const bool result = co_await std::move(closed);
  co_return result;
}

}  // namespace halvex
