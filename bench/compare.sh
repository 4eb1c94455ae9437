#!/usr/bin/env bash
# Times vornelle-convert against peer tools, whole process against whole process, on
# generated pictures: the median of REPS runs (after one warm-up run) for each tool, and
# the ratio vornelle-convert / peer (below 1: we are faster). Run by hand, not by CI.
#
#   bench/compare.sh            # REPS=5, pictures and outputs under /tmp/vornelle-bench
#   REPS=9 BENCH_DIR=/dev/shm/vb bench/compare.sh
#   ONLY='PNG|200' bench/compare.sh   # only the jobs whose name matches (an extended regex)
#   VC=/tmp/old/vornelle-convert ONLY=PNG bench/compare.sh   # time another build (no build)
#
# The PNG jobs also print each tool's file size and peak memory (maximum resident set,
# from /usr/bin/time) beside the picture's own pixel bytes.
#
# Needs: cjpeg/djpeg (libjpeg-turbo-progs), convert-im6.q16 (imagemagick), vips
# (libvips-tools), tiffcp (libtiff-tools), Pillow under /usr/bin/python3 (python3-pil),
# /usr/bin/time (time); installed with apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
reps=${REPS:-5}
only=${ONLY:-}
work=${BENCH_DIR:-/tmp/vornelle-bench}
build=${BUILD_DIR:-build}
py=/usr/bin/python3
im=convert-im6.q16

