/*
 * Turns the converter's arguments into Options and builds the usage text and format lookups from
 * the format table. parseArguments makes one pass over the arguments: it splits attached values
 * ("--name=value", "-xvalue") from detached ones, checks each value at once through parseNumber,
 * parseCrop or parseResize, and checks the combinations of options only at the end. resizedSize
 * completes a --resize box later, once the picture's size is known.
 */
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
// dot ("jpg, ... ou wmf"), then the names that differ from it ("jpeg, tiff").
std::string formatNames() {
    std::string own, also;
    const auto formatList = formats();
    for (size_t i = 0; i < formatList.size(); ++i) {
        const FormatInfo& f = formatList[i];
        // substr(1) drops the leading dot of the format's extension, so ".jpg" gives "jpg".
        const std::string ext = std::string(f.ownExtension).substr(1);
        // The separator depends on position: nothing before the first name, " ou " before the
        // last, ", " otherwise. So a, b, c gives "a, b ou c", and a single format gives just its
        // name.
        own += (i == 0 ? "" : i + 1 == formatList.size() ? " ou " : ", ") + ext;
        const std::string name = asciiLower(f.name);
        // Only names that differ from the extension go after "aussi": "jpeg" does, "bmp" does not.
        if (name != ext) also += (also.empty() ? "" : ", ") + name;
    }
    return also.empty() ? own : own + " (aussi " + also + ")";
}

}  // namespace

const std::string& usage() {
    // Built once, on the first call, and then shared by every later call.
    static const std::string text =
        "Usage : vornelle-convert -t FORMAT [-o DOSSIER] [--auto-orient] [--rotate DEGRÉS]\n"
        "                         [--flip h|v] [--crop X,Y,L,H] [--resize LxH] [--quality N]\n"
        "                         [-j N] [-q] [--files-from LISTE [-0]] ENTRÉE...\n"
        "        vornelle-convert --info [-j N] [--files-from LISTE [-0]] ENTRÉE...\n"
        "\n"
        "  -t, --to FORMAT         " +
        formatNames() +
        "\n"
        "  -o, --output DOSSIER    écrit dans DOSSIER au lieu d'à côté de chaque entrée\n"
        "      --auto-orient       redresse une image JPEG selon son orientation Exif\n"
        "      --rotate DEGRÉS     fait pivoter de 90, 180 ou 270 degrés dans le sens horaire\n"
        "      --flip h|v          retourne horizontalement (h) ou verticalement (v)\n"
        "      --crop X,Y,L,H      garde ce rectangle, en pixels de l'image (borné à l'image)\n"
        "      --resize LxH        étire à L x H pixels ; L seul ou xH seul garde les\n"
        "                          proportions (" +
        std::to_string(ImageDocument::kMinSide) + " à " + std::to_string(ImageDocument::kMaxSide) +
        ")\n"
        "      --quality N         qualité JPEG de 1 à 100 (90 par défaut)\n"
        "  -j, --jobs N            conversions en parallèle (par défaut : une par cœur)\n"
        "  -q, --quiet             pas de ligne de progression\n"
        "      --files-from LISTE  lit d'autres entrées dans LISTE, un nom par ligne\n"
        "                          (- : l'entrée standard)\n"
        "  -0, --null              dans LISTE, chaque nom finit par un octet nul (find -print0)\n"
        "      --info              affiche CHEMIN: L x H pixels, B bits par pixel, R ppp ;\n"
        "                          n'écrit rien\n"
        "  -h, --help              ce texte\n"
        "\n"
        "Les opérations se font dans cet ordre : --auto-orient, --rotate, --flip, --crop,\n"
        "--resize ; le rectangle de --crop se donne donc dans l'image déjà tournée.\n"
        "\n"
        "Chaque échec s'affiche en une ligne CHEMIN: message. Code de sortie : 0 si tout est\n"
        "converti, 1 si une entrée a échoué, 2 pour une erreur dans la ligne de commande.\n";
    return text;
}

