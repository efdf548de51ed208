// The confinement in force on the running decoders, tried as an attacker would: the probe
// builds of grid2png (whose reading child parses the grid) and of grids-decode (the
// decoder Dolphin's plug-in starts) run, once confined and before the first byte of the
// grid is read, what a reader taken over by a hostile file might, and the kernel answers.
// Every escape must be refused or end the run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/ReadPng.h"
#include "tests/TestSupport.h"

namespace {

// A band raster (data and header) in a folder of its own, with files around it that a
// decoder must not touch: one beside it, one in a subfolder, one in the parent folder; and
// an output folder that already holds another thumbnail.
struct Scene {
    TempDir root;
    std::string input = root.path() + "/in";
    std::string output = root.path() + "/out";
    std::string grid, header, beside, below, above, otherThumbnail;

    Scene() {
        std::filesystem::create_directories(input + "/sub");
        std::filesystem::create_directories(output);
        grid = root.write("in/ridge.bil", contentsOf(EXAMPLES_DIR "/ridge.bil"));
        header = root.write("in/ridge.hdr", contentsOf(EXAMPLES_DIR "/ridge.hdr"));
        beside = root.write("in/id_rsa", "beside the grid\n");
        below = root.write("in/sub/secret.txt", "below the grid's folder\n");
        above = root.write("secret.txt", "above the grid's folder\n");
        otherThumbnail = root.write("out/other.png", "another thumbnail\n");
    }
};

// The two ways into a confined decode.
struct Decoder {
    const char *name;
    std::vector<std::string> (*arguments)(const Scene &);
};
const Decoder kDecoders[] = {
    {GRID2PNG_PROBE,
     [](const Scene &scene) {
         return std::vector<std::string>{scene.grid, scene.output + "/a.png"};
     }},
    {GRIDS_DECODE_PROBE,
     [](const Scene &scene) {
         return std::vector<std::string>{"--size", "64", scene.grid};
     }},
};

ToolRun probe(const Decoder &decoder, const Scene &scene, const std::string &action) {
    std::vector<std::string> arguments = {"GRIDS_CONFINEMENT_PROBE=" + action, decoder.name};
    for (const std::string &argument : decoder.arguments(scene)) arguments.push_back(argument);
    return runTool("/usr/bin/env", arguments);
}

// Whether this system offers Landlock: grid2png says so when asked to be verbose.
bool landlockOffered() {
    const TempDir dir;
    const std::string grid = dir.write("a.asc", contentsOf(EXAMPLES_DIR "/hills.asc"));
    const ToolRun run = runTool(GRID2PNG, {"--verbose", grid, dir.path() + "/a.png"});
    return run.errors.find("Landlock") == std::string::npos;
}

bool refused(const ToolRun &run, const std::string &action) {
    return run.exitCode == 3 && run.errors.starts_with(action + ": ") && !run.errors.ends_with(": allowed\n");
}

bool endedTheRun(const ToolRun &run) {
    return run.exitCode == 1 && run.errors.find(": stopped: the reading made a system call that ") != std::string::npos;
}

TEST(ConfinementTest, EveryEscapeIsRefusedOrEndsTheRun) {
    const bool landlock = landlockOffered();
    for (const Decoder &decoder : kDecoders) {
        const Scene scene;
        std::vector<std::string> escapes = {
            "write:" + scene.grid,
            "write:" + scene.beside,
            "write:" + scene.otherThumbnail,
            "write:" + scene.output + "/planted.png",
            "truncate:" + scene.grid,
            "truncate:" + scene.beside,
            "truncate:" + scene.otherThumbnail,
            "remove:" + scene.grid,
            "remove:" + scene.beside,
            "remove:" + scene.otherThumbnail,
            "socket:inet-tcp",
            "socket:inet-udp",
            "socket:unix",
            "socket:netlink",
            "socketpair",
            "io_uring",
            "memfd",
            "exec",
            "execveat",
            "fork",
            "clone",
            "ptrace",
            "process_vm_writev",
            "kill:parent",
            "kill:init",
            "proc-mem",
            "tiocsti",
            "personality",
            "keyctl",
            "bpf",
            "userfaultfd",
            "perf_event_open",
            "mount",
            "unshare",
            "setuid",
        };
        // Reading is refused by Landlock alone: where the kernel lacks it, reads go through.
        if (landlock) {
            for (const std::string &path : {scene.beside, scene.below, scene.above, std::string("/etc/passwd")}) {
                escapes.push_back("read:" + path);
            }
        }
        for (const std::string &action : escapes) {
            const ToolRun run = probe(decoder, scene, action);
            EXPECT_TRUE(refused(run, action) || endedTheRun(run))
                << decoder.name << " " << action << ": exit " << run.exitCode << ": " << run.errors;
            EXPECT_EQ(run.output, "") << decoder.name << " " << action;
        }
        EXPECT_EQ(contentsOf(scene.grid), contentsOf(EXAMPLES_DIR "/ridge.bil"));
        EXPECT_EQ(contentsOf(scene.beside), "beside the grid\n");
        EXPECT_EQ(contentsOf(scene.otherThumbnail), "another thumbnail\n");
        EXPECT_FALSE(std::filesystem::exists(scene.output + "/planted.png"));
    }
}

TEST(ConfinementTest, ForbiddenCallsAreNamedInTheOneLine) {
    const Scene scene;
    const struct {
        const char *action;
        const char *call;
    } cases[] = {
        {"socket:inet-udp", "socket"}, {"io_uring", "io_uring_setup"}, {"exec", "execve"},        {"fork", "clone"},
        {"kill:parent", "kill"},       {"tiocsti", "ioctl"},           {"memfd", "memfd_create"},
    };
    for (const auto &c : cases) {
        const ToolRun run = probe(kDecoders[0], scene, c.action);
        EXPECT_EQ(run.exitCode, 1) << c.action;
        EXPECT_EQ(run.errors, "grid2png: " + scene.grid +
                                  ": stopped: the reading made a system call that grid2png never makes (" + c.call +
                                  ")\n");
    }
    const ToolRun helper = probe(kDecoders[1], scene, "socket:unix");
    EXPECT_EQ(helper.errors, "grids-decode: " + scene.grid +
                                 ": stopped: the reading made a system call that grids-decode never makes (socket)\n");
}

TEST(ConfinementTest, TheDecoderReadsTheGridAndItsHeaderOnly) {
    if (!landlockOffered()) GTEST_SKIP() << "this kernel offers no Landlock: the decoder runs with files unconfined";
    for (const Decoder &decoder : kDecoders) {
        const Scene scene;
        for (const std::string &path : {scene.grid, scene.header}) {
            const ToolRun run = probe(decoder, scene, "read:" + path);
            EXPECT_EQ(run.exitCode, 0) << decoder.name << " " << path << ": " << run.errors;
        }
    }
    // Unconfined, for debugging, the reads go through.
    const Scene scene;
    const ToolRun unconfined = runTool("/usr/bin/env", {"GRIDS_CONFINEMENT_PROBE=read:/etc/passwd", GRID2PNG_PROBE,
                                                        "--unconfined", scene.grid, scene.output + "/a.png"});
    EXPECT_EQ(unconfined.exitCode, 0) << unconfined.errors;
}

TEST(ConfinementTest, MemoryAndProcessorTimeAreBounded) {
    const Scene scene;
    for (const Decoder &decoder : kDecoders) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer's runtime reserves terabytes of address space: no limit there.
        EXPECT_EQ(probe(decoder, scene, "memory:100").exitCode, 0) << decoder.name;
        const ToolRun greedy = probe(decoder, scene, "memory:4096");
        EXPECT_EQ(greedy.exitCode, 3) << decoder.name;
        EXPECT_EQ(greedy.errors, "memory:4096: Cannot allocate memory\n") << decoder.name;
#endif
        const ToolRun spinning = probe(decoder, scene, "spin:1");
        EXPECT_EQ(spinning.exitCode, 1) << decoder.name;
        EXPECT_TRUE(spinning.errors.ends_with(
            ": stopped: the reading took longer than its processor time allows (RLIMIT_CPU)\n"))
            << decoder.name << ": " << spinning.errors;
    }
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

// Links are followed before the decoder confines itself: to the grid, and to a header in
// another folder.
TEST(ConfinementTest, GridsAndHeadersReachedThroughLinksAreRead) {
    const TempDir dir;
    const std::string link = dir.path() + "/linked.asc";
    ASSERT_EQ(symlink(EXAMPLES_DIR "/hills.asc", link.c_str()), 0);
    const ToolRun run = runTool(GRID2PNG, {link, dir.path() + "/linked.png"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;

    std::filesystem::create_directories(dir.path() + "/a");
    const std::string common = dir.write("common.hdr", contentsOf(EXAMPLES_DIR "/ridge.hdr"));
    const std::string grid = dir.write("a/s.bil", contentsOf(EXAMPLES_DIR "/ridge.bil"));
    ASSERT_EQ(symlink(common.c_str(), (dir.path() + "/a/s.hdr").c_str()), 0);
    const ToolRun linkedHeader = runTool(GRID2PNG, {grid, dir.path() + "/s.png"});
    EXPECT_EQ(linkedHeader.exitCode, 0) << linkedHeader.errors;
    EXPECT_EQ(readPng(dir.path() + "/s.png").width, 200);
}

}  // namespace
