#pragma once

// The toolkit's own texts (standard buttons, edit menus, the file and folder pickers) in Chinese:
// Qt's translations of its base module, and the few texts those translations lack, such as the
// pickers' "Folder" in the type column. The pickers' dates too: Qt writes them in the system
// locale of the environment, which we leave alone, since every command the client starts reads it.

#include <QObject>
#include <QTranslator>
#include <memory>

namespace halvex {

class ToolkitTexts {
 public:
  ToolkitTexts();
  ~ToolkitTexts();
  ToolkitTexts(const ToolkitTexts&) = delete;
  ToolkitTexts& operator=(const ToolkitTexts&) = delete;

  // Installs the Chinese texts into the application, or removes them (any other language).
  void apply(bool chinese);
  // Whether Qt's translations were found (the lacking texts are ours and always there).
  bool hasQtTranslations() const { return qtLoaded_; }

 private:
  std::unique_ptr<QTranslator> qt_;
  std::unique_ptr<QTranslator> missing_;
  std::unique_ptr<QObject> pickerDates_;  // gives each file picker Chinese dates while applied
  bool qtLoaded_ = false;
  bool installed_ = false;
};

}  // namespace halvex
