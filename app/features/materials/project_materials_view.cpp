/*
 * Builds the desktop view of the project materials library around a MaterialsLibrary it creates as
 * its own child, so the library lives and dies with the view. The constructor lays out the
 * heading, a busy bar, an error line, a scroll area and an empty-state label, and connects the
 * heading's controls to the library. The dialog form also gets close and use buttons. Each
 * `changed` signal from the library runs rebuild, which refreshes the drop-downs and button states
 * and replaces the whole list. In page form the list is cards that layoutCards places in a grid
 * sized to the viewport width; in dialog form it is a checklist. The library's prompts are
 * answered with dialogs from installPrompts, and in page form a timer reloads the list in the
 * background.
 */
#include "app/features/materials/project_materials_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/api/json_members.h"
#include "app/core/api/local_failure.h"
#include "app/core/api/media_loads.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/attachments/fullscreen_image_page.h"
#include "app/features/attachments/picture_decoding.h"

namespace halvex::materials {

namespace {


// Reads "created_at" as ISO time with milliseconds and formats it in local time as 19 characters,
// then keeps the first CHARACTERS: 16 drops the ":ss", and 19 keeps it. A missing or unparsable
// value gives an empty string, which callers treat as having no time.
QString localTime(const Json& entry, int characters) {
  const QDateTime time = QDateTime::fromString(jsonTextOrEmpty(entry, "created_at"), Qt::ISODateWithMs);
  if (!time.isValid()) return QString();
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).left(characters);
}

// The icon is rendered at 40 px in the theme's on-surface colour of PARENT at creation and drawn
// at 18×18 inside a fixed 36×36 auto-raised button. The tooltip also serves as the accessible
// name.
QToolButton* iconButton(const QString& icon, const QString& tooltip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setAutoRaise(true);
  button->setFixedSize(36, 36);
  const QColor ink = AppTheme::of(parent).colorScheme.onSurface();
  button->setIcon(QIcon(QPixmap::fromImage(AppIcon::render(icon, ink.rgb(), 40))));
  button->setIconSize(QSize(18, 18));
  return button;
}

// The drop-down of the heading: the value's label on an outlined button; the menu lists OPTIONS
// and marks the current one.
QPushButton* dropdown(int width, QWidget* parent) {
  // Only the size is fixed here (height 40). Text and menu come from fillDropdown on every
  // rebuild.
  auto* button = new QPushButton(parent);
  button->setFixedSize(width, 40);
  return button;
}
// The label falls back to the raw VALUE when no option matches it. If keys repeat, the last match
// wins. The text is elided to the button width minus 28. A new menu replaces the old one on each
// call, and the old one is only scheduled for deletion, because a click in it may be what
// triggered this call.
void fillDropdown(QPushButton* button, const QString& value, const std::vector<std::pair<QString, QString>>& options,
                  const std::function<void(const QString&)>& chosen) {
  QString label = value;
  for (const auto& [option, optionLabel] : options) {
    if (option == value) label = optionLabel;
  }
  button->setText(button->fontMetrics().elidedText(label, Qt::ElideRight, button->width() - 28));
  auto* menu = new QMenu(button);
  menu->setMinimumWidth(button->width());
  for (const auto& [option, optionLabel] : options) {
    QAction* action = menu->addAction(menu->fontMetrics().elidedText(optionLabel, Qt::ElideRight, 200));
    action->setCheckable(true);
    action->setChecked(option == value);
    const QString picked = option;
    // The connection's context is BUTTON, so the handler goes away with the button.
    QObject::connect(action, &QAction::triggered, button, [chosen, picked] { chosen(picked); });
  }
  QMenu* old = button->menu();
  button->setMenu(menu);
  if (old) old->deleteLater();
}

// A card that answers clicks: the primary opens the detail, the secondary the menu.
class MaterialCard : public QWidget {
 public:
  using QWidget::QWidget;
  // Optional handlers. A click whose handler is unset is ignored.
  std::function<void()> onOpen;
  std::function<void(QPoint)> onMenu;

 protected:
  // Acts on release, not press. The menu handler gets the global position, since QMenu::exec
  // expects screen coordinates.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onOpen) onOpen();
    if (event->button() == Qt::RightButton && onMenu) onMenu(event->globalPosition().toPoint());
  }
};

