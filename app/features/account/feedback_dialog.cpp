/*
 * Two dialogs: a form that sends a feedback text, and a paged list of the user's earlier reports
 * opened from it. The form keeps the accepted text in text_, caps it with userPerceivedLength, and
 * refresh() sets every widget from text_, submitting_ and errorText_. submit() posts the trimmed
 * text and ends the form with Accepted, which open() turns into true. The history loads one page
 * per load(), appends its items, and rebuild() remakes the whole list from items_, loading_,
 * error_ and more_ before and after each request.
 */
#include "app/features/account/feedback_dialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/async/detached.h"
#include "app/session/draft_editing.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_barrier.h"
#include "app/core/widgets/dialog_result.h"

namespace halvex {

namespace {

QPushButton* textButton(const QString& label) {
  auto* button = new QPushButton(label);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

FeedbackDialog::FeedbackDialog(ApiClient* api, QWidget* parent) : QDialog(parent), api_(api) {
  QVBoxLayout* layout = makeDialogFrame(this, QStringLiteral("意见反馈")).column;
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;

  input_ = new QPlainTextEdit;
  input_->setPlaceholderText(QStringLiteral("描述遇到的问题或建议"));
  input_->setAccessibleName(QStringLiteral("描述遇到的问题或建议"));
  input_->setFixedWidth(360);
  const int line = input_->fontMetrics().lineSpacing();
  // Between three and five lines of text tall, plus 16 pixels.
  input_->setMinimumHeight(3 * line + 16);
  input_->setMaximumHeight(5 * line + 16);
  layout->addWidget(input_);
  auto* under = new QHBoxLayout;
  error_ = new QLabel;
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(scheme.error().name()));
  counter_ = new QLabel;
  counter_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(scheme.onSurfaceVariant().name()));
  under->addWidget(error_, 1);
  under->addWidget(counter_, 0, Qt::AlignRight | Qt::AlignTop);
  layout->addLayout(under);

  QHBoxLayout* buttons = dialogButtonRow();
  history_ = textButton(QStringLiteral("我的反馈"));
  cancel_ = outlinedDialogButton(QStringLiteral("取消"), this);
  submit_ = primaryDialogButton(QStringLiteral("提交反馈"), this);
  submit_->setDefault(true);
  buttons->insertWidget(0, history_);
  buttons->addWidget(cancel_);
  buttons->addWidget(submit_);
  layout->addLayout(buttons);

  connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    QString typed = input_->toPlainText();
    if (userPerceivedLength(typed) > kMaxCharacters) {
      // Past the limit: at the limit further typing is refused, else what fits of it is kept.
      const int position = input_->textCursor().position();
      // With text_ already at the limit it stays as it was, so the extra typing is refused; below
      // it, the first kMaxCharacters perceived characters of the typed text become text_.
      if (userPerceivedLength(text_) < kMaxCharacters) text_ = perceivedPrefix(typed, kMaxCharacters);
      // Blocked so that putting text_ back does not run this handler again.
      const QSignalBlocker blocker(input_);
      input_->setPlainText(text_);
      QTextCursor cursor = input_->textCursor();
      // The cursor returns to its place, clamped to the length of the kept text.
      cursor.setPosition(std::min<int>(position, int(text_.size())));
      input_->setTextCursor(cursor);
    } else {
      text_ = std::move(typed);
    }
    refresh();
  });
  connect(cancel_, &QPushButton::clicked, this, &FeedbackDialog::reject);
  connect(submit_, &QPushButton::clicked, this, [this] {
    startDetached(submit(), QStringLiteral("send the feedback"));
  });
  // The history is a child of the form and is deleted when it closes.
  connect(history_, &QPushButton::clicked, this, [this] {
    auto* history = new FeedbackHistory(api_, this);
    history->setAttribute(Qt::WA_DeleteOnClose);
    openBehindBarrier(history, {Qt::transparent, true});
  });
  refresh();
  input_->setFocus();
}

