// The real program under a virtual X server: started with a picture, its window must show
// that picture at the fit zoom. The screen is read back with xwd.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "ui/UiSupport.h"

namespace fs = std::filesystem;

namespace {

// An X window dump: a big-endian header of 32-bit fields, the window name, the colour
// map (12 bytes an entry), then the pixel rows.
struct Screen {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB
    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

std::optional<Screen> readXwd(const fs::path& path) {
    const std::vector<uint8_t> bytes = vtest::readFileBytes(path);
    if (bytes.size() < 100) return std::nullopt;
    const auto field = [&](int i) {
        const uint8_t* p = bytes.data() + 4 * i;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    const uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5),
                   byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12),
                   redMask = field(14), greenMask = field(15), blueMask = field(16),
                   colours = field(19);
    // Xvfb's depth 24 comes as 3-byte pixels in rows of 4 bytes a pixel.
    const uint32_t pixelBytes = bitsPerPixel / 8;
    if (format != 2 || (pixelBytes != 3 && pixelBytes != 4) || redMask != 0xFF0000 ||
        greenMask != 0xFF00 || blueMask != 0xFF || width > 10000 || height > 10000 ||
        bytesPerLine < width * pixelBytes)
        return std::nullopt;
    const size_t start = size_t(headerSize) + size_t(colours) * 12;
    if (start + size_t(bytesPerLine) * height > bytes.size()) return std::nullopt;
    Screen screen{int(width), int(height), {}};
    screen.pixels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = bytes.data() + start + size_t(y) * bytesPerLine + pixelBytes * x;
            uint32_t v = 0;
            for (uint32_t i = 0; i < pixelBytes; ++i)
                v |= uint32_t(p[i]) << (8 * (byteOrder == 0 ? i : pixelBytes - 1 - i));
            screen.pixels[size_t(y) * width + x] = v & 0xFFFFFF;
        }
    return screen;
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

Box boundsOf(const Screen& s, uint32_t colour) {
    Box b;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.at(x, y) == colour) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

constexpr uint32_t kLeftColour = 0xC81E28;   // the picture's left half
constexpr uint32_t kRightColour = 0x143CDC;  // and its right half

}  // namespace

TEST(RealWindow, ShowsThePictureAtTheFitZoom) {
    if (vtest::runCommand("command -v xvfb-run >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xvfb-run or xwd is not installed (packages xvfb, x11-apps)";
    const fs::path program = fs::path(VORNELLE_BUILD_DIR) / "vornelle";
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built: " << program;

    vtest::TempDir dir;
    // 1000 x 600: the fit zoom is 50, so each half shows as 250 x 300.
    vornelle::Bitmap picture;
    picture.create(1000, 600, vornelle::PixelFormat::Device);
    picture.fill(kLeftColour);
    for (int y = 0; y < 600; ++y)
        for (int x = 500; x < 1000; ++x) picture.setPixel(x, y, kRightColour);
    if (!uitest::writeLoadableBmp(dir / "deux couleurs.bmp", picture))
        GTEST_SKIP() << "this build cannot load BMP files yet";

    // Screenshots a few times while the program runs; the first that shows it decides.
    const std::string script =
        "cd '" + dir.path().string() + "' && unset QT_QPA_PLATFORM && " +
        "xvfb-run -a -s '-screen 0 1280x1024x24' sh -c '" +
        "\"$0\" \"$1\" & pid=$!; for i in 1 2 3 4 5 6; do sleep 1; xwd -root -silent > shot$i.xwd; "
        "done; kill $pid; wait $pid' '" +
        program.string() + "' 'deux couleurs.bmp' 2>&1";
    std::string output;
    vtest::runCommand(script, &output);

    std::string seen;
    for (int i = 1; i <= 6; ++i) {
        const auto screen = readXwd(dir / ("shot" + std::to_string(i) + ".xwd"));
        if (!screen) continue;
        const Box left = boundsOf(*screen, kLeftColour), right = boundsOf(*screen, kRightColour);
        seen = "left " + std::to_string(left.width()) + "x" + std::to_string(left.height()) +
               ", right " + std::to_string(right.width()) + "x" + std::to_string(right.height());
        if (left.width() == 250 && left.height() == 300 && right.width() == 250 &&
            right.height() == 300 && right.left == left.right + 1 && right.top == left.top) {
            SUCCEED() << "shown in screenshot " << i << " at " << left.left << "," << left.top;
            return;
        }
    }
    FAIL() << "the picture never showed at 50 % (last: " << seen << ")\n" << output;
}
