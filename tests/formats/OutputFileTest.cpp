// The safe save under faults: signals that end the process in the middle of a save, a
// file-size limit, long names, links and other owners' files. Whatever happens, the old
// file is left byte for byte or replaced whole, and no temporary stays behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "formats/FileIO.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

namespace {

const std::vector<uint8_t> kOldBytes = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e', '\n'};

// Bytes enough to cross any small limit and several write buffers.
std::vector<uint8_t> newBytes() {
    std::vector<uint8_t> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + (i >> 11));
    return bytes;
}

// The names of the temporaries a save leaves in dir.
std::vector<std::string> temporariesIn(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.') && name.find(".vornelle-") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

void save(const fs::path& target, const std::vector<uint8_t>& bytes) {
    OutputFile out(target.string());
    out.write(bytes.data(), bytes.size());
    out.commit();
}

// Runs body in a child process that tells `ready` on the pipe when it gets there; what
// the child writes to the pipe after that comes back in *said. A child that hangs ends by
// SIGALRM. Returns the child's wait status.
int inChild(const std::function<void(int pipe)>& body, const std::function<void(pid_t)>& onReady,
            std::string* said = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(30);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    char c = 0;
    if (::read(fds[0], &c, 1) == 1 && onReady) onReady(child);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(fds[0]);
    if (said) *said = text;
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

void tellReady(int pipe) {
    [[maybe_unused]] const ssize_t n = ::write(pipe, "r", 1);
}

void tell(int pipe, const std::string& text) {
    [[maybe_unused]] const ssize_t n = ::write(pipe, text.data(), text.size());
}

void defaultAction(int sig) {
    std::signal(sig, SIG_DFL);
}

// --- signals that end the process during a save ------------------------------------------

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveEndedBySignal : public ::testing::TestWithParam<SignalCase> {};

// The child has written part of the file and waits; the signal comes from outside.
TEST_P(SaveEndedBySignal, LeavesTheOldFileAndNoTemporary) {
    vtest::TempDir tmp;
    const fs::path target = tmp / "picture.png";
    vtest::writeFileBytes(target, kOldBytes);
    const int sig = GetParam().signal;
    const int status = inChild(
        [&](int pipe) {
            defaultAction(sig);
            OutputFile out(target.string());
            const auto bytes = newBytes();
            out.write(bytes.data(), bytes.size());
            tellReady(pipe);
            for (;;) ::pause();
        },
        [&](pid_t child) { ::kill(child, sig); });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig) << "the signal still ends the process";
    EXPECT_EQ(vtest::readFileBytes(target), kOldBytes);
    EXPECT_EQ(temporariesIn(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SaveEndedBySignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP},
                                           SignalCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a file-size limit -------------------------------------------------------------------

constexpr rlim_t kSizeLimit = 64 * 1024;

void limitFileSize() {
    const struct rlimit limit = {kSizeLimit, kSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(SaveOverFileSizeLimit, EndsByTheSignalWithoutTemporary) {
    vtest::TempDir tmp;
    const fs::path target = tmp / "picture.png";
    vtest::writeFileBytes(target, kOldBytes);
    const int status = inChild(
        [&](int pipe) {
            defaultAction(SIGXFSZ);
            limitFileSize();
            tellReady(pipe);
            save(target, newBytes());
        },
        nullptr);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(vtest::readFileBytes(target), kOldBytes);
    EXPECT_EQ(temporariesIn(tmp.path()), std::vector<std::string>{});
}

TEST(SaveOverFileSizeLimit, FailsInFrenchWhenTheSignalIsIgnored) {
    vtest::TempDir tmp;
    const fs::path target = tmp / "picture.png";
    vtest::writeFileBytes(target, kOldBytes);
    std::string message;
    const int status = inChild(
        [&](int pipe) {
            std::signal(SIGXFSZ, SIG_IGN);
            limitFileSize();
            tellReady(pipe);
            try {
                save(target, newBytes());
                tell(pipe, "saved");
            } catch (const Error& e) {
                tell(pipe, e.what());
            }
        },
        nullptr, &message);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(message, "Erreur d'écriture dans le fichier \"" + target.string() +
                           "\". Le fichier dépasse la taille maximale autorisée.");
    EXPECT_EQ(vtest::readFileBytes(target), kOldBytes);
    EXPECT_EQ(temporariesIn(tmp.path()), std::vector<std::string>{});
}

// --- names as long as the folder allows --------------------------------------------------

struct NameCase {
    const char* name;
    std::string fileName;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

std::string repeated(const std::string& piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

class LongName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LongName, IsSavedOverTheOldFile) {
    vtest::TempDir tmp;
    const fs::path target = tmp / GetParam().fileName;
    vtest::writeFileBytes(target, kOldBytes);
    const auto bytes = newBytes();
    save(target, bytes);
    EXPECT_EQ(vtest::readFileBytes(target), bytes);
    EXPECT_EQ(temporariesIn(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(OutputFile, LongName,
                         ::testing::Values(NameCase{"bytes239", repeated("n", 235) + ".png"},
                                           NameCase{"bytes255", repeated("n", 251) + ".png"},
                                           NameCase{"accented254", repeated("é", 125) + ".png"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The part of the name kept in the temporary's is cut between characters.
TEST(TemporaryName, KeepsWithinTheLimitAndWholeCharacters) {
    const std::string accented = repeated("é", 127);  // 254 bytes
    EXPECT_EQ(temporaryNameStem("a.png", 255), ".a.png.vornelle-");
    // 255 - 17 = 238 bytes: 119 characters; 237 bytes would cut the 119th in two.
    EXPECT_EQ(temporaryNameStem(accented, 255),
              repeated(".", 1).append(repeated("é", 119)).append(".vornelle-"));
    EXPECT_EQ(temporaryNameStem(accented, 254),
              repeated(".", 1).append(repeated("é", 118)).append(".vornelle-"));
}

// --- links -------------------------------------------------------------------------------

struct LinkCase {
    const char* name;
    std::string link;     // the name saved to, in the test's folder
    std::string leadsTo;  // what the link holds
    std::string file;     // the file the save must replace, from the test's folder
    bool fileExists;      // whether that file is there before
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveThroughLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SaveThroughLink, KeepsTheLinkAndReplacesItsFile) {
    const LinkCase& c = GetParam();
    vtest::TempDir tmp;
    fs::create_directories(tmp / "pictures");
    if (c.fileExists) vtest::writeFileBytes(tmp / c.file, kOldBytes);
    // A chain: "chain.png" leads to "link.png", which leads into the folder.
    fs::create_symlink("pictures/real.png", tmp / "link.png");
    if (c.link != "link.png") {
        const std::string leadsTo =
            c.leadsTo == "@absolute" ? (tmp / "pictures" / "real.png").string() : c.leadsTo;
        fs::create_symlink(leadsTo, tmp / c.link);
    }
    const auto bytes = newBytes();
    save(tmp / c.link, bytes);
    EXPECT_TRUE(fs::is_symlink(tmp / c.link));
    EXPECT_TRUE(fs::is_symlink(tmp / "link.png"));
    EXPECT_EQ(vtest::readFileBytes(tmp / c.file), bytes);
    EXPECT_EQ(temporariesIn(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(temporariesIn(tmp / "pictures"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    OutputFile, SaveThroughLink,
    ::testing::Values(LinkCase{"relative", "link.png", "", "pictures/real.png", true},
                      LinkCase{"absolute", "abs.png", "@absolute", "pictures/real.png", true},
                      LinkCase{"chain", "chain.png", "link.png", "pictures/real.png", true},
                      LinkCase{"leadsNowhere", "link.png", "", "pictures/real.png", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- another owner's file ----------------------------------------------------------------

TEST(SaveOverAnotherOwnersFile, KeepsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
    vtest::TempDir tmp;
    const fs::path target = tmp / "theirs.png";
    vtest::writeFileBytes(target, kOldBytes);
    ASSERT_EQ(::chown(target.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const auto bytes = newBytes();
    save(target, bytes);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(vtest::readFileBytes(target), bytes);
}

}  // namespace