void FeedbackDialog::refresh() {
  input_->setReadOnly(submitting_);
  input_->setEnabled(!submitting_);
  error_->setText(errorText_);
  error_->setVisible(!errorText_.isEmpty());
  counter_->setText(QStringLiteral("%1/%2").arg(userPerceivedLength(text_)).arg(kMaxCharacters));
  history_->setEnabled(!submitting_);
  cancel_->setEnabled(!submitting_);
  submit_->setText(submitting_ ? QStringLiteral("提交中…") : QStringLiteral("提交反馈"));
  // Whitespace-only text cannot be sent; submit() checks the same.
  submit_->setEnabled(!submitting_ && !text_.trimmed().isEmpty());
}

void FeedbackDialog::reject() {
  // While the report is on its way the form stays: Escape and the window's close wait too.
  if (submitting_) return;
  QDialog::reject();
}

QCoro::Task<> FeedbackDialog::submit() {
  if (submitting_ || text_.trimmed().isEmpty()) co_return;
  submitting_ = true;
  errorText_.clear();
  refresh();
  // The dialog deletes itself on close, so after the await it is reached only through this
  // pointer.
  QPointer<FeedbackDialog> self(this);
  QString failure;
  try {
    // A missing client goes the same way as a failed request.
    if (!api_) throw std::runtime_error("no service client");
    RequestOptions options;
    options.method = QStringLiteral("POST");
    // The trimmed text is sent, the same text the button's check looks at.
    options.data = Json{{"content", text_.trimmed().toStdString()}};
    co_await api_->request(QStringLiteral("/api/v1/me/feedback"), options);
    // Success ends the form with Accepted; submitting_ is not reset because the dialog closes.
    if (self) self->done(QDialog::Accepted);
    co_return;
  } catch (...) {
    failure = serviceMessageOr(QStringLiteral("反馈提交失败，请重试"));
  }
  if (!self) co_return;
  self->submitting_ = false;
  self->errorText_ = failure;
  self->refresh();
}

// Gives true only when the form finished with Accepted, which in the shown code only a successful
// submit() sets.
QCoro::Task<bool> FeedbackDialog::open(QWidget* context, ApiClient* api) {
  QPointer<FeedbackDialog> dialog = new FeedbackDialog(api, context);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Subscribed before the dialog is shown, so its finished signal cannot be missed.
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  // A click outside leaves the form as it is; its barrier only keeps the window below still, so
  // that a click there reaches the history's barrier and closes the history.
  openBehindBarrier(dialog, {Qt::transparent, false});
  const int result = co_await std::move(finished);
  co_return result == QDialog::Accepted;
}

FeedbackHistory::FeedbackHistory(ApiClient* api, QWidget* parent) : QDialog(parent), api_(api) {
  QVBoxLayout* layout = makeDialogFrame(this, QStringLiteral("我的反馈")).column;
  auto* scroll = new QScrollArea;
  scroll->setFixedSize(420, 320);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  entries_ = new QVBoxLayout(list);
  entries_->setContentsMargins(0, 0, 0, 0);
  entries_->setSpacing(12);
  scroll->setWidget(list);
  layout->addWidget(scroll);
  QHBoxLayout* buttons = dialogButtonRow();
  auto* close = outlinedDialogButton(QStringLiteral("关闭"), this);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  retry_ = textButton(QStringLiteral("重试"));
  moreButton_ = textButton(QStringLiteral("加载更多"));
  // One loader for both retry and more: each asks for nextPage_.
  const auto loadNext = [this] {
    startDetached(load(), QStringLiteral("load the feedback history"));
  };
  connect(retry_, &QPushButton::clicked, this, loadNext);
  connect(moreButton_, &QPushButton::clicked, this, loadNext);
  rebuild();
  loadNext();
}

// Unknown or non-string statuses give an empty label, and the line then begins with the separator.
QString FeedbackHistory::statusLabel(const Json& status) {
  if (!status.is_string()) return {};
  const std::string& value = status.get_ref<const std::string&>();
  if (value == "open") return QStringLiteral("待处理");
  if (value == "processing") return QStringLiteral("处理中");
  if (value == "resolved") return QStringLiteral("已解决");
  if (value == "rejected") return QStringLiteral("已驳回");
  return {};
}

