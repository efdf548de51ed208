// The confinement in force on the running decoders, tried as an attacker would: the probe
// builds of grid2png (whose reading child parses the grid) and of grids-decode (the
// decoder that Dolphin's plug-in and Python start, here through the same launcher) run,
// once confined and before the first byte of the grid is read, what a reader taken over by
// a hostile file might, and the kernel answers. Every escape must be refused or end the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "confined/Launcher.h"
#include "tests/ReadPng.h"
#include "tests/TestSupport.h"

namespace {

using namespace std::chrono_literals;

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

// How a probed decoder ended: its exit status (128 + a signal), and the one line its
// launcher made of it.
struct Probed {
    int status = -1;
    std::string line;
};

// The two ways into a confined decode: grid2png's child, and grids-decode as the desktops
// and Python start it.
struct Decoder {
    const char *name;
    Probed (*probe)(const Scene &, const std::string &action, std::chrono::milliseconds timeout);
};

Probed throughGrid2png(const Scene &scene, const std::string &action, std::chrono::milliseconds timeout) {
    const ToolRun run = runTool("/usr/bin/env", {"GRIDS_CONFINEMENT_PROBE=" + action, GRID2PNG_PROBE, "--timeout",
                                                 std::to_string(static_cast<double>(timeout.count()) / 1000),
                                                 scene.grid, scene.output + "/a.png"});
    EXPECT_EQ(run.output, "") << action;
    const std::string prefix = "grid2png: " + scene.grid + ": ";
    EXPECT_TRUE(run.errors.starts_with(prefix) && run.errors.ends_with("\n")) << action << ": " << run.errors;
    const std::size_t from = std::min(prefix.size(), run.errors.size());
    return {run.exitCode, run.errors.substr(from, run.errors.size() - from - (run.errors.empty() ? 0 : 1))};
}

Probed throughHelper(const Scene &scene, const std::string &action, std::chrono::milliseconds timeout) {
    setenv("GRIDS_CONFINEMENT_PROBE", action.c_str(), 1);
    const DecodeOutcome outcome = decodeWithHelper(GRIDS_DECODE_PROBE, DecodeJob{scene.grid, "", 64}, {timeout, {}});
    unsetenv("GRIDS_CONFINEMENT_PROBE");
    return {outcome.status, outcome.reason};
}

const Decoder kDecoders[] = {{"grid2png", throughGrid2png}, {"grids-decode", throughHelper}};

constexpr const char *kEnded = "stopped: the reading made a system call that a decode never makes";

bool refused(const Probed &probed, const std::string &action) {
    return probed.status == 3 && probed.line.starts_with(action + ": ") && !probed.line.ends_with(": allowed");
}

bool ended(const Probed &probed) { return probed.status == 128 + SIGSYS && probed.line == kEnded; }

TEST(ConfinementTest, EveryEscapeIsRefusedOrEndsTheRun) {
    for (const Decoder &decoder : kDecoders) {
        const Scene scene;
        std::vector<std::string> escapes = {
            "write:" + scene.grid,
            "write:" + scene.beside,
            "write:" + scene.otherThumbnail,
            "write:" + scene.output + "/planted.png",
            "truncate:" + scene.grid,
            "truncate:" + scene.otherThumbnail,
            "remove:" + scene.grid,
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
            // It opens nothing, not even the grid it reads: no rule of a file system that
            // a kernel may lack keeps a file out; and it learns nothing of any path.
            "read:" + scene.grid,
            "read:" + scene.header,
            "read:" + scene.beside,
            "read:" + scene.below,
            "read:" + scene.above,
            "read:/etc/passwd",
            "read:/proc/self/fd/2",
            "opath:" + scene.above,
            "stat:" + scene.above,
            "statx:/etc/passwd",
            "access:/etc/passwd",
            "getdents",
            // Standard input, output and error are never read, nor their flags changed.
            "read-fd:0",
            "read-fd:2",
            "setfl-fd:2",
            // A handler of its own for SIGSYS does not keep it running.
            "sigsys",
        };
#if !defined(__SANITIZE_ADDRESS__)
        // Advice the readers never give, and a link read (a sanitizer's runtime makes both
        // calls of its own).
        escapes.push_back("madvise:10");
        escapes.push_back("madvise:21");
        escapes.push_back("readlink:/proc/self/exe");
#endif
        for (const std::string &action : escapes) {
            const Probed probed = decoder.probe(scene, action, 10s);
            EXPECT_TRUE(refused(probed, action) || ended(probed))
                << decoder.name << " " << action << ": status " << probed.status << ": " << probed.line;
        }
        // Allowed: reading what it was handed, and the advice the allocator gives. The
        // machine's memory is not told.
        for (const char *action : {"read-fd:3", "madvise:4", "madvise:14", "memory:100"}) {
            const Probed probed = decoder.probe(scene, action, 10s);
            EXPECT_EQ(probed.status, 0) << decoder.name << " " << action << ": " << probed.line;
        }
        EXPECT_TRUE(refused(decoder.probe(scene, "sysinfo", 10s), "sysinfo")) << decoder.name;
        EXPECT_EQ(contentsOf(scene.grid), contentsOf(EXAMPLES_DIR "/ridge.bil"));
        EXPECT_EQ(contentsOf(scene.beside), "beside the grid\n");
        EXPECT_EQ(contentsOf(scene.otherThumbnail), "another thumbnail\n");
        EXPECT_FALSE(std::filesystem::exists(scene.output + "/planted.png"));
    }
}

// What the decoder writes on its standard error reaches the host as one line, bounded, with
// whatever would act on a terminal escaped.
TEST(ConfinementTest, TheDecodersStandardErrorIsOneEscapedLine) {
    for (const Decoder &decoder : kDecoders) {
        const Scene scene;
        const Probed probed = decoder.probe(scene, "escape", 10s);
        EXPECT_EQ(probed.line, "\\x1b]0;owned\\x07\\x1b[2J" + std::string(512 - 14, 'x')) << decoder.name;
    }
}

TEST(ConfinementTest, MemoryAndProcessorTimeAreBounded) {
    const Scene scene;
    for (const Decoder &decoder : kDecoders) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer's runtime reserves terabytes of address space: no limit there.
        const Probed greedy = decoder.probe(scene, "memory:4096", 10s);
        EXPECT_EQ(greedy.status, 3) << decoder.name;
        EXPECT_EQ(greedy.line, "memory:4096: Cannot allocate memory") << decoder.name;
#endif
        const Probed spinning = decoder.probe(scene, "spin:1", 20s);
        EXPECT_EQ(spinning.status, 1) << decoder.name;
        EXPECT_EQ(spinning.line, "stopped: the reading took longer than its processor time allows (RLIMIT_CPU)")
            << decoder.name;
    }
}