// The preview of a generated image, asked for once, decoded at 520 pixels wide off the UI thread,
// covering the whole tile once it came; until then, or when it cannot be read, the image icon.
class ImageTile : public QWidget {
 public:
  // Without an API client no load is started and the tile shows the icon for good. The expanding
  // size policy lets the tile fill the card space above the caption.
  ImageTile(ApiClient* api, const QString& id, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("material-picture"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(32, 32);
    if (api) startDetached(load(api, id), QStringLiteral("material preview"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (picture_.isNull()) {
      AppIcon::paint(painter, QRectF(rect()), QStringLiteral("image"), AppTheme::of(this).colorScheme.primary(), 32);
      return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scales to cover, then centres, cropping the overflow. For example, a 520×390 picture in a
    // 190×150 tile becomes 200×150 at x = −5, so 5 px are cut from each side. The rounded clip
    // matches the card's 10 px corners.
    const QSizeF covering = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    const QRectF target(QPointF((width() - covering.width()) / 2, (height() - covering.height()) / 2), covering);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    painter.setClipPath(clip);
    painter.drawImage(target, picture_);
  }

 private:
  // API and id are taken by value into the coroutine frame. After each co_await the QPointer
  // `self` is checked, because the tile can be destroyed while the download or the decode is
  // pending.
  QCoro::Task<> load(QPointer<ApiClient> api, QString id) {
    QPointer<ImageTile> self(this);
    if (!api) co_return;
    QByteArray bytes;
    try {
      auto pending1 = MediaLoads::of(*api).attachmentPreview(id);
      bytes = co_await std::move(pending1);
    } catch (const std::exception&) {
      co_return;  // the tile keeps its icon: a preview that cannot be read is no error to show
    }
    if (!self) co_return;
    auto decoding = media::decodePicture(bytes, 520);
    QImage picture = co_await std::move(decoding);
    if (!self) co_return;
    picture_ = std::move(picture);
    update();
  }

  QImage picture_;
};

// The loaders of the full-screen page: free functions, so that a load outliving the view reads
// nothing of it.
QCoro::Task<QByteArray> attachmentBytes(QPointer<ApiClient> api, QString id) {
  // Thrown inside the coroutine, so the failure reaches whoever awaits the returned task rather
  // than dereferencing a gone client.
  if (!api) throw LocalFailure(QStringLiteral("附件内容不可用"));
  auto pending9 = MediaLoads::of(*api).downloadAttachment(id);
  co_return co_await std::move(pending9);
}

// Same pattern for stored materials: the entry is copied into the frame and the library is guarded
// by a QPointer.
QCoro::Task<QByteArray> materialBytes(QPointer<MaterialsLibrary> library, Json entry) {
  if (!library) throw LocalFailure(QStringLiteral("附件内容不可用"));
  auto pending10 = library->bytes(std::move(entry));
  co_return co_await std::move(pending10);
}

// Opens DIALOG window-modally and resumes with the result code of its first `finished` signal.
QCoro::Task<int> shown(QDialog* dialog) {
  dialog->open();
  auto pending2 = firstValue(dialog, &QDialog::finished);
  const int result = co_await std::move(pending2);
  co_return result;
}

// "新建项目素材库": the name dialog whose submit step creates the project on the service.
class CreateLibraryDialog : public QDialog {
 public:
  // The frame's close button is hidden, so the dialog can only be left by cancel, Escape (reject)
  // or a successful submit, and the reject override blocks the first two while busy. Names are
  // capped at 80 characters.
  CreateLibraryDialog(std::function<QCoro::Task<>(QString)> submit, QWidget* parent)
      : QDialog(parent), submit_(std::move(submit)) {
    setFixedWidth(412);
    auto* lead = new AppIcon(QStringLiteral("folder-plus"), 20, this);
    DialogFrame frame = makeDialogFrame(this, QStringLiteral("新建项目素材库"), 16, lead);
    frame.close->hide();
    auto* label = new QLabel(QStringLiteral("项目名称"), this);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("例如：春季新品发布"));
    field_->setMaxLength(80);
    error_ = new QLabel(this);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1").arg(AppTheme::of(parent).colorScheme.error().name()));
    error_->hide();
    cancel_ = outlinedDialogButton(QStringLiteral("取消"), this);
    create_ = primaryDialogButton(QStringLiteral("创建"), this);
    QHBoxLayout* buttons = dialogButtonRow();
    buttons->addWidget(cancel_);
    buttons->addWidget(create_);
    frame.column->addWidget(label);
    frame.column->addWidget(field_);
    frame.column->addWidget(error_);
    frame.column->addLayout(buttons);
    // Editing clears a previous error and re-evaluates whether create is enabled.
    connect(field_, &QLineEdit::textChanged, this, [this] {
      error_->hide();
      refresh();
    });
    // Return and the create button start the same submit. The busy_ guard in submitName drops a
    // second start while one is in flight.
    connect(field_, &QLineEdit::returnPressed, this, [this] { startDetached(submitName(), QStringLiteral("new project")); });
    connect(create_, &QPushButton::clicked, this, [this] { startDetached(submitName(), QStringLiteral("new project")); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    field_->setFocus();
    refresh();
  }
  // Trimmed, so "  x " is submitted as "x" and a whitespace-only name counts as empty, which keeps
  // create disabled.
  QString name() const { return field_->text().trimmed(); }

 protected:
  void reject() override {
    if (!busy_) QDialog::reject();  // while the project is being created it cannot be closed
  }

 private:
  // The single place that maps busy_ and the name onto the controls. The field turns read-only
  // while busy, so the submitted name cannot change under the request.
  void refresh() {
    create_->setText(busy_ ? QStringLiteral("创建中…") : QStringLiteral("创建"));
    create_->setEnabled(!busy_ && !name().isEmpty());
    cancel_->setEnabled(!busy_);
    field_->setReadOnly(busy_);
  }
  // Marks the dialog busy, then awaits SUBMIT. A refusal from the service shows its own message;
  // any other exception shows a generic retry text. The dialog can be destroyed while the call is
  // pending, hence the `self` check before touching members. On success it accepts; otherwise it
  // leaves busy and shows the error with the controls re-enabled.
  QCoro::Task<> submitName() {
    if (busy_ || name().isEmpty()) co_return;
    QPointer<CreateLibraryDialog> self(this);
    busy_ = true;
    error_->hide();
    refresh();
    std::optional<QString> failure;
    try {
      auto pending3 = submit_(name());
      co_await std::move(pending3);
    } catch (const ApiFailure& refusal) {
      failure = refusal.message();
    } catch (...) {
      failure = QStringLiteral("创建失败，请重试");
    }
    if (!self) co_return;
    busy_ = false;
    if (!failure) {
      accept();
      co_return;
    }
    error_->setText(*failure);
    error_->show();
    refresh();
  }

  std::function<QCoro::Task<>(QString)> submit_;
  QLineEdit* field_;
  QLabel* error_;
  QPushButton* cancel_;
  QPushButton* create_;
  bool busy_ = false;
};

}  // namespace

// Each column needs at least 190 px plus a 12 px gap, and the last column has no gap, hence the 12
// added to W. For example, 391 → 403/202 = 1, 392 → 2, 600 → 3, and 0 still gives 1.
int ProjectMaterialsView::gridColumns(int width) { return std::max(1, (width + 12) / 202); }

// The library is parented to the view. Its isPage() decides between the grid-and-timer page form
// and the checklist dialog form.
ProjectMaterialsView::ProjectMaterialsView(MaterialsInputs inputs, QWidget* parent)
    : QWidget(parent), library_(new MaterialsLibrary(std::move(inputs), this)) {
  setObjectName(QStringLiteral("project-materials"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);

  auto* heading = new QHBoxLayout;
  title_ = new QLabel(QStringLiteral("项目素材库"), this);
  QFont titleFont = title_->font();
  titleFont.setPixelSize(18);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  heading->addWidget(title_);
  heading->addStretch(1);
  search_ = new QLineEdit(this);
  search_->setPlaceholderText(QStringLiteral("搜索素材"));
  search_->setFixedSize(148, 40);
  search_->addAction(QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("search"), palette().text().color().rgb(), 32))),
                     QLineEdit::LeadingPosition);
  heading->addWidget(search_);
  projectMenu_ = dropdown(120, this);
  typeMenu_ = dropdown(100, this);
  heading->addWidget(projectMenu_);
  heading->addWidget(typeMenu_);
  createButton_ = iconButton(QStringLiteral("folder-plus"), QStringLiteral("新建项目素材库"), this);
  addButton_ = iconButton(QStringLiteral("plus"), QStringLiteral("加入文件"), this);
  refreshButton_ = iconButton(QStringLiteral("refresh-cw"), QStringLiteral("刷新"), this);
  heading->addWidget(createButton_);
  heading->addWidget(addButton_);
  heading->addWidget(refreshButton_);
  column->addLayout(heading);

  progress_ = new QProgressBar(this);
  // A 0..0 range makes QProgressBar show an indeterminate busy animation. rebuild shows it only
  // while the library is busy.
  progress_->setRange(0, 0);
  progress_->setFixedHeight(3);
  progress_->setTextVisible(false);
  column->addWidget(progress_);
  error_ = new QLabel(this);
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: %1").arg(AppTheme::of(this).colorScheme.error().name()));
  column->addWidget(error_);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  column->addWidget(scroll_, 1);
  // The grid follows the width the list really has, which settles after the page is shown.
  scroll_->viewport()->installEventFilter(this);
  // Shares the stretch with the scroll area. rebuild shows exactly one of the two.
  empty_ = new QLabel(this);
  empty_->setAlignment(Qt::AlignCenter);
  column->addWidget(empty_, 1);

  // Dialog form only: close emits closeRequested for the owner, and use hands the selection to the
  // library. rebuild sets the use button's text and count.
  if (!library_->isPage()) {
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    closeButton_ = outlinedDialogButton(QStringLiteral("关闭"), this);
    useButton_ = primaryDialogButton(QString(), this);
    bottom->addWidget(closeButton_);
    bottom->addWidget(useButton_);
    column->addLayout(bottom);
    connect(closeButton_, &QPushButton::clicked, this, &ProjectMaterialsView::closeRequested);
    connect(useButton_, &QPushButton::clicked, this,
            [this] { startDetached(library_->useSelection(), QStringLiteral("materials for the message")); });
  }

  // Every keystroke becomes a query. The list follows through the library's changed signal.
  connect(search_, &QLineEdit::textChanged, library_, &MaterialsLibrary::setQuery);
  connect(createButton_, &QToolButton::clicked, this, &ProjectMaterialsView::createLibrary);
  connect(addButton_, &QToolButton::clicked, this, [this] { startDetached(library_->upload(), QStringLiteral("add materials")); });
  connect(refreshButton_, &QToolButton::clicked, this, [this] { startDetached(library_->reload(), QStringLiteral("reload materials")); });
  // Any library change redraws the whole list. The prompts and this connection are in place before
  // start() runs.
  connect(library_, &MaterialsLibrary::changed, this, &ProjectMaterialsView::rebuild);
  installPrompts();
  // Page form only: a background reload every kRefreshMilliseconds, subject to the checks in tick.
  if (library_->isPage()) {
    refresh_ = new QTimer(this);
    refresh_->setInterval(kRefreshMilliseconds);
    connect(refresh_, &QTimer::timeout, this, &ProjectMaterialsView::tick);
    refresh_->start();
  }
  library_->start();
}

// Runs before QObject deletes the children, so the library still exists when it is disposed.
ProjectMaterialsView::~ProjectMaterialsView() { library_->dispose(); }

void ProjectMaterialsView::tick() {
  // Only while nothing is over the page: a dialog or menu in front keeps the list still.
  if (library_->isBusy() || !library_->isCurrent() || QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
    return;
  }
  startDetached(library_->reload(true), QStringLiteral("refresh materials"));
}

// Each prompt captures the view through a QPointer. Once the view is gone, the file and save
// dialogs get no parent, the group choice answers none and removal answers false.
void ProjectMaterialsView::installPrompts() {
  QPointer<ProjectMaterialsView> self(this);
  library_->prompts.chooseFiles = [self]() -> QCoro::Task<QStringList> {
    co_return QFileDialog::getOpenFileNames(self ? self->window() : nullptr);
  };
  library_->prompts.chooseGroup = [self](QStringList libraries) -> QCoro::Task<std::optional<QString>> {
    if (!self) co_return std::nullopt;
    auto* dialog = new QDialog(self->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    DialogFrame frame = makeDialogFrame(dialog, QStringLiteral("移动到项目"));
    // Shared with the button handlers so the choice outlives the dialog, which deletes itself on
    // close. Closing without a button leaves it empty, which reads as no choice.
    auto choice = std::make_shared<std::optional<QString>>();
    // The no-project key comes first and is shown with the uncategorised label; library names
    // follow as their own labels.
    QStringList options{noProject()};
    options << libraries;
    for (const QString& option : options) {
      auto* button = outlinedDialogButton(option == noProject() ? QStringLiteral("未归类") : option, dialog);
      frame.column->addWidget(button);
      QObject::connect(button, &QPushButton::clicked, dialog, [dialog, choice, option] {
        *choice = option;
        dialog->accept();
      });
    }
    auto pending4 = shown(dialog);
    co_await std::move(pending4);
    co_return *choice;
  };
  library_->prompts.confirmRemoval = [self](QString title) -> QCoro::Task<bool> {
    if (!self) co_return false;
    auto* dialog = new QDialog(self->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    DialogFrame frame = makeDialogFrame(dialog, QStringLiteral("从素材库移除？"));
    auto* content = new QLabel(title, dialog);
    content->setWordWrap(true);
    frame.column->addWidget(content);
    QHBoxLayout* buttons = dialogButtonRow();
    QPushButton* cancel = outlinedDialogButton(QStringLiteral("取消"), dialog);
    QPushButton* remove = primaryDialogButton(QStringLiteral("移除"), dialog);
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    frame.column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    auto pending5 = shown(dialog);
    const int result = co_await std::move(pending5);
    // Only the remove button accepts. Cancel, Escape and closing all count as not confirmed.
    co_return result == QDialog::Accepted;
  };
  // The third argument is ignored; the save dialog is parented to the view's window while it
  // exists.
  library_->prompts.saveFile = [self](QString name, QByteArray bytes, bool) -> QCoro::Task<> {
    auto pending6 = saveChatFile(std::move(name), std::move(bytes), saveDialogChooser(self ? self->window() : nullptr));
    co_await std::move(pending6);
  };
}

// Ignored while the library is busy. The submit captures the library through a QPointer, so a
// library that went away surfaces as an ApiFailure whose message the dialog shows. Only an
// accepted dialog reports the trimmed name back through libraryCreated.
void ProjectMaterialsView::createLibrary() {
  if (library_->isBusy()) return;
  QPointer<MaterialsLibrary> library = library_;
  auto* dialog = new CreateLibraryDialog(
      [library](QString name) -> QCoro::Task<> {
        if (!library) throw ApiFailure(QStringLiteral("登录状态已变更，请重新打开素材库"));
        auto pending7 = library->submitLibrary(std::move(name));
        co_await std::move(pending7);
      },
      window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [library, dialog] {
    if (library) library->libraryCreated(dialog->name());
  });
  dialog->open();
}

// A viewport resize in page form queues layoutCards with a zero timer, so it runs once the current
// layout pass is done and the viewport width has settled. The timer is bound to this view, so it
// is dropped if the view goes first. The event is always passed on.
bool ProjectMaterialsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize && library_->isPage()) {
    QTimer::singleShot(0, this, &ProjectMaterialsView::layoutCards);
  }
  return QWidget::eventFilter(watched, event);
}

// Lays out directly as well; the queued pass from the viewport filter then corrects for the final
// viewport width.
void ProjectMaterialsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (library_->isPage()) layoutCards();
}

// Rebuilds everything from the library's current state. It refills both drop-downs (all projects,
// no project, then each library name), sets the busy and error indicators, and replaces the list
// content. Drop-down choices reach the library through a QPointer, so a choice made after the
// library is gone does nothing.
void ProjectMaterialsView::rebuild() {
  const MaterialsLibrary& library = *library_;
  const bool busy = library.isBusy();
  std::vector<std::pair<QString, QString>> projects{{allProjects(), QStringLiteral("全部项目")},
                                                    {noProject(), QStringLiteral("未归类")}};
  for (const QString& name : library.libraries()) projects.emplace_back(name, name);
  QPointer<MaterialsLibrary> target = library_;
  fillDropdown(projectMenu_, library.filter(), projects, [target](const QString& value) {
    if (target) target->setFilter(value);
  });
  // An empty string is the all-types choice.
  fillDropdown(typeMenu_, library.typeFilter(),
               {{QString(), QStringLiteral("全部类型")},
                {QStringLiteral("image"), QStringLiteral("图片")},
                {QStringLiteral("audio"), QStringLiteral("音频")},
                {QStringLiteral("video"), QStringLiteral("视频")},
                {QStringLiteral("document"), QStringLiteral("文档")}},
               [target](const QString& value) {
                 if (target) target->setTypeFilter(value);
               });
  createButton_->setEnabled(!busy);
  addButton_->setEnabled(!busy);
  refreshButton_->setEnabled(!busy);
  progress_->setVisible(busy);
  error_->setText(library.error());
  error_->setVisible(!library.error().isEmpty());

  // A copy, taken once, so the card list and the empty check below agree.
  const std::vector<Json> shown = library.shown();
  // The old rows go later: a click in one of them may be what asked for this rebuild.
  cards_.clear();
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  content_ = new QWidget;
  if (library.isPage()) {
    // Cards are created without a layout; layoutCards places them in the grid.
    for (const Json& entry : shown) cards_.push_back(card(entry));
  } else {
    auto* rows = new QVBoxLayout(content_);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const Json& entry : shown) rows->addWidget(checklistRow(entry));
    rows->addStretch(1);
  }
  scroll_->setWidget(content_);
  if (library.isPage()) layoutCards();
  const bool none = shown.empty();
  scroll_->setVisible(!none);
  empty_->setVisible(none);
  // Busy takes precedence, even when older entries exist. Otherwise it shows "no match" when there
  // are entries but the filters hide them all, and the first-use hint when there are none at all.
  empty_->setText(busy ? QStringLiteral("正在读取素材")
                       : (!library.entries().empty() ? QStringLiteral("没有符合条件的素材")
                                                     : QStringLiteral("还没有素材，可加入文件或完成一次生成")));
  // Dialog form only. The count is the library's selection, and the button stays disabled while
  // busy or with nothing selected.
  if (useButton_) {
    const qsizetype count = library.selection().size();
    useButton_->setText(QStringLiteral("引用到本次任务（") + QString::number(count) + QStringLiteral("）"));
    useButton_->setEnabled(!busy && count > 0);
  }
}

