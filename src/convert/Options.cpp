#include "convert/Options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "document/ImageDocument.h"
#include "formats/FormatTable.h"

namespace vornelle::convert {

namespace {

// Only A to Z are folded, as the table of formats does.
std::string asciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The names -t takes, from the table of formats: each format's own extension without its
// dot ("jpg, ... or wmf"), then the names that differ from it ("jpeg, tiff").
std::string formatNames() {
    std::string own, also;
    const auto formatList = formats();
    for (size_t i = 0; i < formatList.size(); ++i) {
        const FormatInfo& f = formatList[i];
        const std::string ext = std::string(f.ownExtension).substr(1);
        own += (i == 0 ? "" : i + 1 == formatList.size() ? " or " : ", ") + ext;
        const std::string name = asciiLower(f.name);
        if (name != ext) also += (also.empty() ? "" : ", ") + name;
    }
    return also.empty() ? own : own + " (also " + also + ")";
}

}  // namespace

const std::string& usage() {
    static const std::string text =
        "Usage: vornelle-convert -t FORMAT [-o DIR] [--crop X,Y,W,H] [--resize W[xH]]\n"
        "                        [--quality N] [-j N] [-q] INPUT...\n"
        "       vornelle-convert --info [-j N] INPUT...\n"
        "\n"
        "  -t, --to FORMAT     " +
        formatNames() +
        "\n"
        "  -o, --output DIR    write into DIR instead of beside each input\n"
        "      --crop X,Y,W,H  keep that rectangle, in picture pixels (clamped to the picture)\n"
        "      --resize WxH    stretch to W x H pixels; W or xH keeps the proportions (" +
        std::to_string(ImageDocument::kMinSide) + ".." + std::to_string(ImageDocument::kMaxSide) +
        ")\n"
        "      --quality N     JPEG quality 1..100 (default 90)\n"
        "  -j, --jobs N        conversions in parallel (default: number of cores)\n"
        "  -q, --quiet         no progress line\n"
        "      --info          print PATH: W x H pixels, B bits per pixel, R dpi; write nothing\n"
        "  -h, --help          this text\n";
    return text;
}

namespace {

// A whole decimal number within lo..hi, nothing else in the text.
std::optional<long long> parseNumber(std::string_view text, long long lo, long long hi) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

int number(const std::string& option, std::string_view text, long long lo, long long hi) {
    const auto v = parseNumber(text, lo, hi);
    if (!v) {
        throw UsageError(option + " expects a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not \"" + std::string(text) + "\"");
    }
    return int(*v);
}

CropBox parseCrop(const std::string& text) {
    constexpr long long kMax = 1'000'000'000;  // far beyond any picture, and sums stay in int
    CropBox box;
    long long* fields[] = {&box.x, &box.y, &box.width, &box.height};
    std::string_view rest = text;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = i < 3 ? rest.find(',') : rest.size();
        const auto v = comma == std::string_view::npos
                           ? std::nullopt
                           : parseNumber(rest.substr(0, comma), i < 2 ? 0 : 1, kMax);
        if (!v)
            throw UsageError("--crop expects X,Y,W,H (W and H at least 1), not \"" + text + "\"");
        *fields[i] = *v;
        rest = rest.substr(std::min(rest.size(), comma + 1));
    }
    return box;
}

ResizeBox parseResize(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    const std::string_view all = text;
    const std::string_view w = x == std::string::npos ? all : all.substr(0, x);
    const std::string_view h = x == std::string::npos ? std::string_view() : all.substr(x + 1);
    ResizeBox box;
    const auto bad = [&] {
        return UsageError("--resize expects WxH, W or xH, each from " +
                          std::to_string(ImageDocument::kMinSide) + " to " +
                          std::to_string(ImageDocument::kMaxSide) + ", not \"" + text + "\"");
    };
    if (!w.empty()) {
        const auto v = parseNumber(w, ImageDocument::kMinSide, ImageDocument::kMaxSide);
        if (!v) throw bad();
        box.width = int(*v);
    }
    if (!h.empty()) {
        const auto v = parseNumber(h, ImageDocument::kMinSide, ImageDocument::kMaxSide);
        if (!v) throw bad();
        box.height = int(*v);
    }
    // "W", "xH" and "WxH"; "x", "Wx" and "" say nothing.
    if (box.width == 0 && box.height == 0) throw bad();
    if (x != std::string::npos && h.empty()) throw bad();
    return box;
}

}  // namespace

int formatForName(const std::string& name) {
    const std::string lower = asciiLower(name);
    for (const FormatInfo& f : formats())
        if (lower == asciiLower(f.name) || "." + lower == f.ownExtension) return f.index;
    return -1;
}

const char* extensionForFormat(int format) {
    const FormatInfo* f = formatAt(format);
    return f ? f->ownExtension : "";
}

Options parseArguments(const std::vector<std::string>& args) {
    Options o;
    bool convertOptions = false;  // any option that only a conversion takes
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            o.inputs.insert(o.inputs.end(), args.begin() + long(i) + 1, args.end());
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        // Options with a value take it from "--name=value", "-xvalue" or the next argument.
        std::string name = arg, value;
        bool attached = false;
        if (arg.rfind("--", 0) == 0) {
            if (const size_t eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                attached = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            attached = true;
        }
        const auto takeValue = [&] {
            if (attached) return value;
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            return args[++i];
        };
        const auto flag = [&] {
            if (attached) throw UsageError("unknown option " + arg);
        };
        if (name == "-t" || name == "--to") {
            const std::string v = takeValue();
            o.format = formatForName(v);
            if (o.format < 0) throw UsageError("unknown format \"" + v + "\"");
            convertOptions = true;
        } else if (name == "-o" || name == "--output") {
            o.outputDir = takeValue();
            if (o.outputDir.empty()) throw UsageError(name + " needs a folder");
            convertOptions = true;
        } else if (name == "--crop") {
            o.crop = parseCrop(takeValue());
            convertOptions = true;
        } else if (name == "--resize") {
            o.resize = parseResize(takeValue());
            convertOptions = true;
        } else if (name == "--quality") {
            o.quality = number(name, takeValue(), 1, 100);
            convertOptions = true;
        } else if (name == "-j" || name == "--jobs") {
            o.jobs = number(name, takeValue(), 1, 1024);
        } else if (name == "-q" || name == "--quiet") {
            flag();
            o.quiet = true;
        } else if (name == "--info") {
            flag();
            o.info = true;
        } else if (name == "-h" || name == "--help") {
            flag();
            o.help = true;
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    if (o.help) return o;
    if (o.info && convertOptions) throw UsageError("--info takes no conversion options");
    if (!o.info && o.format < 0) throw UsageError("no output format: give -t FORMAT or --info");
    if (o.inputs.empty()) throw UsageError("no input files");
    return o;
}

ResizeBox resizedSize(const ResizeBox& asked, int w, int h) {
    const auto side = [](double v) {
        return int(std::clamp(std::nearbyint(v), double(ImageDocument::kMinSide),
                              double(ImageDocument::kMaxSide)));
    };
    ResizeBox r = asked;
    if (r.height == 0) r.height = side(double(r.width) * h / w);
    if (r.width == 0) r.width = side(double(r.height) * w / h);
    return r;
}

}  // namespace vornelle::convert
