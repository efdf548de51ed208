// grid2png as a user runs it: exit codes, messages, and the PNG it leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "tests/ReadPng.h"
#include "tests/TestSupport.h"

namespace {

ToolRun grid2png(const std::vector<std::string> &arguments) { return runTool(GRID2PNG, arguments); }

std::vector<std::string> filesIn(const TempDir &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string gridText(int columns, int rows) {
    std::string text = "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(rows) +
                       "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < columns; ++k) text += std::to_string((r + k) % 7) + " ";
        text += "\n";
    }
    return text;
}

TEST(Grid2pngTest, WritesTheDecodedImage) {
    TempDir dir;
    const std::string input = dir.write("small.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                                     "NODATA_value -9999\n0 1\n2 -9999\n");
    const ToolRun run = grid2png({input, dir.path() + "/small.png"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(readPng(dir.path() + "/small.png"), (Pixels{2, 2, {0, toneCurved(127), 255, 255}}));
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"small.asc", "small.png"})) << "no temporary left";
}

TEST(Grid2pngTest, ReadsFileURIs) {
    TempDir dir;
    dir.write("a grid.asc", gridText(5, 4));
    const ToolRun run = grid2png({"file://" + dir.path() + "/a%20grid.asc", dir.path() + "/out.png"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const Pixels image = readPng(dir.path() + "/out.png");
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 4);
}

TEST(Grid2pngTest, SizeScalesDownOnlyAndKeepsTheAspectRatio) {
    TempDir dir;
    const std::string input = dir.write("wide.asc", gridText(40, 10));
    struct Case {
        const char *size;
        std::int32_t width, height;
    } cases[] = {{"16", 16, 4}, {"40", 40, 10}, {"1000", 40, 10}, {"1", 1, 1}};
    for (const Case &c : cases) {
        const ToolRun run = grid2png({"--size", c.size, input, dir.path() + "/thumb.png"});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        const Pixels image = readPng(dir.path() + "/thumb.png");
        EXPECT_EQ(image.width, c.width) << "--size " << c.size;
        EXPECT_EQ(image.height, c.height) << "--size " << c.size;
    }
}

TEST(Grid2pngTest, FailuresExitOneAndLeaveTheOutputAlone) {
    TempDir dir;
    const std::string output = dir.write("keep.png", "previous contents");
    const std::string notAGrid = dir.write("notes.txt", "not a grid\n");
    for (const std::string &input : {notAGrid, dir.path() + "/missing.asc", std::string("file://host/x.asc")}) {
        const ToolRun run = grid2png({input, output});
        EXPECT_EQ(run.exitCode, 1) << input;
        EXPECT_NE(run.errors.find("grid2png: "), std::string::npos) << input;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << "one line: " << run.errors;
    }
    std::ifstream kept(output);
    std::string contents;
    std::getline(kept, contents);
    EXPECT_EQ(contents, "previous contents");
    // An output folder that does not exist.
    const std::string grid = dir.write("g.asc", gridText(2, 2));
    EXPECT_EQ(grid2png({grid, dir.path() + "/no/such/folder/out.png"}).exitCode, 1);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"g.asc", "keep.png", "notes.txt"}));
}

// A thumbnail daemon creates the output file, hands its name over, and reads the image
// back through the descriptor it keeps: the image must land in that very file.
TEST(Grid2pngTest, AnEmptyOutputFileIsFilledInPlace) {
    TempDir dir;
    const std::string output = dir.write("thumb.png", "");
    const int held = open(output.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    const ToolRun run = grid2png({"--size", "8", dir.write("g.asc", gridText(20, 10)), output});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    char signature[8] = {};
    EXPECT_EQ(pread(held, signature, sizeof signature, 0), 8) << "the held file has the image";
    EXPECT_EQ(std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8), 0);
    close(held);
    EXPECT_EQ(readPng(output), (Pixels{8, 4, readPng(output).bytes}));

    // A grid that cannot be read leaves such a file empty: no partial image.
    const std::string empty = dir.write("failed.png", "");
    EXPECT_EQ(grid2png({dir.write("bad.asc", "ncols 4\nnrows 4\n1 2 x"), empty}).exitCode, 1);
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"bad.asc", "failed.png", "g.asc", "thumb.png"}));
}

