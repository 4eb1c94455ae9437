// Inputs that once crashed a reader or blew its resources (kept in tests/data/crashers,
// most of them found by the fuzzers of fuzz/): each is loaded as the program loads a file,
// with little memory to spare, and must be refused with an Error whose message is the
// French text the user sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "document/ImageDocument.h"
#include "graphics/Errors.h"

namespace fs = std::filesystem;
using namespace vornelle;

namespace {

const fs::path kCrashers = fs::path(VORNELLE_SOURCE_DIR) / "tests/data/crashers";

std::vector<std::string> crasherNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kCrashers, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind("README", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The readers' refusals all name the picture, the file, the memory or the fault in French.
bool looksFrench(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* word :
         {"image", "fichier", "mémoire", "erreur", "incorrect", "tronqué", "endommagé", "format"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

class CrasherTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CrasherTest, RefusedWithFrenchMessage) {
    ImageDocument document(ViewMode::Hidden);
    // These files are a few hundred bytes: refusing one takes little memory, and a reader
    // that allocates what a tiny file announces fails here instead of paging.
    vtest::AddressSpaceLimit limit(size_t(1) << 30);
    try {
        document.LoadPicture((kCrashers / GetParam()).string());
        FAIL() << "loaded";
    } catch (const Error& e) {
        EXPECT_TRUE(looksFrench(e.what())) << e.what();
    }
}

std::string caseName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, CrasherTest, ::testing::ValuesIn(crasherNames()), caseName);
// An empty folder runs no case.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CrasherTest);

}  // namespace