// For example, at width 600 with text scale 1 there are 3 columns, tiles are (600 − 24)/3 = 192
// wide and lround(144 + 18 + 16) = 178 high. Deleting the old layout leaves the cards alive as
// children of content_. Each caption is re-elided from its full text to the tile width minus its
// 16 px of margins. Card i goes to row i/columns and column i%columns, so card 4 of 3 columns
// lands at row 1, column 1.
void ProjectMaterialsView::layoutCards() {
  if (!content_ || !library_->isPage()) return;
  const int width = std::max(1, scroll_->viewport()->width());
  const int columns = gridColumns(width);
  const double tileWidth = (width - 12.0 * (columns - 1)) / columns;
  const double small = 12 * AppTheme::of(this).textScale;
  const int tileHeight = static_cast<int>(std::lround(0.75 * tileWidth + 1.5 * small + 16));
  delete content_->layout();
  auto* grid = new QGridLayout(content_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(12);
  grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  for (std::size_t index = 0; index < cards_.size(); ++index) {
    cards_[index]->setFixedSize(static_cast<int>(tileWidth), tileHeight);
    if (auto* caption = cards_[index]->findChild<QLabel*>(QStringLiteral("material-caption"))) {
      caption->setText(caption->fontMetrics().elidedText(caption->property("fullText").toString(), Qt::ElideRight,
                                                         static_cast<int>(tileWidth) - 16));
    }
    grid->addWidget(cards_[index], static_cast<int>(index) / columns, static_cast<int>(index) % columns);
  }
}

// Only kind "image" gets a loading preview. Everything else, including a stored file that
// displayType calls an image, gets its type icon.
QWidget* ProjectMaterialsView::thumbnail(const Json& entry, QWidget* parent) {
  if (jsonTextOrEmpty(entry, "kind") == QLatin1String("image")) return new ImageTile(library_->inputs().api, jsonTextOrEmpty(entry, "id"), parent);
  auto* icon = new AppIcon(typeIcon(displayType(entry)), AppTheme::of(parent).colorScheme.primary(), std::nullopt, 32, parent);
  return icon;
}

// The caption joins the type, the group (uncategorised when there is none), the sync status for
// local entries (a syncing label when empty), the version count only when there are two or more,
// and the creation time to the minute. A left click is ignored while busy; a right click defers to
// showMenu's own checks. Both handlers hold a copy of the entry, because every change replaces the
// cards.
QWidget* ProjectMaterialsView::card(const Json& entry) {
  auto* card = new MaterialCard(content_);
  card->setObjectName(QStringLiteral("material-card"));
  card->setAccessibleName(jsonTextOrEmpty(entry, "kind") == QLatin1String("image") ? imageHeading(entry) : entryTitle(entry));
  card->setAttribute(Qt::WA_StyledBackground);
  const AppTheme& theme = AppTheme::of(this);
  card->setStyleSheet(QStringLiteral("#material-card { background: %1; border-radius: 10px; }")
                          .arg(theme.colorScheme.surfaceContainerLow().name()));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 8);
  QWidget* thumb = thumbnail(entry, card);
  // A picture covers the card above its caption; an icon stands in its centre.
  if (jsonTextOrEmpty(entry, "kind") == QLatin1String("image")) {
    column->addWidget(thumb, 1);
  } else {
    column->addWidget(thumb, 1, Qt::AlignCenter);
  }
  QStringList parts{typeLabel(displayType(entry)), entryGroup(entry).value_or(QStringLiteral("未归类"))};
  if (isLocal(entry)) {
    const QString status = jsonTextOrEmpty(entry, "status");
    parts << (status.isEmpty() ? QStringLiteral("正在同步") : status);
  }
  const std::vector<Json> versions = library_->versions(entry);
  if (versions.size() >= 2) parts << QString::number(versions.size()) + QStringLiteral(" 个版本");
  if (const QString time = localTime(entry, 16); !time.isEmpty()) parts << time;
  auto* caption = new QLabel(card);
  caption->setObjectName(QStringLiteral("material-caption"));
  QFont small = caption->font();
  small.setPixelSize(static_cast<int>(12 * theme.textScale));
  caption->setFont(small);
  caption->setProperty("fullText", parts.join(QStringLiteral(" · ")));  // cut to the card by layoutCards
  caption->setToolTip(entryTitle(entry) + QLatin1Char('\n') + parts.join(QStringLiteral(" · ")));
  caption->setContentsMargins(8, 0, 8, 0);
  caption->setMinimumWidth(1);
  column->addWidget(caption);
  QPointer<ProjectMaterialsView> self(this);
  card->onOpen = [self, entry] {
    if (self && !self->library_->isBusy()) self->openDetail(entry);
  };
  card->onMenu = [self, entry](QPoint position) {
    if (self) self->showMenu(entry, position);
  };
  return card;
}