// A disk that fills up (a file-size limit of 1 KiB) or a destination that cannot be
// written leaves nothing behind and keeps what was there.
TEST(Grid2pngTest, NothingIsLostWhenTheOutputCannotBeWritten) {
    TempDir dir;
    const std::string grid = EXAMPLES_DIR "/N46E008.hgt";  // its PNG is far above 1 KiB
    const std::string kept = dir.write("kept.png", "previous contents");
    const std::string empty = dir.write("empty.png", "");
    for (const std::string &output : {kept, empty}) {
        const ToolRun run = runTool("/bin/sh", {"-c", "ulimit -f 1; exec " GRID2PNG " \"$0\" \"$1\"", grid, output});
        EXPECT_EQ(run.exitCode, 1) << output << ": " << run.errors;
        EXPECT_NE(run.errors.find("File too large"), std::string::npos) << run.errors;
    }
    std::ifstream previous(kept);
    std::string contents;
    std::getline(previous, contents);
    EXPECT_EQ(contents, "previous contents");
    EXPECT_EQ(std::filesystem::file_size(empty), 0u) << "emptied again, no partial image";
    // A folder where the image should go.
    std::filesystem::create_directory(dir.path() + "/folder.png");
    EXPECT_EQ(grid2png({grid, dir.path() + "/folder.png"}).exitCode, 1);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"empty.png", "folder.png", "kept.png"})) << "no temporary left";
    // A folder that cannot be written (root writes anyway, so only another user sees this).
    if (geteuid() != 0) {
        std::filesystem::create_directory(dir.path() + "/locked");
        std::filesystem::permissions(dir.path() + "/locked",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(grid2png({grid, dir.path() + "/locked/out.png"}).exitCode, 1);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/locked"));
    }
}