# --- peers -------------------------------------------------------------------------------
missing=()
command -v cjpeg >/dev/null && command -v djpeg >/dev/null || missing+=(libjpeg-turbo-progs)
command -v $im >/dev/null || missing+=(imagemagick)
command -v vips >/dev/null || missing+=(libvips-tools)
command -v tiffcp >/dev/null || missing+=(libtiff-tools)
$py -c 'import PIL' 2>/dev/null || missing+=(python3-pil)
[[ -x /usr/bin/time ]] || missing+=(time)
if ((${#missing[@]})); then
    echo "Installing ${missing[*]}" >&2
    sudo=$( ((EUID)) && echo sudo || true)
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- build -------------------------------------------------------------------------------
if [[ -n ${VC:-} ]]; then
    vc=$(realpath "$VC")
else
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"$(nproc)" --target vornelle-convert >/dev/null
    vc=$root/$build/vornelle-convert
fi

# --- pictures ------------------------------------------------------------------------------
mkdir -p "$work"
cd "$work"
if [[ ! -f big.bmp || ! -f folder/199.jpg ]]; then
    echo "Generating pictures in $work" >&2
    $py - <<'EOF'
import os, random
from PIL import Image, ImageFilter
random.seed(7)
# Photograph-like: smooth colour fields from a coarse random picture enlarged, a few
# sharp-edged shapes, and fine grain, so that codecs meet both flat areas and detail.
coarse = Image.new("RGB", (48, 32))
coarse.putdata([tuple(random.randrange(256) for _ in range(3)) for _ in range(48 * 32)])
big = coarse.resize((6000, 4000), Image.Resampling.BICUBIC)
shapes = Image.new("RGB", (6000, 4000))
from PIL import ImageDraw
d = ImageDraw.Draw(shapes)
for _ in range(300):
    x, y = random.randrange(6000), random.randrange(4000)
    r = random.randrange(20, 400)
    d.ellipse((x - r, y - r, x + r, y + r), fill=tuple(random.randrange(256) for _ in range(3)))
mask = Image.new("L", (6000, 4000))
ImageDraw.Draw(mask).rectangle((0, 0, 6000, 4000), fill=90)
big = Image.composite(shapes, big, mask).filter(ImageFilter.GaussianBlur(1.2))
grain = Image.merge("RGB", [Image.effect_noise((6000, 4000), 10)] * 3)
big = Image.blend(big, grain, 0.12)
big.save("big.bmp")
big.save("big.jpg", quality=90)
big.save("big.tif")  # uncompressed
small = big.resize((1000, 750), Image.Resampling.LANCZOS)
small.save("small.bmp")
os.makedirs("folder", exist_ok=True)
for i in range(200):
    x, y = (i * 997) % (6000 - 640), (i * 613) % (4000 - 480)
    big.crop((x, y, x + 640, y + 480)).save(f"folder/{i}.jpg", quality=90)
EOF
fi
if [[ ! -f grainy.bmp ]]; then
    echo "Generating grainy.bmp in $work" >&2
    $py - <<'EOF'
import random
from PIL import Image, ImageChops, ImageFilter
random.seed(11)
# The same kind of scene with a coarser grain (independent noise of sigma 3 on each
# channel, as from a small sensor), which leaves deflate fewer long matches.
coarse = Image.new("RGB", (48, 32))
coarse.putdata([tuple(random.randrange(256) for _ in range(3)) for _ in range(48 * 32)])
base = coarse.resize((6000, 4000), Image.Resampling.BICUBIC).filter(ImageFilter.GaussianBlur(1.2))
grain = Image.merge("RGB", [Image.effect_noise((6000, 4000), 3) for _ in range(3)])
ImageChops.add(base, grain, 1.0, -128).save("grainy.bmp")
EOF
fi
rm -rf out && mkdir -p out

# --- timing ------------------------------------------------------------------------------
# Median wall time in seconds of a shell command, or "fail" when it does not succeed.
# $prep, when set, runs untimed before each run.
prep=""
median() {
    local cmd=$1 t=() i s e
    [[ -z $prep ]] || bash -c "$prep"
    if ! bash -c "$cmd" >/dev/null 2>"$work/last-error"; then
        echo fail
        return
    fi
    for ((i = 0; i < reps; ++i)); do
        [[ -z $prep ]] || bash -c "$prep"
        s=$(date +%s%N)
        bash -c "$cmd" >/dev/null 2>&1
        e=$(date +%s%N)
        t+=($(((e - s) / 1000)))
    done
    printf '%s\n' "${t[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f\n", a[int((NR+1)/2)]/1e6}'
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
# What two cores give at this moment, for the -j 2 figures below: the same work once, and
# twice at once (equal times: two full cores; twice the time: one). On a shared virtual
# machine this moves from run to run.
if [[ -z $only || "200 JPEG->BMP -j 2, empty" =~ $only ]]; then
    one=$(median "sha256sum big.bmp")
    two=$(median "sha256sum big.bmp & sha256sum big.bmp; wait")
    echo "two cores now: sha256sum of big.bmp alone $one s, two at once $two s"
fi
printf '%-26s %-30s %9s %10s\n' "job" "tool" "median s" "vc / tool"
printf '%-26s %-30s %9s %10s\n' "---" "----" "--------" "---------"
declare -A why=()
# job NAME VC-COMMAND "PEER NAME|PEER COMMAND"...: one line per tool; the ratio column
# compares vornelle-convert with each peer.
job() {
    local name=$1 vcmd=$2 ours
    shift 2
    [[ -z $only || $name =~ $only ]] || return 0
    ours=$(median "$vcmd")
    if [[ $ours == fail ]]; then
        why[$name]=$(head -n 3 "$work/last-error")
        printf '%-26s %-30s %9s %10s\n' "$name" "vornelle-convert" "n/a" ""
    else
        printf '%-26s %-30s %9s %10s\n' "$name" "vornelle-convert" "$ours" ""
    fi
    local peer label cmd theirs ratio
    for peer in "$@"; do
        label=${peer%%|*}
        cmd=${peer#*|}
        theirs=$(median "$cmd")
        ratio=""
        if [[ $theirs == fail ]]; then
            theirs="n/a"
        elif [[ $ours != fail ]]; then
            ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')
        fi
        printf '%-26s %-30s %9s %10s\n' "" "$label" "$theirs" "$ratio"
    done
}

pil() { echo "$py -c \"from PIL import Image; $1\""; }

job "BMP->JPEG q90 6000x4000" \
    "'$vc' -q -t jpg --quality 90 -o out big.bmp" \
    "cjpeg -quality 90 -dct float|cjpeg -quality 90 -dct float -outfile out/c.jpg big.bmp" \
    "ImageMagick|$im big.bmp -quality 90 out/m.jpg" \
    "vips|vips jpegsave big.bmp out/v.jpg --Q 90" \
    "Pillow|$(pil "Image.open('big.bmp').save('out/p.jpg', quality=90)")"

job "BMP->JPEG q90 1000x750" \
    "'$vc' -q -t jpg --quality 90 -o out small.bmp" \
    "cjpeg -quality 90 -dct float|cjpeg -quality 90 -dct float -outfile out/c.jpg small.bmp" \
    "ImageMagick|$im small.bmp -quality 90 out/m.jpg" \
    "vips|vips jpegsave small.bmp out/v.jpg --Q 90" \
    "Pillow|$(pil "Image.open('small.bmp').save('out/p.jpg', quality=90)")"

job "JPEG->BMP 6000x4000" \
    "'$vc' -q -t bmp -o out big.jpg" \
    "djpeg -bmp|djpeg -bmp -outfile out/d.bmp big.jpg" \
    "ImageMagick|$im big.jpg out/m.bmp" \
    "vips|vips magicksave big.jpg out/v.bmp" \
    "Pillow|$(pil "Image.open('big.jpg').save('out/p.bmp')")"

# pngjob PICTURE LABEL: BMP->PNG timed as a job, then each tool once more under
# /usr/bin/time for its file size and peak memory.
pngjob() {
    local pic=$1 name="BMP->PNG $2"
    [[ -z $only || $name =~ $only ]] || return 0
    local tools=(
        "vornelle-convert|out/$pic.png|'$vc' -q -t png -o out $pic.bmp"
        "vips pngsave -c 7 sub|out/v.png|vips pngsave $pic.bmp out/v.png --compression 7 --filter sub"
        "ImageMagick|out/m.png|$im $pic.bmp -define png:compression-level=7 -define png:compression-filter=1 out/m.png"
        "Pillow|out/p.png|$(pil "Image.open('$pic.bmp').save('out/p.png', compress_level=7)")"
    )
    local peers=() t
    for t in "${tools[@]:1}"; do peers+=("${t%%|*}|${t#*|*|}"); done
    job "$name" "${tools[0]#*|*|}" "${peers[@]}"
    local pixels
    pixels=$($py -c "from PIL import Image; i = Image.open('$pic.bmp'); print(i.width * i.height * len(i.getbands()))")
    printf '%-26s %-30s %12s %12s %10s\n' "" "(pixels: $pixels bytes)" "file bytes" "peak KiB" "peak/pix"
    local label file cmd kib
    for t in "${tools[@]}"; do
        label=${t%%|*}
        file=${t#*|}
        file=${file%%|*}
        cmd=${t#*|*|}
        if /usr/bin/time -f %M -o "$work/peak" bash -c "$cmd" >/dev/null 2>&1; then
            kib=$(tail -n 1 "$work/peak")
            printf '%-26s %-30s %12s %12s %10s\n' "" "$label" "$(stat -c %s "$file")" "$kib" \
                "$(awk -v k="$kib" -v p="$pixels" 'BEGIN {printf "%.2f", k * 1024 / p}')"
        else
            printf '%-26s %-30s %12s %12s %10s\n' "" "$label" "n/a" "n/a" ""
        fi
    done
}

pngjob big "6000x4000"
pngjob grainy "6000x4000 grainy"

job "BMP->TIFF 6000x4000" \
    "'$vc' -q -t tif -o out big.bmp" \
    "tiffcp -c none (from TIFF)|tiffcp -c none big.tif out/t.tif" \
    "ImageMagick|$im big.bmp -compress none out/m.tif" \
    "vips|vips tiffsave big.bmp out/v.tif" \
    "Pillow|$(pil "Image.open('big.bmp').save('out/p.tif')")"

job "BMP->GIF 6000x4000" \
    "'$vc' -q -t gif -o out big.bmp" \
    "Pillow web palette|$(pil "Image.open('big.bmp').convert('P', palette=Image.Palette.WEB, dither=Image.Dither.NONE).save('out/p.gif')")" \
    "ImageMagick|$im big.bmp out/m.gif" \
    "vips|vips gifsave big.bmp out/v.gif"

mkdir -p out/j1 out/j2 out/peer
job "200 JPEG->BMP -j 2" \
    "'$vc' -q -j 2 -t bmp -o out/j2 folder/*.jpg" \
    "vornelle-convert -j 1|'$vc' -q -j 1 -t bmp -o out/j1 folder/*.jpg" \
    "djpeg -bmp, 2 at a time|ls folder/*.jpg | xargs -P 2 -I{} sh -c 'djpeg -bmp -outfile out/peer/\$(basename {} .jpg).bmp {}'" \
    "ImageMagick mogrify|mogrify-im6.q16 -path out/peer -format bmp folder/*.jpg" \
    "Pillow|$(pil "import glob; [Image.open(f).save('out/peer/' + f[7:-4] + '.bmp') for f in glob.glob('folder/*.jpg')]")"

# The same into an empty folder: above, each run replaces the previous run's files, which
# also times how fast the file system frees them (a disk mounted with online discard waits
# for the device at each one); here the old files are removed before the clock starts.
# The last line splits the list by hand instead: two -j 1 processes with half the files
# each, sharing nothing (each starts on its own and meets fresh memory).
prep="rm -rf out/e && mkdir out/e"
job "200 JPEG->BMP -j 2, empty" \
    "'$vc' -q -j 2 -t bmp -o out/e folder/*.jpg" \
    "vornelle-convert -j 1|'$vc' -q -j 1 -t bmp -o out/e folder/*.jpg" \
    "2 processes -j 1, 100 each|ls folder/*.jpg | head -n 100 | xargs '$vc' -q -j 1 -t bmp -o out/e & ls folder/*.jpg | tail -n 100 | xargs '$vc' -q -j 1 -t bmp -o out/e; wait"
prep=""

if ((${#why[@]})); then
    echo
    echo "Not measured (vornelle-convert failed):"
    for k in "${!why[@]}"; do printf '  %s: %s\n' "$k" "${why[$k]}"; done
fi
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Targets (vc / tool): BMP->JPEG 6000x4000 <= 1.0 x cjpeg; 1000x750 <= 1.5 x cjpeg;"
echo "JPEG->BMP <= 1.0 x djpeg; BMP->TIFF <= 1.3 x tiffcp; BMP->PNG <= 1.0 x ImageMagick,"
echo "peak memory <= 1.6 x the pixel bytes;"
echo "BMP->GIF < 1.0 x Pillow; folder -j 2 at least 1.8 x faster than -j 1 (ratio <= 0.556)."
