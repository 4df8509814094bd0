/*
 * Builds a modal dialog that first shows an indeterminate progress bar and later replaces it with
 * one or both policy texts from the service, or with a failure notice. showAccountPolicy makes the
 * request, opens the dialog, waits for the answer, fills the dialog if it still exists, and then
 * waits for it to close. The content column is emptied before each fill, and isLoading tells the
 * state by looking for the progress bar.
 */
#include "app/features/account/account_policy_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/dialog_result.h"

#include "app/core/api/api_client.h"

namespace halvex {

namespace {

struct PolicyDocument {
  const char* name;
  const char* title;
};
// Each name is both the key read from the service's answer and the value accepted for the document
// argument; this order is the order of display.
const PolicyDocument kDocuments[] = {{"agreement", "用户服务协议"}, {"privacy", "隐私政策"}};

// A non-object answer and a missing, null or empty entry all read as the unpublished notice; a
// value that is not a string shows as its JSON text, so the number 5 shows as 5.
QString documentText(const Json& answer, const char* name) {
  const QString unpublished = QStringLiteral("暂未发布");
  if (!answer.is_object()) return unpublished;
  auto found = answer.find(name);
  if (found == answer.end() || found->is_null()) return unpublished;
  const QString text = found->is_string() ? QString::fromStdString(found->get<std::string>())
                                          : QString::fromStdString(found->dump());
  return text.isEmpty() ? unpublished : text;
}

QLabel* plainText(const QString& text, bool heading = false) {
  auto* label = new QLabel(text);
  // Plain text: the service's texts are never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (heading) label->setStyleSheet(QStringLiteral("font-weight: 600;"));
  return label;
}

// The comparison is exact, so a name that differs in case or spacing finds nothing.
const PolicyDocument* findDocument(const std::optional<QString>& document) {
  if (!document) return nullptr;
  for (const auto& each : kDocuments) {
    if (*document == QLatin1String(each.name)) return &each;
  }
  return nullptr;
}

}  // namespace

QString accountPolicyTitle(const std::optional<QString>& document) {
  if (const PolicyDocument* known = findDocument(document)) return QString::fromUtf8(known->title);
  return QStringLiteral("服务协议与隐私政策");
}

// A name not in the table reads as no name at all: both texts under their headings, as the
// title already says, rather than a body with nothing in it.
AccountPolicyDialog::AccountPolicyDialog(std::optional<QString> document, QWidget* parent)
    : QDialog(parent), document_(findDocument(document) ? std::move(document) : std::nullopt) {
  setWindowTitle(accountPolicyTitle(document_));
  setModal(true);
  resize(520, 560);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(accountPolicyTitle(document_));
  title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
  layout->addWidget(title);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  contentHolder_ = new QWidget;
  content_ = new QVBoxLayout(contentHolder_);
  // Top only: the texts take the full width and wrap there, left-aligned.
  content_->setAlignment(Qt::AlignTop);
  scroll->setWidget(contentHolder_);
  layout->addWidget(scroll, 1);
  auto* buttons = new QDialogButtonBox;
  auto* closeButton = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);

  auto* progress = new QProgressBar;
  progress->setObjectName(QStringLiteral("policyLoading"));
  // A range of 0 to 0 makes the bar indeterminate, a busy indicator with no value.
  progress->setRange(0, 0);
  progress->setFixedHeight(48);
  progress->setTextVisible(false);
  content_->addWidget(progress);
}

void AccountPolicyDialog::clearContent() {
  // Deletes the widgets and the layout items alike, spacers included, so each fill starts from an
  // empty column and the progress bar is gone afterwards.
  while (auto* item = content_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

bool AccountPolicyDialog::isLoading() const { return contentHolder_->findChild<QProgressBar*>() != nullptr; }

void AccountPolicyDialog::showLoaded(const Json& answer) {
  clearContent();
  for (const auto& each : kDocuments) {
    // With a document only its entry is shown, without a heading: document "privacy" gives one
    // label. Without a document every entry is shown under its title, each followed by 12 pixels
    // of space.
    if (document_ && *document_ != QLatin1String(each.name)) continue;
    if (!document_) content_->addWidget(plainText(QString::fromUtf8(each.title), true));
    content_->addWidget(plainText(documentText(answer, each.name)));
    content_->addSpacing(12);
  }
}

void AccountPolicyDialog::showFailed() {
  clearContent();
  content_->addWidget(plainText(QStringLiteral("协议加载失败，请稍后重试")));
}

void AccountPolicyDialog::openOver(QWidget* context) {
  QWidget* window = context ? context->window() : nullptr;
  if (!window) {
    open();
    return;
  }
  // The barrier list may come back empty; when it is not, the last entry is kept as the barrier
  // the dialog reports.
  const QList<QPointer<QWidget>> barriers = openBehindBarrier(this, {QColor::fromRgba(0x8A000000), true});
  if (!barriers.isEmpty()) barrier_ = barriers.last();
}

QStringList AccountPolicyDialog::shownTexts() const {
  QStringList texts;
  for (auto* label : contentHolder_->findChildren<QLabel*>()) texts << label->text();
  return texts;
}

QCoro::Task<> showAccountPolicy(QWidget* context, ApiClient* api, std::optional<QString> document) {
  // Made before the dialog is built, so the request is under way while the dialog opens.
  auto load = api->request(QStringLiteral("/api/v1/auth/agreements"));
  QPointer<AccountPolicyDialog> dialog = new AccountPolicyDialog(document, context);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->openOver(context);
  bool loaded = false;
  Json answer;
  try {
    answer = co_await std::move(load);
    loaded = true;
  } catch (const std::exception&) {
    // Any failure reads the same; the service's message is not shown here.
  }
  // The dialog deletes itself on close, so the QPointer is null when it was closed during loading;
  // then nothing is filled.
  if (!dialog) co_return;
  if (loaded) {
    dialog->showLoaded(answer);
  } else {
    dialog->showFailed();
  }
  // The wait is only entered while the dialog is visible, since a dialog already closed would not
  // emit finished again and the task would never complete.
  if (!dialog->isVisible()) co_return;
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  co_await std::move(finished);
}

}  // namespace halvex
