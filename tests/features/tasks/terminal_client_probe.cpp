// A client that runs one terminal command (the first argument, in the folder the second names)
// until the test kills it: what the command started must not outlive it.

#include <QCoreApplication>

#include "app/features/tasks/bash_terminal_runner.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) return 2;
  halvex::tasks::BashTerminalRunner runner;
  halvex::tasks::TerminalCommand command;
  command.command = QString::fromLocal8Bit(argv[1]);
  command.root = QString::fromLocal8Bit(argv[2]);
  // Started here and never awaited: the process is killed while it runs.
  auto running = runner.run(command, {}, {});
  return application.exec();
}
