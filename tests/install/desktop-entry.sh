#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs from it: a
# desktop entry that desktop-file-validate accepts, whose command is installed, which
# offers the program for the usual types of the eight formats, and the icon it names in
# the hicolor theme at each size. Exit 77: skipped (the validator is not installed).
set -euo pipefail
build=${1:?usage: desktop-entry.sh BUILD_DIR}
command -v desktop-file-validate >/dev/null || {
    echo "desktop-file-validate is not installed (package desktop-file-utils)"
    exit 77
}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" || fail "cmake --install: $(cat "$prefix/install.log")"
entry=$prefix/share/applications/vornelle.desktop
[ -f "$entry" ] || fail "no desktop entry at share/applications/vornelle.desktop"

report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
if grep -Eq 'error|warning' <<<"$report"; then fail "desktop-file-validate: $report"; fi

key() { sed -n "s/^$1=//p" "$entry"; }
exec_line=$(key Exec)
program=${exec_line%% *}
[ -x "$prefix/bin/$program" ] || fail "Exec=$exec_line names $program, which is not installed in bin/"
case " $exec_line " in *" %f "* | *" %F "* | *" %u "* | *" %U "*) ;; *) fail "Exec=$exec_line takes no file" ;; esac

mime=";$(key MimeType)"
for type in image/jpeg image/bmp image/gif image/png image/tiff image/vnd.microsoft.icon \
    image/x-icon image/emf image/x-emf image/wmf image/x-wmf; do
    [[ $mime == *";$type;"* ]] || fail "MimeType lacks $type"
done

icon=$(key Icon)
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
for size in 16 24 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    # The PNG signature, then the IHDR chunk's width and height (big-endian).
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$w x $h" = "$size x $size" ] || fail "the ${size}x${size} icon is $w x $h"
done
echo "desktop entry and icons installed and valid: $entry"
