#pragma once
// The converter's command line.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vornelle::convert {

// A mistake on the command line: exit status 2, with the usage text.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CropBox {
    long long x = 0, y = 0, width = 0, height = 0;
};

// --resize: either side may be left to the picture's proportions (0).
struct ResizeBox {
    int width = 0;
    int height = 0;
};

// --flip: which way the picture is mirrored.
enum class Flip { None, Horizontal, Vertical };

// What a conversion does to a picture, in this order: --auto-orient, --rotate, --flip,
// --crop, --resize (so that a crop is given in the upright picture's pixels).
struct Options {
    bool info = false;
    int format = -1;  // vornelle::Format of -t
    std::string outputDir;
    bool autoOrient = false;  // a JPEG turned upright from its Exif Orientation
    int rotate = 0;           // degrees clockwise: 0, 90, 180 or 270
    Flip flip = Flip::None;
    std::optional<CropBox> crop;
    std::optional<ResizeBox> resize;
    int quality = 90;
    int jobs = 0;  // 0: one per core
    bool quiet = false;
    bool help = false;
    std::vector<std::string> inputs;  // named on the command line
    std::string filesFrom;            // --files-from: more inputs, listed there ("-": stdin)
    bool nulSeparated = false;        // -0: the list's names end with NUL, not a newline
};

// The usage text (formats and limits as the program knows them).
const std::string& usage();

// Throws UsageError naming the first problem.
Options parseArguments(const std::vector<std::string>& args);

// The format index for a -t name, or -1: a format's name or its own extension without the
// dot (jpeg or jpg, tiff or tif, bmp, ...), in any case.
int formatForName(const std::string& name);
// The extension that a conversion to `format` writes, dot included, lower case.
const char* extensionForFormat(int format);

// The size a picture of w x h is stretched to: a missing side keeps the proportions,
// rounded to the nearest whole pixel, ties to even, within 1..10000.
ResizeBox resizedSize(const ResizeBox& asked, int w, int h);

}  // namespace vornelle::convert
