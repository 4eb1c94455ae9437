/*
 * Shared support for the test binaries: finding the shared picture folder, scratch folders,
 * whole-file reads and writes, a cap on the address space, shell commands, and a second decoder in
 * Pillow. pillowDecode chains the others. It writes a Python script into a TempDir with
 * writeFileBytes, runs it through runCommand, parses the printed line and loads the raw pixels
 * with readFileBytes. testDataDir and havePillow work out their answer once and keep it in a
 * function-local static. The metafile player is installed during static initialization through a
 * comma expression.
 */
#include "common/TestData.h"

#include "formats/qt/MetafilePlayer.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vtest {

// Tests read metafiles as the window does.
namespace {
const bool metafilePlayerInstalled = (vornelle::InstallMetafilePlayer(), true);
}

fs::path testDataDir() {
    // Computed once, so setting the environment variable after the first call has no effect.
    // Without a usable folder the result is an empty path, which VTEST_REQUIRE_TESTDATA takes as
    // absent.
    static const fs::path dir = [] {
        if (const char* env = std::getenv("VORNELLE_TESTDATA")) {
            if (fs::is_directory(env)) return fs::path(env);
        }
        fs::path p = VORNELLE_TESTDATA_DIR;
        std::error_code ec;
        if (fs::is_directory(p, ec)) return fs::canonical(p, ec);
        return fs::path();
    }();
    return dir;
}

TempDir::TempDir() {
    std::random_device rd;
    // create_directory returns false when the random name already exists, so the loop draws
    // another name.
    for (;;) {
        path_ = fs::temp_directory_path() / ("vornelle-test-" + std::to_string(rd()));
        if (fs::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions are added back on the top folder first, so a test that made it read-only
    // still gets it removed. The error_code overloads keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<uint8_t> readFileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void writeFileBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

AddressSpaceLimit::AddressSpaceLimit(size_t headroom) {
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    savedCur_ = saved.rlim_cur;
    savedMax_ = saved.rlim_max;
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    rlimit limited = saved;
    // Only the soft limit is lowered and the hard limit stays as saved. Example: 50000 pages of
    // 4096 bytes plus 67,108,864 of headroom gives 271,908,864 bytes. When statm cannot be read,
    // the limit is the headroom alone.
    limited.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroom;
    setrlimit(RLIMIT_AS, &limited);
}

AddressSpaceLimit::~AddressSpaceLimit() {
    rlimit saved{rlim_t(savedCur_), rlim_t(savedMax_)};
    setrlimit(RLIMIT_AS, &saved);
}

int runCommand(const std::string& cmd, std::string* out) {
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    char buf[65536];
    size_t n;
    // The pipe is drained even when out is null, so the command does not block writing to a full
    // pipe.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        if (out) out->append(buf, n);
    }
    int st = pclose(f);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool havePillow() {
    static const bool ok = runCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
    return ok;
}

std::optional<PillowImage> pillowDecode(const fs::path& p, bool withAlpha) {
    // Prints "mode width height" on one line, then the raw pixels.
    TempDir tmp;
    fs::path raw = tmp / "pixels.raw";
    std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]); im.load()\n"
        "mode = im.mode\n"
        "im = im.convert(sys.argv[3])\n"
        "open(sys.argv[2], 'wb').write(im.tobytes())\n"
        "print(mode, im.size[0], im.size[1])\n";
    fs::path py = tmp / "decode.py";
    writeFileBytes(py, std::vector<uint8_t>(script.begin(), script.end()));
    std::string out;
    std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + p.string() + "' '" +
                      raw.string() + "' " + (withAlpha ? "RGBA" : "RGB") + " 2>/dev/null";
    if (runCommand(cmd, &out) != 0) return std::nullopt;
    PillowImage img;
    char mode[32] = {0};
    if (std::sscanf(out.c_str(), "%31s %d %d", mode, &img.width, &img.height) != 3)
        return std::nullopt;
    img.mode = mode;
    img.channels = withAlpha ? 4 : 3;
    img.pixels = readFileBytes(raw);
    // Example: a 37 x 23 RGB picture must give 37 * 23 * 3 = 2553 bytes; any other file size is
    // treated as a failure.
    if (img.pixels.size() != size_t(img.width) * img.height * img.channels) return std::nullopt;
    return img;
}

bool makeSpecialFile(const SpecialFile& c, const std::filesystem::path& path) {
    if (c.fifo) return ::mkfifo(path.c_str(), 0600) == 0;
    std::error_code error;
    std::filesystem::create_symlink("/dev/zero", path, error);
    return !error;
}

}  // namespace vtest