// Shows an ISO time with milliseconds in local time; text that does not parse is shown as it came.
QString FeedbackHistory::localTime(const QString& createdAt) {
  QDateTime time = QDateTime::fromString(createdAt, Qt::ISODateWithMs);
  if (!time.isValid()) return createdAt;
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QCoro::Task<> FeedbackHistory::load() {
  loading_ = true;
  error_.clear();
  rebuild();
  QPointer<FeedbackHistory> self(this);
  // Read before the await; nextPage_ advances only after a good answer, so a retry asks for the
  // same page again.
  const int page = nextPage_;
  QString failure;
  try {
    if (!api_) throw std::runtime_error("no service client");
    const Json answer = co_await api_->request(QStringLiteral("/api/v1/me/feedback?page=") + QString::number(page));
    // The history may have been closed and deleted during the request; then nothing of it is
    // touched.
    if (!self) co_return;
    if (!answer.is_object() || !answer.contains("items") || !answer["items"].is_array()) {
      throw std::runtime_error("the history's answer has the wrong shape");
    }
    for (const Json& item : answer["items"]) self->items_.push_back(item);
    // more_ is true only for a boolean true; a missing or other value ends the paging.
    self->more_ = answer.contains("more") && answer["more"].is_boolean() && answer["more"].get<bool>();
    self->nextPage_ = page + 1;
  } catch (...) {
    failure = serviceMessageOr(QStringLiteral("反馈加载失败"));
  }
  if (!self) co_return;
  self->error_ = failure;
  self->loading_ = false;
  self->rebuild();
}

// Collects, in list order, the texts of the visible entries and of their direct child labels.
QStringList FeedbackHistory::shownTexts() const {
  QStringList texts;
  for (int index = 0; index < entries_->count(); ++index) {
    QWidget* widget = entries_->itemAt(index)->widget();
    if (!widget || widget->isHidden()) continue;
    if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
    else if (auto* button = qobject_cast<QPushButton*>(widget)) texts << button->text();
    for (auto* label : widget->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) texts << label->text();
  }
  return texts;
}

void FeedbackHistory::rebuild() {
  // The two buttons are kept; everything else is made again from the fields.
  entries_->removeWidget(retry_);
  entries_->removeWidget(moreButton_);
  while (QLayoutItem* item = entries_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  retry_->hide();
  moreButton_->hide();
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  const auto text = [](const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
  };
  for (const Json& item : items_) {
    if (!item.is_object()) continue;
    auto* entry = new QWidget;
    auto* column = new QVBoxLayout(entry);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* content = new QLabel(text(item.value("content", Json())), entry);
    content->setWordWrap(true);
    content->setStyleSheet(QStringLiteral("font-weight: 600;"));
    column->addWidget(content);
    auto* line = new QLabel(statusLabel(item.value("status", Json())) + QStringLiteral(" · ") +
                                localTime(text(item.value("created_at", Json()))),
                            entry);
    line->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(scheme.onSurfaceVariant().name()));
    column->addWidget(line);
    if (item.contains("admin_reply") && !item["admin_reply"].is_null()) {
      const Json& reply = item["admin_reply"];
      // A reply that is not a string is shown as its JSON text.
      auto* answer = new QLabel(QStringLiteral("管理员回复：") + (reply.is_string() ? text(reply) : QString::fromStdString(reply.dump())),
                                entry);
      answer->setWordWrap(true);
      answer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      column->addWidget(answer);
    }
    entries_->addWidget(entry);
  }
  // At most one of these ends the list, in this order: the spinner while loading, the error with
  // retry, the empty notice, then the more button.
  if (loading_) {
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);  // turning, no amount
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    entries_->addWidget(spinner, 0, Qt::AlignHCenter);
  } else if (!error_.isEmpty()) {
    auto* failure = new QLabel(error_);
    failure->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.error().name()));
    entries_->addWidget(failure);
    entries_->addWidget(retry_);
    retry_->show();
  } else if (items_.empty()) {
    auto* none = new QLabel(QStringLiteral("暂无反馈"));
    none->setAlignment(Qt::AlignCenter);
    entries_->addWidget(none);
  } else if (more_) {
    entries_->addWidget(moreButton_);
    moreButton_->show();
  }
  // The stretch keeps the entries at the top of the scroll area.
  entries_->addStretch(1);
}

}  // namespace halvex
