#!/usr/bin/env bash
# Tiny files that announce huge pictures: makes each (a few dozen bytes to under 1 KiB),
# converts it with `vornelle-convert -t png` under /usr/bin/time -v and prints a table:
# file, bytes, seconds, peak MiB, the converter's answer. The goal: a file under 1 KiB is
# refused or decoded within 1 s and 256 MiB. Run by hand, not by CI.
#
#   bench/hostile.sh                      # files and outputs under /tmp/vornelle-hostile
#   VC=/tmp/old/vornelle-convert bench/hostile.sh   # another build
#
# Needs: python3 (standard library only), /usr/bin/time (time).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${BENCH_DIR:-/tmp/vornelle-hostile}
vc=${VC:-${BUILD_DIR:-build}/vornelle-convert}
[ -x "$vc" ] || { echo "no converter at $vc (build the target vornelle-convert)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work/in" "$work/out"

# A small JPEG of ours to take the headers from.
python3 - "$work/in/seed.bmp" <<'PY'
import struct, sys
w = h = 8
row = bytes([30, 20, 10]) * w
data = row * h
head = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
open(sys.argv[1], 'wb').write(head + info + data)
PY
"$vc" -q -t jpg -o "$work" "$work/in/seed.bmp" >/dev/null 2>&1
mv "$work/seed.jpg" "$work/seed.jpg.src"
rm "$work/in/seed.bmp"

python3 - "$work/in" "$work/seed.jpg.src" <<'PY'
import struct, sys, zlib, os
out, seed = sys.argv[1], sys.argv[2]

def put(name, b):
    open(os.path.join(out, name), 'wb').write(b)

# GIF: a 1 x 1 frame on a 65535 x 65535 screen.
put('screen.gif', b'GIF89a' + struct.pack('<HHBBB', 65535, 65535, 0, 0, 0) +
    b'\x2c' + struct.pack('<HHHHB', 0, 0, 1, 1, 0) + b'\x02\x02\x44\x01\x00\x3b')

# EMF: a header and an end record, frame 30000 x 30000 pixels (and the 32-bit extremes).
def emf(frame):
    h = struct.pack('<II4i4iIIIIHHIIIiiii', 1, 108, 0, 0, 0, 0, *frame, 0x464D4520, 0x10000,
                    128, 2, 1, 0, 0, 0, 0, 1920, 1080, 508, 286)
    h += struct.pack('<IIIii', 0, 0, 0, 508000, 285750)
    return h + struct.pack('<IIIII', 14, 20, 0, 16, 20)
put('frame.emf', emf((0, 0, 793750, 793750)))
put('extremes.emf', emf((-2**31, -2**31, 2**31 - 1, 2**31 - 1)))

# WMF: a placeable header of 30000 x 30000 units at 96 to the inch, the header, the end.
put('box.wmf', struct.pack('<IHhhhhHIH', 0x9AC6CDD7, 0, 0, 0, 30000, 30000, 96, 0, 0) +
    struct.pack('<HHHIHIH', 1, 9, 0x300, 12, 0, 3, 0) + struct.pack('<IH', 3, 0))

# JPEG: our headers made 30000 x 30000, cut right after the first scan's header.
j = bytearray(open(seed, 'rb').read())
at = 2
while at + 4 <= len(j):
    marker, length = j[at + 1], struct.unpack('>H', j[at + 2:at + 4])[0]
    if marker in (0xC0, 0xC2):
        j[at + 5:at + 9] = struct.pack('>HH', 30000, 30000)
    at += 2 + length
    if marker == 0xDA:
        break
put('noscan.jpg', bytes(j[:at]))

# PNG: 30000 x 30000 grey, interlaced or not, one IDAT of a few rows' worth, no IEND.
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
def png(interlace):
    return (b'\x89PNG\r\n\x1a\n' +
            chunk(b'IHDR', struct.pack('>IIBBBBB', 30000, 30000, 8, 0, 0, 0, interlace)) +
            chunk(b'IDAT', zlib.compress(bytes(64))))
put('interlaced.png', png(1))
put('plain.png', png(0))

# BMP: RLE8, 60000 x 60000, a two-colour table, end-of-line codes and the end.
px = b'\x00\x00' * 400 + b'\x00\x01'
head = struct.pack('<2sIHHI', b'BM', 62 + len(px), 0, 0, 62)
info = struct.pack('<IiiHHIIiiII', 40, 60000, 60000, 1, 8, 1, len(px), 2835, 2835, 2, 0)
put('rle8.bmp', head + info + b'\x00\x00\x00\x00\xff\xff\xff\x00' + px)
PY
rm -f "$work/seed.jpg.src"

run() {  # label, bytes, then the converter's arguments
    local label=$1 bytes=$2
    shift 2
    local log="$work/time.log" said="$work/said.txt" answer secs kib
    /usr/bin/time -v -o "$log" "$vc" -q -t png -o "$work/out" "$@" >"$said" 2>&1 || true
    # Each input's message without its folder; a converted input shows the final count.
    answer=$(grep ': ' "$said" | sed "s|^$work/in/||" | paste -sd ';' -)
    [ -n "$answer" ] || answer=$(tail -n 1 "$said")
    secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0;
        for (i = 1; i <= n; ++i) s = s * 60 + p[i]; printf "%.2f", s}' "$log")
    kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    printf '%-26s %6s %8s %9d  %s\n' "$label" "$bytes" "$secs" "$((kib / 1024))" "$answer"
}

printf '%-26s %6s %8s %9s  %s\n' file bytes seconds "peak MiB" answer
for f in "$work"/in/*; do
    run "$(basename "$f")" "$(stat -c %s "$f")" "$f"
done
# Two of them side by side: the jobs share the one memory budget.
run "-j 2 frame.emf + box.wmf" - -j 2 "$work/in/frame.emf" "$work/in/box.wmf"
