// grid2png's confinement in force on the running tool: grid2png-probe, the test build of
// grid2png, tries from inside the confined process what a faulty reader might (a file
// outside the input's folder, a write elsewhere, a socket, a program, a process, another
// identity, memory and processor time without end), and the kernel answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/ReadPng.h"
#include "tests/TestSupport.h"

namespace {

// Runs grid2png-probe on a band raster (data and header) in a folder of its own, writing
// into another folder, with `action` tried once it is confined.
struct Probe {
    TempDir input;
    TempDir output;
    std::string grid = input.write("ridge.bil", contentsOf(EXAMPLES_DIR "/ridge.bil"));
    std::string header = input.write("ridge.hdr", contentsOf(EXAMPLES_DIR "/ridge.hdr"));

    ToolRun run(const std::string &action, std::vector<std::string> options = {}) const {
        std::vector<std::string> arguments = {"/usr/bin/env", "GRIDS_CONFINEMENT_PROBE=" + action, GRID2PNG_PROBE};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(grid);
        arguments.push_back(output.path() + "/ridge.png");
        return runTool(arguments[0], std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
};

// Whether this system offers Landlock: grid2png says so when asked to be verbose.
bool landlockOffered() {
    const TempDir dir;
    const std::string grid = dir.write("a.asc", contentsOf(EXAMPLES_DIR "/hills.asc"));
    const ToolRun run = runTool(GRID2PNG, {"--verbose", grid, dir.path() + "/a.png"});
    return run.errors.find("Landlock") == std::string::npos;
}

TEST(ConfinementTest, FilesOnlyInTheInputsFolderAndWritesOnlyInTheOutputs) {
    if (!landlockOffered()) GTEST_SKIP() << "this kernel offers no Landlock: grid2png runs with files unconfined";
    const Probe probe;
    const struct {
        std::string action;
        int exitCode;  // 0: allowed, 3: refused
    } cases[] = {
        {"read:" + probe.header, 0},                            // a companion beside the input
        {"read:/etc/passwd", 3},                                // anything else
        {"read:" + std::string(EXAMPLES_DIR "/hills.asc"), 3},  // another grid
        {"write:" + probe.output.path() + "/other.png", 0},     // a file beside the output
        {"write:" + probe.input.path() + "/planted", 3},        // beside the input
        {"write:/tmp/grids-confinement-planted", 3},
        {"remove:" + probe.header, 3},
    };
    for (const auto &c : cases) {
        const ToolRun run = probe.run(c.action);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.action << ": " << run.output << run.errors;
        if (c.exitCode == 3) {
            EXPECT_EQ(run.output, c.action + ": Permission denied\n");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(probe.input.path() + "/planted"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/grids-confinement-planted"));
    // Unconfined, for debugging, the same reads and writes go through.
    EXPECT_EQ(probe.run("read:/etc/passwd", {"--unconfined"}).exitCode, 0);
}

TEST(ConfinementTest, ForbiddenSystemCallsEndTheRunWithOneLine) {
    const Probe probe;
    const struct {
        const char *action;
        const char *call;
    } cases[] = {
        {"socket", "socket"}, {"exec", "execve"}, {"fork", "clone"}, {"setuid", "setuid"}, {"ptrace", "ptrace"},
    };
    for (const auto &c : cases) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer's runtime clones and traces the process at exit.
        if (std::string(c.action) == "fork" || std::string(c.action) == "ptrace") continue;
#endif
        const ToolRun run = probe.run(c.action);
        EXPECT_EQ(run.exitCode, 1) << c.action;
        EXPECT_EQ(run.output, "") << c.action << ": the call returned";
        EXPECT_EQ(run.errors, "grid2png: " + probe.grid +
                                  ": stopped: the reading made a system call that grid2png never makes (" + c.call +
                                  ")\n");
    }
}

TEST(ConfinementTest, MemoryAndProcessorTimeAreBounded) {
    const Probe probe;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime reserves terabytes of address space: no limit there.
    EXPECT_EQ(probe.run("memory:100").exitCode, 0);
    const ToolRun greedy = probe.run("memory:4096");
    EXPECT_EQ(greedy.exitCode, 3);
    EXPECT_EQ(greedy.output, "memory:4096: Cannot allocate memory\n");
#endif
    const ToolRun spinning = probe.run("spin:1");
    EXPECT_EQ(spinning.exitCode, 1);
    EXPECT_EQ(spinning.errors, "grid2png: " + probe.grid +
                                   ": stopped: the reading took longer than its processor time allows (RLIMIT_CPU)\n");
}

// Confined, every example and fixture draws as it does unconfined: band rasters and float
// grids with their headers (ENVI's named after the whole data name too), through a file://
// URI, into another folder, and into the empty file a thumbnail daemon makes and reads back.
TEST(ConfinementTest, EveryExampleAndFixtureDrawsAsUnconfined) {
    const TempDir output;
    std::vector<std::string> paths = examplePaths();
    for (const std::string &fixture : fixturePaths()) paths.push_back(fixture);
    for (const std::string &path : paths) {
        const std::string confined = output.path() + "/confined.png";
        const std::string unconfined = output.path() + "/unconfined.png";
        const ToolRun run = runTool(GRID2PNG, {"--verbose", "file://" + path, confined});
        ASSERT_EQ(run.exitCode, 0) << path << ": " << run.errors;
        ASSERT_EQ(runTool(GRID2PNG, {"--unconfined", path, unconfined}).exitCode, 0) << path;
        EXPECT_EQ(readPng(confined), readPng(unconfined)) << path;
    }
    const std::string daemons = output.write("thumbnail.png", "");
    const ToolRun inPlace = runTool(GRID2PNG, {"--size", "128", EXAMPLES_DIR "/ridge.bil", daemons});
    EXPECT_EQ(inPlace.exitCode, 0) << inPlace.errors;
    EXPECT_EQ(readPng(daemons).width, 128);
}

TEST(ConfinementTest, AGridReachedThroughALinkIsRead) {
    const TempDir dir;
    const std::string link = dir.path() + "/linked.asc";
    ASSERT_EQ(symlink(EXAMPLES_DIR "/hills.asc", link.c_str()), 0);
    const ToolRun run = runTool(GRID2PNG, {link, dir.path() + "/linked.png"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
}

}  // namespace
