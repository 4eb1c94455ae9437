// vornelle-convert on batches: inputs listed in a file or on standard input, the checks
// that keep a batch from destroying its own inputs, what it prints, and a list spread
// over several converters by GNU parallel. Run as a process, in the test's folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/TestData.h"
#include "formats/Bmp.h"
#include "graphics/Bitmap.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

const std::string kConverter = std::string(VORNELLE_BUILD_DIR) + "/vornelle-convert";

struct Result {
    int status = -1;
    std::string out, err;
};

std::string q(const std::string& s) {
    return "'" + s + "'";
}

// Runs the converter in tmp with `args` (already quoted), `input` on its standard input.
// A converter that hangs is stopped after a minute (status 124).
Result run(const vtest::TempDir& tmp, const std::string& args, const std::string& input = {}) {
    vtest::writeFileBytes(tmp / "stdin.txt", std::vector<uint8_t>(input.begin(), input.end()));
    Result r;
    r.status = vtest::runCommand("cd " + q(tmp.path().string()) + " && timeout -k 5 60 " +
                                     q(kConverter) + " " + args + " <stdin.txt 2>stderr.txt",
                                 &r.out);
    const auto bytes = vtest::readFileBytes(tmp / "stderr.txt");
    r.err.assign(bytes.begin(), bytes.end());
    return r;
}

// A w x h picture whose size tells which input an output came from.
void writeBmp(const fs::path& path, int w, int h) {
    fs::create_directories(path.parent_path());
    Bitmap b;
    b.create(w, h, PixelFormat::Bit24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, makeRgb(20 * x, 30 * y, 200));
    SaveBmp(path.string(), b);
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    vtest::writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

int widthOf(const fs::path& bmp) {
    return ReadBmp(bmp.string()).width();
}

// Every line of standard error but the final count starts with `prefix`.
void expectEveryLineStartsWith(const std::string& err, const std::string& prefix) {
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    const size_t last = err.rfind('\n', err.size() - 2);
    ASSERT_NE(last, std::string::npos) << err;
    for (size_t at = 0; at <= last; at = err.find('\n', at) + 1)
        EXPECT_EQ(err.compare(at, prefix.size(), prefix), 0) << "line at " << at << " of\n" << err;
}

}  // namespace

// --- --files-from ------------------------------------------------------------------------

