// The toolkit's own texts in Chinese: Qt's translations and the texts they lack, as the file and
// folder pickers show them.

#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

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

// The picker's dates, which Qt writes by the environment's locale, are written in Chinese too.
TEST(ToolkitTexts, ThePickersDatesAreChineseWhileApplied) {
  QTemporaryDir folder;
  QFile file(folder.filePath(QStringLiteral("notes.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QDateTime modified = QFileInfo(file.fileName()).lastModified();
  const QString chinese = QLocale(QLocale::Chinese, QLocale::China).toString(modified, QLocale::ShortFormat);
  ASSERT_NE(QLocale::system().toString(modified, QLocale::ShortFormat), chinese) << "the test needs a non-Chinese locale";

  const auto shownDate = [&](bool applied) {
    ToolkitTexts texts;
    texts.apply(applied);
    QFileDialog picker(nullptr, QString(), folder.path());
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setViewMode(QFileDialog::Detail);
    picker.show();
    auto* view = picker.findChild<QTreeView*>();
    if (!view) return QStringLiteral("no list");
    QString text = QStringLiteral("not listed");
    (void)QTest::qWaitFor([&] {
      const QAbstractItemModel* model = view->model();
      const QModelIndexList hits = model->match(model->index(0, 0, view->rootIndex()), Qt::DisplayRole,
                                                QStringLiteral("notes.txt"), 1, Qt::MatchExactly);
      if (hits.isEmpty()) return false;
      text = hits.first().siblingAtColumn(3).data().toString();
      return true;
    });
    return text;
  };
  EXPECT_EQ(shownDate(true), chinese);
  EXPECT_NE(shownDate(false), chinese);
}

}  // namespace
}  // namespace halvex
