#!/usr/bin/env bash
# The install step and its check against small package lists, in a copy of scripts/ (both scripts
# find their lists beside themselves). Uses the machine's real apt-cache and dpkg-query; apt-get
# is a stand-in, so nothing is installed.
set -uo pipefail
source_scripts="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# copy_of NAME LINES...: a scripts/ copy whose only list holds LINES; prints its folder.
copy_of() {
  local folder="$work/$1"
  shift
  mkdir -p "$folder/deps" "$folder/bin"
  cp "$source_scripts/install-deps" "$source_scripts/check-deps" "$folder/"
  printf '%s\n' "$@" > "$folder/deps/test.txt"
  # An apt-get that installs nothing and says it did.
  printf '#!/bin/sh\nexit 0\n' > "$folder/bin/apt-get"
  chmod +x "$folder/bin/apt-get"
  echo "$folder"
}

# expect NAME WANTED_STATUS WANTED_TEXT COMMAND...: runs COMMAND, checks its exit status (0 or
# "fails") and that its output holds WANTED_TEXT.
expect() {
  local name="$1" wanted="$2" text="$3"
  shift 3
  local output status
  output="$("$@" 2>&1)"
  status=$?
  if { [ "$wanted" = 0 ] && [ $status -ne 0 ]; } || { [ "$wanted" = fails ] && [ $status -eq 0 ]; } \
    || [[ "$output" != *"$text"* ]]; then
    echo "FAIL $name: status $status, wanted $wanted with \"$text\"; output:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Two installed packages on one line, and comments: read whole, nothing to install.
two=$(copy_of two "# the shell and its tools" "bash coreutils  # both on one line" "" "  sed")
expect "two on a line pass the check" 0 "" "$two/check-deps"
expect "two on a line need no install" 0 "" env PATH="$two/bin:$PATH" "$two/install-deps"

# A name apt does not know: the check names it, and the install step fails loudly when apt-get
# leaves it uninstalled.
bogus=$(copy_of bogus "bash halvex-no-such-package")
expect "bogus package fails the check" fails "not a package apt knows: halvex-no-such-package" "$bogus/check-deps"
expect "bogus package fails the install" fails "still not installed after apt-get: halvex-no-such-package" \
  env PATH="$bogus/bin:$PATH" "$bogus/install-deps"

# An install step that reads only the first word of a line drops the second package even on a
# machine that has both installed; the check still sees it.
first_word=$(copy_of first_word "bash coreutils")
cat > "$first_word/install-deps" <<'STEP'
#!/usr/bin/env bash
while read -r package _; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' || apt-get install -y "$package"
done < "$(dirname "$0")/deps/test.txt"
STEP
expect "an install step reading first words fails the check" fails "never asks apt-get for: coreutils" \
  "$first_word/check-deps"

exit $((failures > 0))
