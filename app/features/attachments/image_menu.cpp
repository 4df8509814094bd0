/*
 * The right-click image menu and the commands behind it. A workspace's actions are stored on a
 * widget through a dynamic property that points at a holder object, and nearest() looks for them
 * by walking up the widget's parents. A right-button release on an ImageMenu pops up a styled
 * QMenu listing offeredCommands(). chosenCommand() suspends until that menu reports a row or
 * closes. run() then gets the bytes (the loader first, then the stored bytes) and checks again
 * that the menu is still shown. It hands the work to the workspace action, to the host's clipboard
 * or reveal call, or to the save dialog. Any exception it throws becomes one toast, and
 * commandFinished follows either way.
 */
#include "app/features/attachments/image_menu.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QImageReader>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <coroutine>
#include <memory>

#include "app/core/api/local_failure.h"
#include "app/core/async/detached.h"
#include "app/core/media/media_cache.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_notice.h"
#include "app/features/attachments/chat_attachments.h"

namespace halvex {

namespace {

// The dynamic property's name on the owner widget; its value is a QObject* that points at the
// ActionsHolder.
const char* const kActionsProperty = "halvexImageWorkspaceActions";

// The actions live in a holder object parented to their owner, so they go with it.
class ActionsHolder : public QObject {
 public:
  // Because the holder is parented to the owner, Qt deletes it together with the owner, and the
  // property that points at it goes with it.
  ActionsHolder(ImageWorkspaceActions actions, QObject* owner) : QObject(owner), actions(std::move(actions)) {}
  ImageWorkspaceActions actions;
};

// The menu deletes itself on close, so each right click builds a fresh QMenu, and chosenCommand
// can rely on its destroyed signal. The colours come from the owner's theme.
QMenu* styledMenu(QWidget* owner) {
  const ColorScheme& scheme = AppTheme::of(owner).colorScheme;
  auto* menu = new QMenu(owner);
  menu->setObjectName(QStringLiteral("imageMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setMinimumWidth(170);
  // Rows of 36: 9 above and below 18 of text.
  menu->setStyleSheet(
      QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 10px; padding: 5px; color: %3; }"
                     "QMenu::item { padding: 9px 14px; border-radius: 4px; background: transparent; }"
                     "QMenu::item:selected:enabled { background: %4; }")
          .arg(scheme.surface().name(QColor::HexRgb), scheme.outlineVariant().name(QColor::HexRgb),
               scheme.onSurface().name(QColor::HexRgb),
               scheme.color(SchemeRole::SurfaceContainerHigh).name(QColor::HexRgb)));
  return menu;
}

// The row chosen in MENU, or none once it closed without one.
QCoro::Task<std::optional<ImageCommand>> chosenCommand(QMenu* menu) {
  // State is shared by the coroutine and by the three connections below; the shared_ptr keeps it
  // alive whichever of them finishes last.
  struct State {
    std::optional<ImageCommand> command;
    bool closed = false;
    std::coroutine_handle<> waiter;
  };
  struct Wait {
    std::shared_ptr<State> state;
    // If a signal has already finished the wait before the co_await, the coroutine does not
    // suspend at all.
    bool await_ready() const noexcept { return state->closed; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    void await_resume() const noexcept {}
  };
  auto state = std::make_shared<State>();
  // finish() acts only once: the first call marks the wait closed and resumes the waiter, and
  // later calls return at once. Example: clicking a row queues a finish from aboutToHide, then
  // triggered stores the command and finishes, so the queued call finds closed set and does
  // nothing.
  const auto finish = [state] {
    if (state->closed) return;
    state->closed = true;
    if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
  };
  QObject::connect(menu, &QMenu::triggered, menu, [state, finish](QAction* action) {
    // The action's data holds the int of the ImageCommand that menu() stored in it.
    state->command = static_cast<ImageCommand>(action->data().toInt());
    finish();
  });
  // A menu hides before it reports the row clicked: the answer waits one turn of the loop.
  QObject::connect(menu, &QMenu::aboutToHide, menu, [finish, menu] { QMetaObject::invokeMethod(menu, finish, Qt::QueuedConnection); });
  // This connection has no context object, so it still runs as the menu is deleted. It covers the
  // case where the queued call above is dropped together with the menu.
  QObject::connect(menu, &QObject::destroyed, [finish] { finish(); });
  Wait wait{state};
  co_await wait;
  // The result is empty when the menu closed without a row being triggered.
  co_return state->command;
}

}  // namespace

QString imageCommandLabel(ImageCommand command) {
  switch (command) {
    case ImageCommand::Tab:
      return QStringLiteral("在新标签页打开");
    case ImageCommand::Add:
      return QStringLiteral("添加到聊天");
    case ImageCommand::Copy:
      return QStringLiteral("复制图像");
    case ImageCommand::Save:
      return QStringLiteral("另存为");
    case ImageCommand::Reveal:
      return QStringLiteral("在资源管理器打开");
  }
  // Reached only for a value outside the enum; such a value gets an empty label.
  return QString();
}

void ImageWorkspaceActions::attach(QWidget* owner, ImageWorkspaceActions actions) {
  if (!owner) return;
  // Attaching a second time replaces the first actions and deletes their holder. A null owner is
  // ignored.
  if (auto* old = owner->property(kActionsProperty).value<QObject*>()) delete old;
  auto* holder = new ActionsHolder(std::move(actions), owner);
  owner->setProperty(kActionsProperty, QVariant::fromValue<QObject*>(holder));
}

const ImageWorkspaceActions* ImageWorkspaceActions::nearest(const QWidget* context) {
  // The first widget on the way up that carries a holder wins. The dynamic_cast skips property
  // values that are not an ActionsHolder.
  for (const QWidget* widget = context; widget; widget = widget->parentWidget()) {
    if (auto* holder = dynamic_cast<ActionsHolder*>(widget->property(kActionsProperty).value<QObject*>())) {
      return &holder->actions;
    }
  }
  return nullptr;
}

ImageHostCalls& ImageHostCalls::registered() {
  // One instance per process, set at start-up. Callers copy the function they need before awaiting
  // it.
  static ImageHostCalls calls;
  return calls;
}

RgbaPicture rgbaPicture(const QByteArray& bytes) {
  // QBuffer needs a non-const QByteArray, hence the copy. Only the first frame is read.
  QByteArray held = bytes;
  QBuffer buffer(&held);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QImage frame = reader.read();
  if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0) throw LocalFailure(QStringLiteral("Missing pixels"));
  // Straight alpha, one byte a channel in R, G, B, A order whatever the machine's byte order.
  const QImage straight = frame.convertToFormat(QImage::Format_RGBA8888);
  RgbaPicture picture{straight.width(), straight.height(), {}};
  // Only width × 4 bytes are taken from each scan line, so the result is tightly packed whatever
  // the stride: a 3 x 2 picture gives 24 bytes.
  const qsizetype rowBytes = qsizetype(straight.width()) * 4;
  picture.pixels.reserve(rowBytes * straight.height());
  for (int row = 0; row < straight.height(); ++row) {
    picture.pixels.append(reinterpret_cast<const char*>(straight.constScanLine(row)), rowBytes);
  }
  return picture;
}

QCoro::Task<> copyImageToClipboard(QByteArray bytes) {
  // The picture is decoded before the host call is checked, so an undecodable picture fails with
  // "Missing pixels" even where no clipboard service is set.
  const RgbaPicture picture = rgbaPicture(bytes);
  const auto copy = ImageHostCalls::registered().copyImage;
  if (!copy) throw LocalFailure(QStringLiteral("Unable to copy the image"));
  co_await copy(picture.width, picture.height, picture.pixels);
}

ImageMenu::ImageMenu(QString name, std::optional<QByteArray> bytes, QWidget* child, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), bytes_(std::move(bytes)) {
  // The layout has no margins or spacing, so the child fills the whole menu widget.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

// It is checked after each await, so that a result arriving after the page closed or hid is
// dropped quietly.
bool ImageMenu::isStillShown() const { return isVisible() && window() && window()->isVisible(); }

// Tab and Add are offered only where the nearest actions have those functions set; Copy, Save and
// Reveal always follow, in that order.
std::vector<ImageCommand> ImageMenu::offeredCommands() const {
  std::vector<ImageCommand> commands;
  if (const ImageWorkspaceActions* actions = ImageWorkspaceActions::nearest(this)) {
    if (actions->openInTab) commands.push_back(ImageCommand::Tab);
    if (actions->addToComposer) commands.push_back(ImageCommand::Add);
  }
  commands.insert(commands.end(), {ImageCommand::Copy, ImageCommand::Save, ImageCommand::Reveal});
  return commands;
}

void ImageMenu::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    // The menu runs detached, so the release handler returns at once; releases of other buttons go
    // to QWidget's default handling.
    startDetached(menu(event->globalPosition().toPoint()), QStringLiteral("image menu"));
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

// The release opens the menu; the context menu event of the same click is taken here so that
// nothing below opens a second one.
void ImageMenu::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

QCoro::Task<> ImageMenu::menu(QPoint globalPosition) {
  QPointer<ImageMenu> self(this);
  // Only one popup is open at a time. openMenu_ is a QPointer, so it becomes null once the
  // self-deleting popup is gone, and the next right click opens a new one.
  if (openMenu_) co_return;
  QMenu* popup = styledMenu(this);
  for (const ImageCommand command : offeredCommands()) {
    QAction* action = popup->addAction(imageCommandLabel(command));
    action->setData(static_cast<int>(command));
  }
  openMenu_ = popup;
  popup->popup(globalPosition);
  const std::optional<ImageCommand> chosen = co_await chosenCommand(popup);
  // A dismissed menu, a deleted widget or a page that is no longer shown ends the command quietly.
  if (!self || !chosen || !self->isStillShown()) co_return;
  co_await self->run(*chosen);
}

QCoro::Task<> ImageMenu::run(ImageCommand command) {
  QPointer<ImageMenu> self(this);
  // The name and the window are captured before the first await; the window may be gone by the
  // time the save dialog needs it.
  const QString name = name_;
  // The workspace actions are read now: the menu may leave its page before they are used.
  const ImageWorkspaceActions* found = ImageWorkspaceActions::nearest(this);
  const std::optional<ImageWorkspaceActions> actions = found ? std::optional(*found) : std::nullopt;
  QPointer<QWidget> owner = window();
  try {
    QByteArray bytes;
    // A loader takes precedence over the stored bytes; with neither, the failure becomes the usual
    // toast.
    if (loader_) {
      auto loading = loader_();
      bytes = co_await std::move(loading);
    } else if (bytes_) {
      bytes = *bytes_;
    } else {
      throw LocalFailure(QStringLiteral("附件内容不可用"));
    }
    // Loading may take a while, and the page may have closed in the meantime.
    if (!self || !self->isStillShown()) co_return;
    DraftFile file{name, bytes};
    switch (command) {
      case ImageCommand::Tab:
      case ImageCommand::Add: {
        // The preview is closed before the workspace action runs, so the action's result is not
        // left hidden under it.
        if (self->closeFirst_) self->closeFirst_();
        const auto act = command == ImageCommand::Tab ? actions->openInTab : actions->addToComposer;
        // An unset action fails, and the failure goes to the toast under the command's label.
        if (!act) throw LocalFailure(imageCommandLabel(command));
        co_await act(std::move(file));
        break;
      }
      case ImageCommand::Copy:
        co_await copyImageToClipboard(bytes);
        break;
      case ImageCommand::Save:
        co_await saveChatFile(name, bytes, saveDialogChooser(owner));
        break;
      case ImageCommand::Reveal: {
        QString path;
        // The workspace's own image cache is used when it offers one; otherwise the cache with
        // empty account strings is used.
        if (actions && actions->localImageFile) {
          path = co_await actions->localImageFile(bytes);
        } else {
          // Without a workspace: the image cache of no account.
          path = co_await media::localImagePath(QString(), QString(), QString(), bytes);
        }
        const auto reveal = ImageHostCalls::registered().revealImage;
        if (!reveal) throw LocalFailure(QStringLiteral("Unable to select the local image"));
        co_await reveal(path);
        break;
      }
    }
  } catch (const std::exception&) {
    // The command's own error (an unknown format, a switched account) is not the user's to read.
    if (self && self->isStillShown()) AppNotice::show(self, imageCommandLabel(command) + QStringLiteral("失败，请重试"));
  }
  // Emitted after success and after failure alike, as long as the widget still exists.
  if (self) emit self->commandFinished();
}

}  // namespace halvex