// Shows the checkbox state from isSelected, disabled while busy. A click toggles the entry in the
// library, guarded by a QPointer. The title is capped at two lines, plus 2 px of slack.
QWidget* ProjectMaterialsView::checklistRow(const Json& entry) {
  auto* row = new QWidget(content_);
  auto* line = new QHBoxLayout(row);
  auto* box = new QCheckBox(row);
  box->setChecked(library_->isSelected(entry));
  box->setEnabled(!library_->isBusy());
  box->setAccessibleName(entryTitle(entry));
  QPointer<MaterialsLibrary> library = library_;
  connect(box, &QCheckBox::clicked, this, [library, entry] {
    if (library) library->toggle(entry);
  });
  line->addWidget(box);
  auto* texts = new QVBoxLayout;
  auto* title = new QLabel(entryTitle(entry), row);
  title->setWordWrap(true);
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
  auto* meta = new QLabel(typeLabel(displayType(entry)) + QStringLiteral(" · ") +
                              entryGroup(entry).value_or(QStringLiteral("未归类")),
                          row);
  meta->setStyleSheet(QStringLiteral("color: %1").arg(AppTheme::of(this).muted.name()));
  texts->addWidget(title);
  texts->addWidget(meta);
  line->addLayout(texts, 1);
  line->addWidget(menuButton(entry));
  return row;
}