struct ListCase {
    const char* name;
    std::vector<std::string> files;  // created, 4 x 3
    const char* args;
    std::string input;                 // standard input
    std::vector<std::string> outputs;  // in out/
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class FilesFrom : public ::testing::TestWithParam<ListCase> {};

TEST_P(FilesFrom, ConvertsTheListedInputsToo) {
    const ListCase& c = GetParam();
    vtest::TempDir tmp;
    for (const auto& f : c.files) writeBmp(tmp / f, 4, 3);
    writeText(tmp / "list.txt", "b c.bmp\n\nsub/d.bmp\n");
    const Result r = run(tmp, std::string("-t png -o out ") + c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::to_string(c.outputs.size()) + " convertis, 0 échec\n");
    for (const auto& o : c.outputs) EXPECT_TRUE(fs::is_regular_file(tmp / "out" / o)) << o;
}

INSTANTIATE_TEST_SUITE_P(Converter, FilesFrom,
                         ::testing::Values(
                             // Names one a line; an empty line is no name; a name keeps its spaces.
                             ListCase{"file_and_command_line",
                                      {"a.bmp", "b c.bmp", "sub/d.bmp"},
                                      "a.bmp --files-from list.txt",
                                      "",
                                      {"a.png", "b c.png", "d.png"}},
                             ListCase{"stdin",
                                      {"b c.bmp", "sub/d.bmp"},
                                      "--files-from -",
                                      "sub/d.bmp\nb c.bmp",
                                      {"b c.png", "d.png"}},
                             // As find -print0 writes them: a newline is part of a name.
                             ListCase{"stdin_nul",
                                      {"two\nlines.bmp", "e.bmp"},
                                      "-0 --files-from -",
                                      std::string("two\nlines.bmp\0e.bmp\0", 20),
                                      {"two\nlines.png", "e.png"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Converter, ListThatCannotBeReadIsAMistake) {
    vtest::TempDir tmp;
    writeBmp(tmp / "a.bmp", 4, 3);
    const Result r = run(tmp, "-t png a.bmp --files-from missing.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "vornelle-convert: impossible d'ouvrir la liste \"missing.txt\". Le fichier "
              "spécifié est introuvable.\n");
    EXPECT_FALSE(fs::exists(tmp / "a.png"));
}

// A long list arrives slowly (find over a large archive): the first pictures are converted
// while the rest of the list is still on its way.
TEST(Converter, ConvertsBeforeTheListEnds) {
    vtest::TempDir tmp;
    writeBmp(tmp / "a.bmp", 4, 3);
    writeBmp(tmp / "b.bmp", 4, 3);
    // A converter that stops early must fail the test, not kill it.
    const auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
    FILE* list = popen(("cd " + q(tmp.path().string()) + " && timeout -k 5 60 " + q(kConverter) +
                        " -q -t png -o out --files-from - >/dev/null 2>stderr.txt")
                           .c_str(),
                       "w");
    ASSERT_NE(list, nullptr);
    std::fputs("a.bmp\n", list);
    std::fflush(list);
    bool early = false;
    for (int i = 0; i < 200 && !early; ++i) {
        early = fs::exists(tmp / "out" / "a.png");
        if (!early) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fputs("b.bmp\n", list);
    const int status = pclose(list);
    std::signal(SIGPIPE, oldHandler);
    EXPECT_TRUE(early) << "a.png was written only once the list had ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(tmp / "out" / "b.png"));
}

// --- a batch never destroys its own inputs -----------------------------------------------

// photo.png (8 x 6) and photo.bmp (9 x 7), converted to BMP: photo.png's output would be
// the input photo.bmp. photo.bmp converted onto itself stays allowed.
struct GuardCase {
    const char* name;
    const char* bmp;  // where photo.bmp is
    const char* args;
    std::string list;  // list.txt
};

void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputOntoInput : public ::testing::TestWithParam<GuardCase> {};

TEST_P(OutputOntoInput, IsRefusedAndTheInputKept) {
    const GuardCase& c = GetParam();
    vtest::TempDir tmp;
    writeBmp(tmp / "made" / "photo.bmp", 8, 6);
    ASSERT_EQ(run(tmp, "-q -t png made/photo.bmp").status, 0);
    fs::rename(tmp / "made" / "photo.png", tmp / "photo.png");
    writeBmp(tmp / c.bmp, 9, 7);
    writeText(tmp / "list.txt", c.list);

    const Result r = run(tmp, std::string("-j 2 -t bmp ") + c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(widthOf(tmp / c.bmp), 9) << "the input photo.bmp was replaced";
    EXPECT_EQ(r.err.rfind("photo.png: le fichier de sortie \"", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\" est une des entrées : il n'est pas remplacé\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("\n1 converti, 1 échec\n")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Converter, OutputOntoInput,
    ::testing::Values(GuardCase{"input_named_later", "photo.bmp", "photo.png photo.bmp", ""},
                      GuardCase{"input_named_first", "photo.bmp", "photo.bmp photo.png", ""},
                      GuardCase{"input_spelt_otherwise", "photo.bmp",
                                "photo.png \"$PWD/photo.bmp\"", ""},
                      GuardCase{"input_in_the_output_folder", "out/photo.bmp",
                                "-o out photo.png out/photo.bmp", ""},
                      // The list is read as the conversions run: the later input is not known yet
                      // when photo.png's turn comes.
                      GuardCase{"input_later_in_a_list", "photo.bmp", "--files-from list.txt",
                                "photo.png\nphoto.bmp\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A save through a link replaces the file the link leads to: an output that is a link to an
// input is that input.
TEST(Converter, OutputLinkedToAnInputIsRefused) {
    vtest::TempDir tmp;
    writeBmp(tmp / "made" / "b.bmp", 9, 7);
    ASSERT_EQ(run(tmp, "-q -t png made/b.bmp").status, 0);
    fs::rename(tmp / "made" / "b.png", tmp / "b.png");
    writeBmp(tmp / "a.bmp", 8, 6);
    fs::create_symlink("b.png", tmp / "a.png");

    const Result r = run(tmp, "-t png a.bmp b.png");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("a.bmp: le fichier de sortie \"a.png\" est une des entrées : il n'est "
                          "pas remplacé\n",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(fs::is_symlink(tmp / "a.png"));
    EXPECT_EQ(run(tmp, "--info b.png").out, "b.png: 9 x 7 pixels, 24 bits par pixel, 72 ppp\n");
}

TEST(Converter, InputThatFailsLeavesItsOutputToTheNext) {
    vtest::TempDir tmp;
    writeText(tmp / "x" / "a.bmp", "BM\1\2\3");
    writeBmp(tmp / "y" / "a.bmp", 9, 7);
    writeBmp(tmp / "z" / "a.bmp", 10, 8);
    const Result r = run(tmp, "-j 3 -t bmp -o out x/a.bmp y/a.bmp z/a.bmp");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(widthOf(tmp / "out" / "a.bmp"), 9);
    EXPECT_EQ(r.err.rfind("x/a.bmp: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("\ny/a.bmp: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nz/a.bmp: écrit le même fichier que y/a.bmp (out/a.bmp)\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("\n1 converti, 2 échecs\n")) << r.err;
}

// --- only regular files are opened -------------------------------------------------------

struct SpecialCase {
    const char* name;
    const char* args;
    std::string file;
};

void PrintTo(const SpecialCase& c, std::ostream* os) {
    *os << c.name;
}

class SpecialFile : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialFile, IsRefusedWithoutBeingOpened) {
    vtest::TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo.bmp").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", tmp / "zero.bmp");
    const std::string& file = GetParam().file;
    const Result r = run(tmp, GetParam().args);
    EXPECT_EQ(r.status, 1) << "124: the converter hung";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(file + ": Impossible d'ouvrir le fichier \"" + file +
                              "\". Le chemin d'accès ne désigne pas un fichier ordinaire.\n",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(fs::exists(tmp / "fifo.png"));
    EXPECT_FALSE(fs::exists(tmp / "zero.png"));
}

INSTANTIATE_TEST_SUITE_P(Converter, SpecialFile,
                         ::testing::Values(SpecialCase{"fifo_info", "--info fifo.bmp", "fifo.bmp"},
                                           SpecialCase{"fifo", "-t png fifo.bmp", "fifo.bmp"},
                                           SpecialCase{"device", "-t png zero.bmp", "zero.bmp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a file-size limit ------------------------------------------------------------------

// An output beyond the limit fails with its message and leaves no temporary; the batch goes
// on with the next input instead of the converter being killed without a word.
TEST(Converter, FileSizeLimitFailsOneOutput) {
    vtest::TempDir tmp;
    Bitmap noise;
    noise.create(300, 300, PixelFormat::Bit24);
    uint32_t seed = 1;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, makeRgb(seed >> 24, seed >> 16, seed >> 8));
        }
    SaveBmp((tmp / "noise.bmp").string(), noise);
    writeBmp(tmp / "small.bmp", 4, 3);
    writeText(tmp / "noise.png", "old file\n");
    // ulimit -f counts blocks of 512 bytes (dash) or 1024 (bash): 32 KiB at most.
    const int status =
        vtest::runCommand("cd " + q(tmp.path().string()) + " && ulimit -f 32 && timeout -k 5 60 " +
                          q(kConverter) + " -t png noise.bmp small.bmp 2>stderr.txt");
    const auto bytes = vtest::readFileBytes(tmp / "stderr.txt");
    const std::string err(bytes.begin(), bytes.end());
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(err,
              "noise.bmp: Erreur d'écriture dans le fichier \"noise.png\". Le fichier "
              "dépasse la taille maximale autorisée.\n1 converti, 1 échec\n");
    const auto old = vtest::readFileBytes(tmp / "noise.png");
    EXPECT_EQ(std::string(old.begin(), old.end()), "old file\n");
    EXPECT_TRUE(fs::exists(tmp / "small.png"));
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(entry.path().filename().string().find(".vornelle-"), std::string::npos)
            << entry.path();
}

// --- one terminal line per printed line --------------------------------------------------

// The TIFF reader breaks its lines with "\r", which on a terminal would write over the
// file's name; a newline in a file name would start a line without it.
TEST(Converter, EveryPrintedLineNamesItsFile) {
    vtest::TempDir tmp;
    writeBmp(tmp / "made" / "packed.bmp", 4, 3);
    ASSERT_EQ(run(tmp, "-q -t tif made/packed.bmp").status, 0);
    // Compression 5 (LZW), which the reader does not decode.
    auto tiff = vtest::readFileBytes(tmp / "made" / "packed.tif");
    ASSERT_GE(tiff.size(), 8u);
    ASSERT_EQ(tiff[0], 'I');
    const size_t ifd = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | size_t(tiff[7]) << 24;
    ASSERT_LE(ifd + 2, tiff.size());
    bool patched = false;
    for (size_t e = ifd + 2, n = tiff[ifd] | tiff[ifd + 1] << 8; n-- > 0 && e + 12 <= tiff.size();
         e += 12) {
        if ((tiff[e] | tiff[e + 1] << 8) == 259) {
            tiff[e + 8] = 5;
            tiff[e + 9] = 0;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    vtest::writeFileBytes(tmp / "packed.tif", tiff);
    writeText(tmp / "two\nlines.bmp", "BM\1\2\3");

    Result r = run(tmp, "-t bmp packed.tif");
    EXPECT_EQ(r.status, 1);
    expectEveryLineStartsWith(r.err, "packed.tif: ");
    EXPECT_NE(r.err.find("\npacked.tif: feel free to implement this type of image\n"),
              std::string::npos)
        << r.err;

    r = run(tmp, "-t bmp " + q("two\nlines.bmp"));
    EXPECT_EQ(r.status, 1);
    expectEveryLineStartsWith(r.err, "two\\nlines.bmp: ");
}

// --- many machines: the README's recipe, on this machine alone ---------------------------

struct ParallelCase {
    const char* name;
    bool withBadInput;
};

void PrintTo(const ParallelCase& c, std::ostream* os) {
    *os << c.name;
}

class ManyMachines : public ::testing::TestWithParam<ParallelCase> {};

TEST_P(ManyMachines, ParallelSpreadsTheListAndReportsFailures) {
    if (vtest::runCommand("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel (Debian package parallel) not installed";
    vtest::TempDir tmp;
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("in/" + std::to_string(i) + " x.bmp");
    for (const auto& n : names) writeBmp(tmp / n, 4, 3);
    if (GetParam().withBadInput) writeText(tmp / "in" / "bad.bmp", "BM\1\2\3");

    // Three names a job, one job at a time on each host; ":" is this machine, without ssh.
    std::string out;
    const int status = vtest::runCommand(
        "cd " + q(tmp.path().string()) + " && find \"$PWD/in\" -name '*.bmp' -print0 | " +
            "parallel --pipe --recend '\\0' -N 3 -j 1 --sshlogin : " + q(kConverter) +
            " -q -t png --files-from - -0 2>stderr.txt",
        &out);
    for (const auto& n : names) {
        const fs::path png = fs::path(n).replace_extension(".png");
        EXPECT_TRUE(fs::is_regular_file(tmp / png.string())) << png;
    }
    const auto err = vtest::readFileBytes(tmp / "stderr.txt");
    // parallel's status is the number of jobs that failed.
    EXPECT_EQ(status, GetParam().withBadInput ? 1 : 0) << std::string(err.begin(), err.end());
}

INSTANTIATE_TEST_SUITE_P(Converter, ManyMachines,
                         ::testing::Values(ParallelCase{"all_good", false},
                                           ParallelCase{"one_bad_input", true}),
                         [](const auto& info) { return std::string(info.param.name); });
