#!/usr/bin/env bash
# Every parameterised test case names its parameter readably: GoogleTest prints a value it
# cannot print as "N-byte object <..>" in the test list and in failures, which says
# nothing about which picture or depth failed. A case type needs a PrintTo (or a name it
# prints). Lists the cases of every test program of the build and fails on such a value.
set -euo pipefail
build=${1:?usage: readable-parameters.sh BUILD_DIR}
export QT_QPA_PLATFORM=offscreen
status=0
for program in "$build"/test_*; do
    [ -x "$program" ] && [ -f "$program" ] || continue
    unreadable=$("$program" --gtest_list_tests | grep 'byte object <' || true)
    if [ -n "$unreadable" ]; then
        echo "$(basename "$program"): cases without a readable parameter:" >&2
        echo "$unreadable" >&2
        status=1
    fi
done
exit $status