namespace {

// A whole decimal number within lo..hi, nothing else in the text.
std::optional<long long> parseNumber(std::string_view text, long long lo, long long hi) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end pointer must reach the end of the text, so "12a" fails. from_chars takes a leading
    // minus but no plus or space, so "+5" and " 5" fail. An overflowing number gives
    // result_out_of_range and fails as well.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

int number(const std::string& option, std::string_view text, long long lo, long long hi) {
    const auto v = parseNumber(text, lo, hi);
    if (!v) {
        throw UsageError(option + " attend un nombre entier de " + std::to_string(lo) + " à " +
                         std::to_string(hi) + ", pas \"" + std::string(text) + "\"");
    }
    // Callers pass bounds that fit in an int, so this narrowing keeps the value.
    return int(*v);
}

CropBox parseCrop(const std::string& text) {
    constexpr long long kMax = 1'000'000'000;  // far beyond any picture, and sums stay in int
    CropBox box;
    long long* fields[] = {&box.x, &box.y, &box.width, &box.height};
    std::string_view rest = text;
    for (int i = 0; i < 4; ++i) {
        // The first three fields end at the next comma and the fourth takes the rest. "10,20,300"
        // fails at the third field because no comma follows, and "1,2,3,4,5" fails at the fourth
        // because ",5" is left over.
        const size_t comma = i < 3 ? rest.find(',') : rest.size();
        const auto v = comma == std::string_view::npos
                           ? std::nullopt
                           : parseNumber(rest.substr(0, comma), i < 2 ? 0 : 1, kMax);
        if (!v) throw UsageError("--crop attend X,Y,L,H (L et H au moins 1), pas \"" + text + "\"");
        *fields[i] = *v;
        // On the last field comma equals rest.size(), and the min keeps substr from being given a
        // position past the end.
        rest = rest.substr(std::min(rest.size(), comma + 1));
    }
    return box;
}

ResizeBox parseResize(const std::string& text) {
    // The first x or X splits the text: "640x480" gives "640" and "480", "x480" gives an empty
    // width, and "640" has no height part.
    const size_t x = text.find_first_of("xX");
    const std::string_view all = text;
    const std::string_view w = x == std::string::npos ? all : all.substr(0, x);
    const std::string_view h = x == std::string::npos ? std::string_view() : all.substr(x + 1);
    ResizeBox box;
    const auto bad = [&] {
        return UsageError("--resize attend LxH, L ou xH, chacun de " +
                          std::to_string(ImageDocument::kMinSide) + " à " +
                          std::to_string(ImageDocument::kMaxSide) + ", pas \"" + text + "\"");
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
    // "640x" sets a width but writes the x with nothing after it, and is refused.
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
    // An unknown index gives an empty extension.
    return f ? f->ownExtension : "";
}

Options parseArguments(const std::vector<std::string>& args) {
    Options o;
    // Recorded so that these options can be refused together with --info after the loop.
    bool convertOptions = false;  // any option that only a conversion takes
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            // After "--" every argument is an input, even one that starts with '-'.
            o.inputs.insert(o.inputs.end(), args.begin() + long(i) + 1, args.end());
            break;
        }
        // A lone "-" and anything that does not start with '-' is an input.
        if (arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        // Options with a value take it from "--name=value", "-xvalue" or the next argument.
        std::string name = arg, value;
        bool attached = false;
        // rfind at position 0 tests for a "--" prefix. Without "=", a long option's value is the
        // next argument.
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
        // Takes the next argument by advancing i, so the loop does not read the value again as an
        // input.
        const auto takeValue = [&] {
            if (attached) return value;
            if (i + 1 >= args.size()) throw UsageError(name + " attend une valeur");
            return args[++i];
        };
        // Refuses a value given to a flag, such as "--quiet=1" or "-qx".
        const auto flag = [&] {
            if (attached) throw UsageError("option inconnue " + arg);
        };
        if (name == "-t" || name == "--to") {
            const std::string v = takeValue();
            o.format = formatForName(v);
            if (o.format < 0) throw UsageError("format inconnu \"" + v + "\"");
            convertOptions = true;
        } else if (name == "-o" || name == "--output") {
            o.outputDir = takeValue();
            if (o.outputDir.empty()) throw UsageError(name + " attend un dossier");
            convertOptions = true;
        } else if (name == "--auto-orient") {
            flag();
            o.autoOrient = true;
            convertOptions = true;
        } else if (name == "--rotate") {
            // All valid angles are nonzero, so a nonzero angle means --rotate was given before. A
            // repeated -t, --crop, --resize or --quality simply replaces the earlier value.
            if (o.rotate != 0) throw UsageError("--rotate ne se donne qu'une fois");
            const std::string v = takeValue();
            if (v != "90" && v != "180" && v != "270")
                throw UsageError("--rotate attend 90, 180 ou 270, pas \"" + v + "\"");
            // v is one of three checked literals, so stoi cannot fail here.
            o.rotate = std::stoi(v);
            convertOptions = true;
        } else if (name == "--flip") {
            if (o.flip != Flip::None) throw UsageError("--flip ne se donne qu'une fois");
            // The value is lowered before the test, so "H" is accepted, and the error message
            // shows the lowered value.
            const std::string v = asciiLower(takeValue());
            if (v != "h" && v != "v") throw UsageError("--flip attend h ou v, pas \"" + v + "\"");
            o.flip = v == "h" ? Flip::Horizontal : Flip::Vertical;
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
            // The lowest value is 1, so the default 0 (one job per core) cannot be asked for
            // explicitly.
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
        } else if (name == "--files-from") {
            if (!o.filesFrom.empty()) throw UsageError("--files-from ne se donne qu'une fois");
            o.filesFrom = takeValue();
            if (o.filesFrom.empty()) throw UsageError(name + " attend un fichier ou -");
        } else if (name == "-0" || name == "--null") {
            flag();
            o.nulSeparated = true;
        } else {
            throw UsageError("option inconnue " + arg);
        }
    }
    // --help skips the combination checks, but an unknown option anywhere in the arguments has
    // already been thrown as an error.
    if (o.help) return o;
    // The checks run in this order, and the first one that fails is the one reported.
    if (o.info && convertOptions) throw UsageError("--info ne prend pas d'option de conversion");
    if (!o.info && o.format < 0)
        throw UsageError("pas de format de sortie : donnez -t FORMAT ou --info");
    if (o.nulSeparated && o.filesFrom.empty())
        throw UsageError("-0 ne s'emploie qu'avec --files-from");
    // The inputs may come only from --files-from.
    if (o.inputs.empty() && o.filesFrom.empty()) throw UsageError("aucun fichier d'entrée");
    return o;
}

ResizeBox resizedSize(const ResizeBox& asked, int w, int h) {
    // nearbyint rounds in the current rounding mode (to nearest, ties to even, by default), and
    // the result is clamped to kMinSide..kMaxSide.
    const auto side = [](double v) {
        return int(std::clamp(std::nearbyint(v), double(ImageDocument::kMinSide),
                              double(ImageDocument::kMaxSide)));
    };
    ResizeBox r = asked;
    // parseResize leaves at most one side at 0, so only one of these two lines acts. For example,
    // 800x0 on a 1920x1080 picture gives 800*1080/1920 = 450, so the result is 800x450.
    if (r.height == 0) r.height = side(double(r.width) * h / w);
    if (r.width == 0) r.width = side(double(r.height) * w / h);
    return r;
}

}  // namespace vornelle::convert