// A grid cut to half its length and grown back, over and over, while the tools read it:
// whichever moment a run meets, it draws the grid whole or fails with one line, and never
// leaves a partial image.
TEST(Grid2pngTest, AFileThatShrinksWhileItIsReadFailsCleanly) {
    TempDir dir;
    const int side = 3000;
    dir.write("g.hdr", "ncols 3000\nnrows 3000\ncellsize 1\nbyteorder LSBFIRST\n");
    std::string cells(static_cast<std::size_t>(side) * side * 4, '\0');
    for (std::size_t i = 0; i < cells.size(); i += 4) cells[i + 2] = static_cast<char>(i % 97);
    const std::string grid = dir.write("g.flt", cells);
    std::atomic<bool> done{false};
    std::thread cutter([&] {
        for (bool cut = true; !done; cut = !cut) {
            std::filesystem::resize_file(grid, cut ? cells.size() / 2 : cells.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    for (int i = 0; i < 8; ++i) {
        const std::string output = dir.path() + "/out" + std::to_string(i) + ".png";
        const ToolRun run = grid2png({grid, output});
        if (run.exitCode == 0) {
            EXPECT_EQ(readPng(output).width, 1500);
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.errors.rfind("grid2png: ", 0), 0u) << run.errors;
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
            EXPECT_FALSE(std::filesystem::exists(output));
        }
        // Its size is reported while the file holds its floats, not while it is cut.
        const ToolRun info = runTool(GRIDINFO, {grid});
        EXPECT_TRUE(info.exitCode == 0 || info.exitCode == 1) << info.exitCode << ": " << info.errors;
    }
    done = true;
    cutter.join();
    EXPECT_EQ(
        std::count_if(std::filesystem::directory_iterator(dir.path()), {},
                      [](const auto &entry) { return entry.path().filename().string().starts_with(".grid2png"); }),
        0)
        << "no temporary file left";
}

TEST(Grid2pngTest, VersionIsThePackages) {
    const ToolRun run = grid2png({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "grid2png " GRIDS_VERSION "\n");
}

// A usage error is one line that names the fault and points to the help.
TEST(Grid2pngTest, UsageErrorsExitTwoWithOneLineThatNamesTheFault) {
    TempDir dir;
    const std::string grid = dir.write("g.asc", gridText(2, 2));
    const struct {
        std::vector<std::string> arguments;
        std::string fault;
    } usages[] = {
        {{}, "expected an input and an output file"},
        {{grid}, "expected an input and an output file"},
        {{grid, "a.png", "b.png"}, "expected an input and an output file"},
        {{"--size", "0", grid, "a.png"}, "--size takes a whole number of at least 1, not '0'"},
        {{"--size", "x", grid, "a.png"}, "--size takes a whole number of at least 1, not 'x'"},
        {{"--size", "-3", grid, "a.png"}, "--size takes a whole number of at least 1, not '-3'"},
        {{"--bogus", grid, "a.png"}, "unknown option --bogus"},
        {{"-x", grid, "a.png"}, "unknown option -x"},
        {{grid, "a.png", "--size"}, "option --size needs a value"},
        {{"--content-type", "text/plain", grid, "a.png"}, "--content-type: unknown type 'text/plain'"},
    };
    for (const auto &usage : usages) {
        const ToolRun run = grid2png(usage.arguments);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(usage.arguments);
        EXPECT_EQ(run.errors, "grid2png: " + usage.fault + "; see grid2png --help\n");
    }
    for (const char *help : {"-h", "--help"}) {
        const ToolRun run = grid2png({help});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.output.starts_with("usage: grid2png")) << run.output;
    }
    // Both spellings of each content type are taken.
    for (const char *type : {"net.sourceforge.netpbm.pgm", "image/x-portable-graymap", "public.data",
                             "application/octet-stream", "text/x-esri-ascii-grid"}) {
        EXPECT_EQ(grid2png({"--content-type", type, grid, dir.path() + "/t.png"}).exitCode, 0) << type;
    }
}

// An output is written where it leads: through a symbolic link to the file it names (the
// link stays), down a pipe, to standard output for -; a folder is refused before anything
// is read, with what is wrong with it.
TEST(Grid2pngTest, OutputsThroughLinksPipesAndStandardOutput) {
    TempDir dir;
    const std::string grid = dir.write("g.asc", gridText(3, 2));
    std::filesystem::create_directories(dir.path() + "/a");
    std::filesystem::create_directories(dir.path() + "/b");
    const std::string link = dir.path() + "/a/link.png";
    std::filesystem::create_symlink("../b/real.png", link);
    ASSERT_EQ(grid2png({grid, link}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays";
    EXPECT_EQ(readPng(dir.path() + "/b/real.png").width, 3);
    // Written again through the link, onto the file it leads to.
    ASSERT_EQ(grid2png({"--size", "1", grid, link}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readPng(dir.path() + "/b/real.png").width, 1);

    const ToolRun standardOutput = runTool("/bin/sh", {"-c", std::string(GRID2PNG) + " " + grid + " - | od -c"});
    EXPECT_EQ(standardOutput.exitCode, 0);
    EXPECT_NE(standardOutput.output.find("P   N   G"), std::string::npos) << standardOutput.output;
    const ToolRun devStdout =
        runTool("/bin/sh", {"-c", std::string(GRID2PNG) + " " + grid + " /dev/stdout | od -c | head -1"});
    EXPECT_NE(devStdout.output.find("P   N   G"), std::string::npos) << devStdout.output;
    EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout")) << "never replaced";

    const struct {
        std::string output;
        std::string why;
    } refused[] = {
        {dir.path() + "/a", "is a folder, not a file"},
        {dir.path() + "/a/", "is a folder, not a file"},
        {dir.path() + "/none/x.png", "there is no folder " + dir.path() + "/none"},
    };
    for (const auto &c : refused) {
        const ToolRun run = grid2png({grid, c.output});
        EXPECT_EQ(run.exitCode, 1) << c.output;
        EXPECT_EQ(run.errors, "grid2png: cannot write " + c.output + ": " + c.why + "\n");
    }
}

TEST(Grid2pngTest, DrawsTheExamples) {
    TempDir dir;
    for (const auto &entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() == ".hdr") continue;
        const ToolRun run = grid2png({entry.path().string(), dir.path() + "/example.png"});
        EXPECT_EQ(run.exitCode, 0) << entry.path() << ": " << run.errors;
        EXPECT_GT(readPng(dir.path() + "/example.png").width, 0) << entry.path();
    }
}

TEST(Grid2pngTest, DrawsTheExamplesAtPathsUpToTheSystemsLimit) {
    TempDir dir;
    const std::vector<std::string> shortPaths = examplePaths();
    const std::vector<std::string> longPaths = examplePaths(examplesAtThePathLimit(dir.path()));
    for (std::size_t i = 0; i < longPaths.size(); ++i) {
        ASSERT_EQ(grid2png({shortPaths[i], dir.path() + "/short.png"}).exitCode, 0) << shortPaths[i];
        const ToolRun run = grid2png({longPaths[i], dir.path() + "/long.png"});
        EXPECT_EQ(run.exitCode, 0) << shortPaths[i] << ": " << run.errors.substr(0, 200);
        EXPECT_EQ(readPng(dir.path() + "/long.png"), readPng(dir.path() + "/short.png")) << shortPaths[i];
    }
}

TEST(Grid2pngTest, AReplacedOutputKeepsItsMode) {
    TempDir dir;
    const std::string input = dir.write("small.asc", gridText(3, 2));
    for (const mode_t mode : {0600, 0640, 0444, 0755}) {
        const std::string output = dir.write("out.png", "an older image");
        ASSERT_EQ(chmod(output.c_str(), mode), 0);
        const ToolRun run = grid2png({input, output});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        struct stat status;
        ASSERT_EQ(stat(output.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(readPng(output).width, 3);
        ASSERT_EQ(unlink(output.c_str()), 0);
    }
}

// The same pixels give the same bytes in every process: the PNG of a small image once
// depended on where the system placed the compressor's buffers and state, and about one
// process in 250, then one in a thousand, wrote other (valid) bytes. Hundreds of processes,
// each placed anew, write one file, confined (whose writer has little address space to
// place its buffers in) and not.
TEST(Grid2pngTest, EveryProcessWritesTheSameBytes) {
    for (const char *grid : {FIXTURES_DIR "/gdal-mask.asc", EXAMPLES_DIR "/transect.asc"}) {
        const ToolRun first = grid2png({"--unconfined", grid, "-"});
        ASSERT_EQ(first.exitCode, 0) << first.errors;
        for (int run = 0; run < 600; ++run) {
            const ToolRun again = run % 2 == 0 ? grid2png({"--unconfined", grid, "-"}) : grid2png({grid, "-"});
            ASSERT_EQ(again.output, first.output) << grid << ", process " << run;
        }
    }
}
}  // namespace

namespace {

// The help, the manual page and the README name the same options, and the help and the
// manual page the same exit statuses.
TEST(ToolDocumentationTest, HelpManualPageAndReadmeAgree) {
    const std::string readme = contentsOf(EXAMPLES_DIR "/../README.md");
    for (const std::string tool : {"grid2png", "gridinfo"}) {
        const ToolRun help = runTool(tool == "grid2png" ? GRID2PNG : GRIDINFO, {"--help"});
        ASSERT_EQ(help.exitCode, 0) << tool;
        std::string manual = contentsOf(EXAMPLES_DIR "/../desktop/" + tool + ".1");
        std::erase(manual, '\\');  // groff's escapes: \-\-size is --size
        const std::regex option("(^|[ ,\\[])(--?[a-z][a-z-]*)");
        std::set<std::string> options;
        for (std::sregex_iterator it(help.output.begin(), help.output.end(), option), end; it != end; ++it) {
            options.insert((*it)[2]);
        }
        ASSERT_FALSE(options.empty()) << tool;
        for (const std::string &name : options) {
            EXPECT_NE(manual.find(name), std::string::npos) << tool << " " << name << " is not in its manual page";
            if (name != "-h" && name != "--help" && name != "--version") {
                EXPECT_NE(readme.find(name), std::string::npos) << tool << " " << name << " is not in the README";
            }
        }
        const std::string helpStatus = help.output.substr(help.output.find("Exit status"));
        const std::string manualStatus = manual.substr(manual.find(".SH EXIT STATUS"));
        for (const char *status : {"0 ", "1 ", "2 "}) {
            EXPECT_NE(helpStatus.find(status), std::string::npos) << tool << " help, status " << status;
            EXPECT_NE(manualStatus.find(status), std::string::npos) << tool << " manual page, status " << status;
        }
    }
}

}  // namespace
