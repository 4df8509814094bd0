// A small window of the tests' own with an accessible button and text field. It reports what it
// receives on standard output, one line each: "clicked", "text:<field text>".

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Halvex 测试窗口"));
  auto* layout = new QVBoxLayout(&window);
  auto* button = new QPushButton(QStringLiteral("确定"));
  button->setMinimumHeight(120);
  // Typed keys always reach the field, also after the button was clicked.
  button->setFocusPolicy(Qt::NoFocus);
  auto* field = new QLineEdit;
  field->setAccessibleName(QStringLiteral("名称"));
  layout->addWidget(button);
  layout->addWidget(field);
  QTextStream out(stdout);
  QObject::connect(button, &QPushButton::clicked, [&out] { out << "clicked\n" << Qt::flush; });
  QObject::connect(field, &QLineEdit::textChanged, [&out](const QString& text) { out << "text:" << text << "\n" << Qt::flush; });
  window.setGeometry(100, 100, 400, 300);
  window.show();
  field->setFocus();
  out << "shown\n" << Qt::flush;
  return application.exec();
}
