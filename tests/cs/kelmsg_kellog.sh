#!/bin/sh
# Stand-in log exit command of the test installation: writes its argument vector (one argument a
# line, in brackets, after the command path) and its file-creation mask to the file named by
# KELLOG_TEST_OUT, whole or not at all; without that variable it does nothing.
[ -n "$KELLOG_TEST_OUT" ] || exit 0
tmp="$KELLOG_TEST_OUT.$$"
{
    printf 'path=%s\nargc=%s\n' "$0" "$#"
    for a in "$@"; do printf '[%s]\n' "$a"; done
    printf 'umask=%s\n' "$(umask)"
} >"$tmp" && mv "$tmp" "$KELLOG_TEST_OUT"
