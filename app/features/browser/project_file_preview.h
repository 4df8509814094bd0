#pragma once

// ProjectFilePreview: a project file in a tab of the sidebar browser, an HTML file as a web page
// that stays on its one document and reads no other local file, any other previewable file as
// text (the code view when its name has a language, else plain selectable text). It reads its
// file, or asks for the environment, once, when first shown.

#include <QWidget>

#include "app/features/browser/browser_page.h"
#include "app/features/browser/project_preview.h"

namespace halvex::browser {

class ProjectFilePreview : public QWidget {
  Q_OBJECT

 public:
  ProjectFilePreview(QString file, ProjectPreviewType type, EnvironmentGetter environment, QWidget* parent = nullptr);
  ~ProjectFilePreview() override;

  // The shown message ("无法加载文件预览" and the format messages), empty otherwise.
  QString message() const { return message_; }
  QWidget* shown() const { return shown_; }

 signals:
  void contentShown();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void present(QWidget* content);
  void showMessage(const QString& text);
  void showText(const QString& text);

  QString file_;
  ProjectPreviewType type_;
  EnvironmentGetter environment_;
  bool started_ = false;
  QWidget* shown_ = nullptr;
  QWidget* view_ = nullptr;
  QString message_;
};

// A previewable text of NAME from BYTES: the code view or plain text, or the message why not.
QWidget* textPreview(const QByteArray& bytes, const QString& name, QWidget* parent);

}  // namespace halvex::browser