// One action per command from menuItems. Choosing an action closes DETAIL first if it is still
// open, then runs the command on a library that still exists. The enabled state is fixed at
// creation, so a rebuild is what refreshes it.
QToolButton* ProjectMaterialsView::menuButton(const Json& entry, QDialog* detail) {
  auto* button = iconButton(QStringLiteral("dots"), QStringLiteral("素材操作"), content_);
  button->setEnabled(!library_->isBusy());
  button->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(button);
  QPointer<MaterialsLibrary> library = library_;
  QPointer<QDialog> openDetail = detail;
  for (const MaterialCommand& command : library_->menuItems(entry)) {
    const QString id = command.id;
    connect(menu->addAction(command.label), &QAction::triggered, this, [library, entry, id, openDetail] {
      if (openDetail) openDetail->close();
      if (library) startDetached(library->runCommand(entry, id), QStringLiteral("material action"));
    });
  }
  button->setMenu(menu);
  return button;
}

void ProjectMaterialsView::showMenu(const Json& entry, const QPoint& globalPosition) {
  // exec runs a nested event loop during which the library may change, so isCurrent is checked
  // again before the chosen command runs. The command id travels in the action's data.
  if (library_->isBusy() || !library_->isCurrent()) return;
  QMenu menu(this);
  for (const MaterialCommand& command : library_->menuItems(entry)) menu.addAction(command.label)->setData(command.id);
  QAction* chosen = menu.exec(globalPosition);
  if (!chosen || !library_->isCurrent()) return;
  startDetached(library_->runCommand(entry, chosen->data().toString()), QStringLiteral("material action"));
}

