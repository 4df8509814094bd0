#include "app/root/toolkit_texts.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <cstring>

namespace halvex {

namespace {

// Texts of Qt 6 that its Chinese translation of the base module does not have yet.
class MissingToolkitTexts : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    struct Text {
      const char* context;
      const char* source;
      const char* chinese;
    };
    static const Text texts[] = {
        {"QAbstractFileIconProvider", "Folder", "文件夹"},
        {"QAbstractFileIconProvider", "Drive", "驱动器"},
        {"QAbstractFileIconProvider", "File", "文件"},
        {"QAbstractFileIconProvider", "%1 File", "%1 文件"},
        {"QAbstractFileIconProvider", "Shortcut", "快捷方式"},
    };
    if (!context || !source) return {};
    for (const Text& text : texts) {
      if (std::strcmp(context, text.context) == 0 && std::strcmp(source, text.source) == 0) {
        return QString::fromUtf8(text.chinese);
      }
    }
    return {};
  }
};

// The picker's own model writes its "Date Modified" column by the system locale; this one writes
// it in Chinese and leaves every other column and role to the model.
class ChineseDates : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    constexpr int modifiedColumn = 3;
    if (role == Qt::DisplayRole && index.column() == modifiedColumn) {
      if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
        const QDateTime modified = files->lastModified(mapToSource(index));
        if (modified.isValid()) return QLocale(QLocale::Chinese, QLocale::China).toString(modified, QLocale::ShortFormat);
      }
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// Sees every picker before it is first shown, however it was made (the static helpers too).
class PickerDates : public QObject {
 public:
  PickerDates() { qApp->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The widgets of a picker are made when it is first shown, which may be after its polish.
    if (event->type() == QEvent::Polish || event->type() == QEvent::Show) {
      auto* picker = qobject_cast<QFileDialog*>(watched);
      // A native picker has no model of ours to write into; it follows the desktop's language.
      if (picker && !picker->proxyModel() && picker->findChild<QFileSystemModel*>()) {
        picker->setProxyModel(new ChineseDates(picker));
      }
    }
    return false;
  }
};

}  // namespace

ToolkitTexts::ToolkitTexts() : qt_(std::make_unique<QTranslator>()), missing_(std::make_unique<MissingToolkitTexts>()) {
  qtLoaded_ = qt_->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

ToolkitTexts::~ToolkitTexts() { apply(false); }

void ToolkitTexts::apply(bool chinese) {
  if (chinese == installed_) return;
  installed_ = chinese;
  if (chinese) {
    if (qtLoaded_) QCoreApplication::installTranslator(qt_.get());
    QCoreApplication::installTranslator(missing_.get());
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) pickerDates_ = std::make_unique<PickerDates>();
  } else {
    pickerDates_.reset();
    QCoreApplication::removeTranslator(missing_.get());
    if (qtLoaded_) QCoreApplication::removeTranslator(qt_.get());
  }
}

}  // namespace halvex
