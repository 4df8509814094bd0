#include "app/root/toolkit_texts.h"

#include <QCoreApplication>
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
  } else {
    QCoreApplication::removeTranslator(missing_.get());
    if (qtLoaded_) QCoreApplication::removeTranslator(qt_.get());
  }
}

}  // namespace halvex