// Rows go to the widget that owns COLUMN. Each version menu button is reparented there from
// content_, so it lives with the detail rather than with the list that rebuild replaces. Names are
// elided at 240 px with the full name as tooltip, and times keep their seconds.
void ProjectMaterialsView::addVersionRows(QVBoxLayout* column, const Json& entry, QDialog* detail) {
  QWidget* owner = column->parentWidget();
  for (const Json& version : library_->versions(entry)) {
    auto* row = new QHBoxLayout;
    row->addWidget(new AppIcon(typeIcon(displayType(version)), 18, owner));
    auto* name = new QLabel(owner);
    name->setText(name->fontMetrics().elidedText(jsonTextOrEmpty(version, "name"), Qt::ElideRight, 240));
    name->setToolTip(jsonTextOrEmpty(version, "name"));
    row->addWidget(name, 1);
    row->addWidget(new QLabel(localTime(version, 19), owner));
    QToolButton* menu = menuButton(version, detail);
    menu->setParent(owner);
    row->addWidget(menu);
    column->addLayout(row);
  }
}

// Entries that displayType does not call an image get a plain dialog of their version rows. Images
// open the full-screen page: kind "image" loads by id through the attachment download, and any
// other entry loads through the library. The loaders and the details builder capture QPointers, so
// after the view is gone the load fails and the details stay empty. A non-blank "title" adds a
// collapsed prompt summary that a toggle reveals.
void ProjectMaterialsView::openDetail(const Json& entry) {
  if (displayType(entry) != QLatin1String("image")) {
    auto* dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    DialogFrame frame = makeDialogFrame(dialog, entryTitle(entry));
    addVersionRows(frame.column, entry, dialog);
    dialog->open();
    return;
  }
  // An image, also a stored file named as one, opens the full-screen page with its versions.
  ImageBytesLoader loader;
  if (jsonTextOrEmpty(entry, "kind") == QLatin1String("image")) {
    loader = [api = QPointer<ApiClient>(library_->inputs().api), id = jsonTextOrEmpty(entry, "id")] {
      return attachmentBytes(api, id);
    };
  } else {
    loader = [library = QPointer<MaterialsLibrary>(library_), entry] { return materialBytes(library, entry); };
  }
  QPointer<ProjectMaterialsView> self(this);
  ImageDetailsBuilder details = [self, entry](QDialog* page) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    if (!self) return content;
    self->addVersionRows(column, entry, page);
    if (const QString prompt = jsonTextOrEmpty(entry, "title"); !prompt.trimmed().isEmpty()) {
      auto* summary = new QToolButton(content);
      summary->setObjectName(QStringLiteral("material-prompt-summary"));
      summary->setText(QStringLiteral("提示词摘要"));
      summary->setCheckable(true);
      summary->setAutoRaise(true);
      summary->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      summary->setArrowType(Qt::RightArrow);
      auto* text = new QLabel(prompt, content);
      text->setWordWrap(true);
      text->setTextInteractionFlags(Qt::TextSelectableByMouse);
      text->hide();
      connect(summary, &QToolButton::toggled, text, [summary, text](bool isOpen) {
        summary->setArrowType(isOpen ? Qt::DownArrow : Qt::RightArrow);
        text->setVisible(isOpen);
      });
      column->addWidget(summary, 0, Qt::AlignLeft);
      column->addWidget(text);
    }
    return content;
  };
  startDetached(showFullscreenImagePage(this, std::move(loader), jsonTextOrEmpty(entry, "name"), std::move(details)),
                QStringLiteral("material detail"));
}

// Clearing useFiles makes the view built here the dialog form. A `picked` signal stores the files
// and accepts; close or Escape leaves the result empty. The result is shared so it outlives the
// dialog, which deletes itself on close.
QCoro::Task<std::optional<std::vector<DraftFile>>> ProjectMaterialsView::choose(MaterialsInputs inputs, QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("项目素材库"));
  dialog->setMaximumSize(600, 480);
  dialog->resize(600, 480);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  inputs.useFiles = nullptr;
  auto* view = new ProjectMaterialsView(std::move(inputs), dialog);
  layout->addWidget(view);
  auto result = std::make_shared<std::optional<std::vector<DraftFile>>>();
  QObject::connect(view, &ProjectMaterialsView::closeRequested, dialog, &QDialog::reject);
  QObject::connect(&view->library(), &MaterialsLibrary::picked, dialog, [dialog, result](std::vector<DraftFile> files) {
    *result = std::move(files);
    dialog->accept();
  });
  auto pending8 = shown(dialog);
  co_await std::move(pending8);
  co_return *result;
}

}  // namespace halvex::materials
