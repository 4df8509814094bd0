// Shows the sign-in dialog against the service at HALVEX_SERVICE_URL, for screenshots:
//   halvex_login_preview [form]   "form" opens the SMS form with a number and a sent code.

#include <QApplication>
#include <QTimer>

#include "app/core/api/api_client.h"
#include "app/core/async/detached.h"
#include "app/features/account/login_dialog.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  halvex::ApiClient api;
  auto* dialog = new halvex::LoginDialog(&api);
  dialog->show();
  dialog->qr().setAgreed(true);
  if (argc > 1 && QString::fromUtf8(argv[1]) == QStringLiteral("form")) {
    dialog->form().showForm(false);
    dialog->form().setPhone(QStringLiteral("13800000000"));
    halvex::startDetached(dialog->form().submit(false), QStringLiteral("code request"));
  }
  QObject::connect(&dialog->form(), &halvex::LoginFormState::closed, &application, &QApplication::quit);
  return application.exec();
}
