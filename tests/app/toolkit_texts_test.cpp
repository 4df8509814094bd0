// The toolkit's own texts in Chinese: Qt's translations and the texts they lack, as the file and
// folder pickers show them.

#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/root/toolkit_texts.h"

namespace halvex {
namespace {

TEST(ToolkitTexts, ThePickersTextsAreChineseWhileApplied_EnglishAfter) {
  QTemporaryDir folder;
  const QFileInfo entry(folder.path());
  QAbstractFileIconProvider icons;
  ASSERT_EQ(icons.type(entry), QStringLiteral("Folder"));
  {
    ToolkitTexts texts;
    ASSERT_TRUE(texts.hasQtTranslations()) << "Qt's Chinese translations (qt6-translations-l10n) are not installed";
    texts.apply(true);
    EXPECT_EQ(icons.type(entry), QStringLiteral("文件夹"));
    // Qt's own translation still answers what it has.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("打开(&O)"));
    texts.apply(false);
    EXPECT_EQ(icons.type(entry), QStringLiteral("Folder"));
    texts.apply(true);
  }
  // Gone with its owner.
  EXPECT_EQ(icons.type(entry), QStringLiteral("Folder"));
}

}  // namespace
}  // namespace halvex