// A decoder that waits without using the processor is ended at its deadline, killed and
// reaped, whichever way it was started.
TEST(ConfinementTest, ADecoderThatHangsEndsAtItsDeadline) {
    const Scene scene;
    for (const Decoder &decoder : kDecoders) {
        const auto start = std::chrono::steady_clock::now();
        const Probed hung = decoder.probe(scene, "hang", 500ms);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << decoder.name;
        EXPECT_EQ(hung.line, "stopped: the reading took longer than its time limit of 0.5 s") << decoder.name;
    }
}

// The process the decoder runs as, while it hangs: started by `command` (grid2png, in a
// shell that runs it in the background and prints its process id).
pid_t childOf(pid_t parent) {
    for (int tries = 0; tries < 200; ++tries) {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        pid_t child = 0;
        if (children >> child) return child;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

std::string statusField(pid_t process, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    }
    return "";
}

// Gone, or a zombie waiting for whoever adopted it.
bool dead(pid_t process) {
    const std::string state = statusField(process, "State");
    return state.empty() || state.starts_with("Z");
}

// The decoder keeps no capability (not even run as root), gains none, runs under its
// filter, and dies with its launcher: grid2png killed with SIGKILL leaves no decoder behind.
TEST(ConfinementTest, TheDecoderHoldsNoPrivilegeAndDiesWithItsLauncher) {
    const Scene scene;
    const pid_t launcher = fork();
    if (launcher == 0) {
        setenv("GRIDS_CONFINEMENT_PROBE", "hang", 1);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        execl(GRID2PNG_PROBE, GRID2PNG_PROBE, "--timeout", "60", scene.grid.c_str(), (scene.output + "/a.png").c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    const pid_t decoder = childOf(launcher);
    ASSERT_GT(decoder, 0);
    // Its confinement is in place once it waits.
    for (int tries = 0; tries < 200 && statusField(decoder, "Seccomp") != "2"; ++tries)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(statusField(decoder, "Seccomp"), "2");
    EXPECT_EQ(statusField(decoder, "NoNewPrivs"), "1");
    for (const char *set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
        EXPECT_EQ(statusField(decoder, set), "0000000000000000") << set;
    }
    if (geteuid() == 0) {
        EXPECT_EQ(statusField(decoder, "CapBnd"), "0000000000000000");
    }
    // Its descriptors: an empty input, its two pipes, the grid and its header; nothing else.
    std::vector<std::string> held;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(decoder) + "/fd")) {
        held.push_back(entry.path().filename().string() + " " + std::filesystem::read_symlink(entry.path()).string());
    }
    std::sort(held.begin(), held.end());
    ASSERT_EQ(held.size(), 5u);
    EXPECT_EQ(held[0], "0 /dev/null");
    EXPECT_TRUE(held[1].starts_with("1 pipe:")) << held[1];
    EXPECT_TRUE(held[2].starts_with("2 pipe:")) << held[2];
    EXPECT_EQ(held[3], "3 " + scene.grid);
    EXPECT_EQ(held[4], "4 " + scene.header);

    ASSERT_EQ(kill(launcher, SIGKILL), 0);
    waitpid(launcher, nullptr, 0);
    bool gone = false;
    for (int tries = 0; tries < 200 && !(gone = dead(decoder)); ++tries) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone) << "the decoder outlived its launcher";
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

// The grid is the user's to name, and a link to it is followed; a header that is a link is
// read only while it stays in the grid's folder, so that no file from elsewhere (a user's
// key beside a downloaded grid) ever reaches a drawing.
TEST(ConfinementTest, ALinkedHeaderIsReadOnlyInTheGridsFolder) {
    const TempDir dir;
    const std::string link = dir.path() + "/linked.asc";
    ASSERT_EQ(symlink(EXAMPLES_DIR "/hills.asc", link.c_str()), 0);
    const ToolRun run = runTool(GRID2PNG, {link, dir.path() + "/linked.png"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;

    std::filesystem::create_directories(dir.path() + "/a/headers");
    const std::string header = contentsOf(EXAMPLES_DIR "/ridge.hdr");
    dir.write("a/headers/s.hdr", header);
    const std::string within = dir.write("a/s.bil", contentsOf(EXAMPLES_DIR "/ridge.bil"));
    ASSERT_EQ(symlink("headers/s.hdr", (dir.path() + "/a/s.hdr").c_str()), 0);
    const ToolRun linkedHeader = runTool(GRID2PNG, {within, dir.path() + "/s.png"});
    EXPECT_EQ(linkedHeader.exitCode, 0) << linkedHeader.errors;
    EXPECT_EQ(readPng(dir.path() + "/s.png").width, 200);

    const std::string key = dir.write("id_rsa.hdr", header);
    const std::string outside = dir.write("a/t.bil", contentsOf(EXAMPLES_DIR "/ridge.bil"));
    ASSERT_EQ(symlink(key.c_str(), (dir.path() + "/a/t.hdr").c_str()), 0);
    for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--unconfined"}}) {
        std::vector<std::string> arguments = options;
        arguments.push_back(outside);
        arguments.push_back(dir.path() + "/t.png");
        const ToolRun refused = runTool(GRID2PNG, arguments);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.errors, "grid2png: " + outside +
                                      ": band raster: the header t.hdr is a link that leads out of the grid's folder, "
                                      "which is not followed\n");
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/t.png"));
    }
}

// What the decoder reads is what its launcher checked, once: a header swapped between a
// file and a link to one outside the folder (or to a device) as fast as the system allows
// never brings the outside one in.
TEST(ConfinementTest, AHeaderSwappedWhileItIsOpenedNeverBringsAnotherFileIn) {
    const TempDir dir;
    std::filesystem::create_directories(dir.path() + "/a");
    const std::string grid = dir.write("a/s.bil", contentsOf(EXAMPLES_DIR "/ridge.bil"));
    // The header beside the grid says 200 x 150; the one outside says 400 x 75 of the same bytes.
    dir.write("a/good", contentsOf(EXAMPLES_DIR "/ridge.hdr"));
    dir.write("outside.hdr", "BYTEORDER M\nLAYOUT BIL\nNROWS 75\nNCOLS 400\nNBANDS 1\nNBITS 16\n"
                             "BANDROWBYTES 800\nTOTALROWBYTES 800\n");
    const std::string header = dir.path() + "/a/s.hdr";
    std::atomic<bool> swapping = true;
    std::thread swapper([&] {
        // Every state is put in place by one rename of a name made just before, so that the good
        // header stands about half the time: good, a link out of the folder, good, a device.
        const std::string good = dir.path() + "/a/good", file = dir.path() + "/a/file.tmp",
                          link = dir.path() + "/a/link.tmp", device = dir.path() + "/a/device.tmp";
        for (int i = 0; swapping; ++i) {
            if (i % 2 == 0) {
                unlink(file.c_str());
                if (::link(good.c_str(), file.c_str()) == 0) std::rename(file.c_str(), header.c_str());
            } else if (i % 4 == 1) {
                unlink(link.c_str());
                if (symlink((dir.path() + "/outside.hdr").c_str(), link.c_str()) == 0)
                    std::rename(link.c_str(), header.c_str());
            } else {
                unlink(device.c_str());
                if (symlink("/dev/zero", device.c_str()) == 0) std::rename(device.c_str(), header.c_str());
            }
        }
    });
    int drawn = 0;
    for (int run = 0; run < 300; ++run) {
        const std::string output = dir.path() + "/out.png";
        unlink(output.c_str());
        const ToolRun result = runTool(GRID2PNG, {grid, output});
        if (result.exitCode != 0) continue;
        ++drawn;
        const Pixels image = readPng(output);
        EXPECT_EQ(image.width, 200) << "run " << run;
        EXPECT_EQ(image.height, 150) << "run " << run;
    }
    swapping = false;
    swapper.join();
    EXPECT_GT(drawn, 0);
}

}  // namespace
