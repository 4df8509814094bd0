#include "app/core/platform/process_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace halvex::platform {

#ifdef Q_OS_LINUX
namespace {

// The keeper is bash running this script (bash is what runs terminal commands here, so it is
// there), made a child subreaper before it starts. It runs privileged (-p), so that it reads no
// BASH_ENV file and takes no function from the environment: whatever those do belongs to the
// program's own shell, and their output would land in the program's output (an MCP server's
// protocol stream). Arguments: the grace period in milliseconds, the names of SHLVL, PWD and
// OLDPWD that the program's environment lacks, SHLVL's own value, the environment's SHELLOPTS
// and BASHOPTS (each "-" when absent; the keeper's shell replaces them with its own), then the
// program and its arguments. A forked copy of the client cannot be the keeper: QProcess
// starts its child with vfork semantics, so the copy shares the client's memory until it runs a
// program.
constexpr char kKeeperScript[] = R"KEEPER(
grace=$1 absent=$2 shlvl=$3 shellopts=$4 bashopts=$5
shift 5
tree=()

milliseconds() { now=${EPOCHREALTIME/[.,]/}; now=$((10#$now / 1000)); }

# Whether process $1 still runs: a zombie has ended.
running() {
  local line
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
  line=${line##*) }
  [[ ${line:0:1} != [ZX] ]]
}

# The keeper's descendants that still run, into tree; no subshell, so that the look itself adds
# no process. Each process's list of children where the system keeps one, else every process's
# parent.
findTree() {
  tree=()
  local -a next=("$$") found
  local id file line rest
  if [[ -r /proc/$$/task/$$/children ]]; then
    while ((${#next[@]})); do
      found=()
      for id in "${next[@]}"; do
        for file in /proc/"$id"/task/*/children; do
          line=
          # The list has no line end: read fails at its end but has read it.
          { read -r line <"$file"; } 2>/dev/null
          for rest in $line; do running "$rest" && found+=("$rest"); done
        done
      done
      tree+=("${found[@]}")
      next=("${found[@]}")
    done
    return
  fi
  local -A children=()
  for file in /proc/[0-9]*/stat; do
    { read -r line <"$file"; } 2>/dev/null || continue
    rest=${line##*) }
    [[ ${rest:0:1} == [ZX] ]] && continue
    rest=${rest#* }
    id=${file#/proc/}
    children[${rest%% *}]+=" ${id%/stat}"
  done
  while ((${#next[@]})); do
    found=()
    for id in "${next[@]}"; do found+=(${children[$id]}); done
    tree+=("${found[@]}")
    next=("${found[@]}")
  done
}

# SIGTERM to the tree and up to the grace period for it to go, unless "now"; then SIGKILL until
# nothing of it runs (what a dying process starts meanwhile is found by the next look).
endTree() {
  local round deadline
  if [[ $1 != now ]]; then
    findTree
    ((${#tree[@]})) || return 0
    kill -TERM "${tree[@]}" 2>/dev/null
    kill -CONT "${tree[@]}" 2>/dev/null
    milliseconds
    deadline=$((now + grace))
    while ((now < deadline)); do
      command -p sleep 0.02
      findTree
      ((${#tree[@]})) || return 0
      milliseconds
    done
  fi
  for ((round = 0; round < 200; ++round)); do
    findTree
    ((${#tree[@]})) || return 0
    kill -KILL "${tree[@]}" 2>/dev/null
    command -p sleep 0.01
  done
}

ending=
trap 'ending=${ending:-graceful}' TERM INT HUP QUIT
trap 'ending=now' USR1
(
  # The program's signals and environment as the client gave them, not as this shell set them.
  trap - INT QUIT
  [[ -n $absent ]] && unset $absent
  [[ $absent != *SHLVL* ]] && export SHLVL=$shlvl
  # Both are read-only here: the program gets the environment's own values through env.
  if [[ $shellopts != - || $bashopts != - ]]; then
    given=()
    [[ $shellopts != - ]] && given+=("SHELLOPTS=$shellopts")
    [[ $bashopts != - ]] && given+=("BASHOPTS=$bashopts")
    exec "$(command -pv env)" "${given[@]}" "$@"
  fi
  exec "$@"
) 0<&0 &
program=$!
while :; do
  wait "$program"
  status=$?
  kill -0 "$program" 2>/dev/null || break
  # A request to end came while the program runs.
  endTree "$ending"
done
endTree "$ending"
exit "$status"
)KEEPER";

// Marks a QProcess that runs under a keeper.
constexpr char kKept[] = "halvexProcessTreeKept";

QString keeperShell() {
  const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
  if (!bash.isEmpty()) return bash;
  return QFileInfo(QStringLiteral("/bin/bash")).isExecutable() ? QStringLiteral("/bin/bash") : QString();
}

}  // namespace

void keepProcessTree(QProcess& process, std::chrono::milliseconds grace) {
  const QString shell = keeperShell();
  QString program = process.program();
  // A name is looked up as QProcess would; a program that cannot be run starts directly, so that
  // its failure to start is reported as such.
  if (!program.contains(QLatin1Char('/'))) program = QStandardPaths::findExecutable(program);
  const QFileInfo runnable(program);
  if (shell.isEmpty() || program.isEmpty() || !runnable.isFile() || !runnable.isExecutable()) return;

  QProcessEnvironment environment = process.processEnvironment();
  if (environment.isEmpty() && !environment.inheritsFromParent()) environment = QProcessEnvironment::systemEnvironment();
  QStringList absent;
  for (const QString& name : {QStringLiteral("SHLVL"), QStringLiteral("PWD"), QStringLiteral("OLDPWD")}) {
    if (!environment.contains(name)) absent.append(name);
  }
  const auto givenOrDash = [&](const QString& name) {
    return environment.contains(name) ? environment.value(name) : QStringLiteral("-");
  };
  process.setArguments(QStringList{QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("-p"),
                                   QStringLiteral("-c"), QString::fromLatin1(kKeeperScript),
                                   QStringLiteral("halvex-keeper"), QString::number(grace.count()),
                                   absent.join(QLatin1Char(' ')), environment.value(QStringLiteral("SHLVL")),
                                   givenOrDash(QStringLiteral("SHELLOPTS")), givenOrDash(QStringLiteral("BASHOPTS")),
                                   program} +
                       process.arguments());
  process.setProgram(shell);
  process.setProperty(kKept, true);
  process.setChildProcessModifier([] {
    // Runs in the child before the keeper starts: a session and group of its own, every orphan of
    // the tree becomes the keeper's, and the client's end (even a kill) ends the tree too.
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1UL);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  });
}

void endProcessTree(qint64 processId) {
  if (processId > 0) ::kill(static_cast<pid_t>(processId), SIGTERM);
}

void endProcessTreeNow(qint64 processId) {
  if (processId > 0) ::kill(static_cast<pid_t>(processId), SIGUSR1);
}

void endProcessTree(QProcess& process) {
  if (process.property(kKept).toBool()) {
    endProcessTree(process.processId());
  } else {
    process.terminate();
  }
}

void endProcessTreeNow(QProcess& process) {
  if (process.property(kKept).toBool()) {
    endProcessTreeNow(process.processId());
  } else {
    process.kill();
  }
}

#else

void keepProcessTree(QProcess&, std::chrono::milliseconds) {}
void endProcessTree(qint64) {}
void endProcessTreeNow(qint64) {}
void endProcessTree(QProcess& process) { process.terminate(); }
void endProcessTreeNow(QProcess& process) { process.kill(); }

#endif

}  // namespace halvex::platform
