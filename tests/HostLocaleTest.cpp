// A host that sets the user's locale (every Qt program does at start, so the KDE plug-ins
// run with it) reads every grid as the C locale does.
#include <gtest/gtest.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <cfenv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/GridAnswer.h"

namespace {

// Makes the locale `name` (say de_DE.UTF-8) from the system's locale sources in a folder
// of the test's own, and makes it the whole process's locale while the object lives.
class HostLocale {
public:
    explicit HostLocale(const std::string &name) {
        const std::size_t dot = name.find('.');
        const ToolRun run = runTool(
            "/usr/bin/localedef", {"-i", name.substr(0, dot), "-f", name.substr(dot + 1), folder_.path() + "/" + name});
        if (!std::filesystem::exists(folder_.path() + "/" + name)) {
            throw std::runtime_error("localedef could not make " + name + ": " + run.errors);
        }
        setenv("LOCPATH", folder_.path().c_str(), 1);
        set_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
    }
    ~HostLocale() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    HostLocale(const HostLocale &) = delete;
    HostLocale &operator=(const HostLocale &) = delete;

    bool set() const { return set_; }

private:
    TempDir folder_;
    bool set_ = false;
};

// German writes a decimal comma; Turkish writes one too, and its capital I is the
// dotless one, so that tolower('I') is not 'i' there (band raster headers say NBITS and
// LAYOUT BIL; float grid headers BYTEORDER MSBFIRST).
class HostLocaleTest : public ::testing::TestWithParam<const char *> {};

TEST_P(HostLocaleTest, EveryGridReadsAsInTheCLocale) {
    TempDir dir;
    std::vector<std::string> paths = examplePaths();
    for (const std::string &fixture : fixturePaths()) paths.push_back(fixture);
    // A float grid as ArcGIS writes it: upper-case keywords, most significant byte first.
    std::string cells;
    for (std::uint32_t bits : {0x3fc00000u, 0x40200000u, 0xc61c3c00u, 0x40a00000u}) {
        for (int shift = 24; shift >= 0; shift -= 8) cells.push_back(static_cast<char>(bits >> shift));
    }
    dir.write("upper.hdr", "NCOLS 2\r\nNROWS 2\r\nCELLSIZE 0.5\r\nNODATA_VALUE -9999\r\nBYTEORDER MSBFIRST\r\n");
    paths.push_back(dir.write("upper.flt", cells));

    const std::vector<GridAnswer> inTheCLocale = answersFor(paths);
    const HostLocale locale(GetParam());
    ASSERT_TRUE(locale.set()) << GetParam();
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the host's own conversions now expect a comma";
    const std::vector<GridAnswer> inTheHostsLocale = answersFor(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(inTheHostsLocale[i], inTheCLocale[i]) << paths[i];
        EXPECT_TRUE(inTheCLocale[i].size.reported || inTheCLocale[i].image.width > 0) << paths[i];
    }
}

// A host that rounds otherwise, or flushes tiny values to zero (a numerical library may set
// either for its thread), draws and sizes every grid as the C library's default does, and
// keeps its own setting.
TEST(HostFloatingPointTest, EveryGridDrawsAsWithTheDefaultEnvironment) {
    std::vector<std::string> paths = examplePaths();
    for (const std::string &fixture : fixturePaths()) paths.push_back(fixture);
    const std::vector<GridAnswer> byDefault = answersFor(paths);
    for (const int rounding : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        std::fenv_t host;
        std::fegetenv(&host);
        std::fesetround(rounding);
#if defined(__SSE__)
        _mm_setcsr(_mm_getcsr() | 0x8040);  // flush to zero, denormals are zero
        const unsigned hostCsr = _mm_getcsr();
#endif
        const std::vector<GridAnswer> inTheHost = answersFor(paths);
        EXPECT_EQ(std::fegetround(), rounding);
#if defined(__SSE__)
        EXPECT_EQ(_mm_getcsr(), hostCsr);
#endif
        std::fesetenv(&host);
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(inTheHost[i], byDefault[i]) << rounding << " " << paths[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, HostLocaleTest, ::testing::Values("de_DE.UTF-8", "tr_TR.UTF-8"),
                         [](const auto &locale) { return std::string(locale.param).substr(0, 2); });

}  // namespace
