#!/bin/sh
# The test installer of the update tests and the demo: records its arguments and replaces the
# installation's program file, as an update would.
printf '%s\n' "$@" > "$HALVEX_TEST_INSTALL_RECORD.new"
echo 'version 2' > "$HALVEX_TEST_INSTALL_FOLDER/program.txt"
mv "$HALVEX_TEST_INSTALL_RECORD.new" "$HALVEX_TEST_INSTALL_RECORD"
