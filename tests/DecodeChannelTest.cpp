// The launching side of a confined decode believes only answers it has checked: a decoder
// taken over by a hostile file may send anything, or nothing, write anything on its
// standard error, hang, and die in any way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "confined/Launcher.h"
#include "drawing/Thumbnail.h"
#include "grids/input/Files.h"
#include "platform/ContentType.h"
#include "tests/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// What a fake decoder writes on its two pipes, and how it ends.
struct Fake {
    Fake(std::string answerSent, int exitStatus = 0, int endingSignal = 0, std::string errorsSent = {},
         bool hangs = false)
        : answer(std::move(answerSent)),
          status(exitStatus),
          signal(endingSignal),
          errors(std::move(errorsSent)),
          hang(hangs) {}
    std::string answer;
    int status;          // its exit status
    int signal;          // or the signal it ends by
    std::string errors;  // what it writes on its standard error first
    bool hang;           // waits for ever once it has written
};

std::string bytesOf(const void *data, std::size_t length) { return {static_cast<const char *>(data), length}; }

// A record as the decoder sends it: "GRD2", its kind, its length, its payload.
std::string record(std::uint32_t kind, const std::string &payload, const char *magic = "GRD2") {
    const auto length = static_cast<std::uint32_t>(payload.size());
    return std::string(magic, 4) + bytesOf(&kind, 4) + bytesOf(&length, 4) + payload;
}
std::string drawing(std::int32_t width, std::int32_t height, const std::string &pixels) {
    return record(3, bytesOf(&width, 4) + bytesOf(&height, 4) + pixels);
}
std::string failure(const std::string &reason) { return record(4, reason); }
std::string note(const std::string &text) { return record(1, text); }
std::string identity(std::int32_t format, std::int32_t columns, std::int32_t rows) {
    return record(2, bytesOf(&format, 4) + bytesOf(&columns, 4) + bytesOf(&rows, 4));
}

void writeAll(int descriptor, const std::string &bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) _exit(9);
        done += static_cast<std::size_t>(wrote);
    }
}

DecodeOutcome answerOf(const Fake &fake, const DecodeJob &job, const LaunchOptions &options = {}) {
    int answer[2], error[2];
    EXPECT_EQ(pipe(answer), 0);
    EXPECT_EQ(pipe(error), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        close(error[0]);
        writeAll(error[1], fake.errors);
        writeAll(answer[1], fake.answer);
        for (; fake.hang;) pause();
        if (fake.signal != 0) raise(fake.signal);
        _exit(fake.status);
    }
    close(answer[1]);
    close(error[1]);
    const DecodeOutcome outcome = receiveAnswer(child, answer[0], error[0], job, options);
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "the decoder was reaped";
    return outcome;
}

const std::string kSix(6, '\x01');
// A drawing's record cut in the middle of its pixels.
const std::string kHalfDrawing = drawing(3, 2, kSix).substr(0, drawing(3, 2, kSix).size() - 3);

// A decoder that sends half a drawing and then hangs is killed, and reaped, once the caller
// gives the decode up; the caller is asked while the pipe stays quiet.
TEST(DecodeChannelTest, ACallerGivesADecodeUp) {
    int asked = 0;
    const DecodeOutcome outcome = answerOf(Fake(kHalfDrawing, 0, 0, "", true), DecodeJob{"a", "", 0},
                                           LaunchOptions{10s, [&asked] { return ++asked == 3; }});
    EXPECT_FALSE(outcome.drawn);
    EXPECT_EQ(outcome.reason, "cancelled");
    EXPECT_EQ(outcome.status, 128 + SIGKILL);
    EXPECT_EQ(asked, 3);
}

// No launcher waits on a decoder for ever: one that hangs, silent or half-way through its
// answer, is killed and reaped at its deadline, and the outcome says so.
TEST(DecodeChannelTest, ADecoderThatHangsIsEndedAtItsDeadline) {
    for (const std::string &sent : {std::string(), kHalfDrawing, note("n")}) {
        const auto start = std::chrono::steady_clock::now();
        const DecodeOutcome outcome =
            answerOf(Fake(sent, 0, 0, "", true), DecodeJob{"a", "", 0}, LaunchOptions{300ms, {}});
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        EXPECT_FALSE(outcome.drawn);
        EXPECT_TRUE(outcome.timedOut);
        EXPECT_EQ(outcome.reason, "stopped: the reading took longer than its time limit of 0.3 s");
        EXPECT_EQ(outcome.status, 128 + SIGKILL);
    }
}

TEST(DecodeChannelTest, ADrawingOfTheJobsSizeIsTaken) {
    const std::string pixels = "\x01\x02\x03\x04\x05\x06";
    const DecodeOutcome preview =
        answerOf(Fake(note("Landlock is not available") + drawing(3, 2, pixels)), DecodeJob{"a", "", 0});
    ASSERT_TRUE(preview.drawn);
    EXPECT_EQ(preview.drawing.width, 3);
    EXPECT_EQ(preview.drawing.height, 2);
    EXPECT_EQ(std::string(preview.drawing.pixels.begin(), preview.drawing.pixels.end()), pixels);
    EXPECT_EQ(preview.notes, std::vector<std::string>{"Landlock is not available"});
    // An SRTM tile keeps its size beyond 2500.
    const std::string tile(3601u * 3601u, '\x07');
    EXPECT_TRUE(answerOf(Fake(drawing(3601, 3601, tile)), DecodeJob{"a", "", 0}).drawn);
    // The identity, when asked for.
    const DecodeOutcome identified =
        answerOf(Fake(identity(2, 300, 200) + drawing(3, 2, pixels)), DecodeJob{"a", "", 64, true});
    ASSERT_TRUE(identified.identity);
    EXPECT_EQ(identified.identity->format, 2);
    EXPECT_EQ(identified.identity->columns, 300);
    EXPECT_EQ(identified.identity->rows, 200);
}

TEST(DecodeChannelTest, AFailureCarriesItsReasonAsOnePrintableLine) {
    const DecodeOutcome outcome = answerOf(Fake(failure("bad\ngrid\x1b[2J")), DecodeJob{"a", "", 0});
    EXPECT_FALSE(outcome.drawn);
    EXPECT_EQ(outcome.reason, "bad\\x0agrid\\x1b[2J");
}

// The decoder's standard error is a pipe of its own: the launcher keeps at most one bounded
// line of it, escaped, and drains the rest, so a decoder that floods it neither blocks nor
// reaches the host's terminal.
TEST(DecodeChannelTest, TheDecodersStandardErrorGivesOneBoundedPrintableLine) {
    const std::string flood =
        "stopped: \x1b]0;owned\x07" + std::string(100000, 'x') + "\nsecond line\n" + std::string(1 << 20, 'y');
    const DecodeOutcome stopped = answerOf(Fake("", 1, 0, flood), DecodeJob{"a", "", 0});
    EXPECT_EQ(stopped.reason, "stopped: \\x1b]0;owned\\x07" + std::string(512 - 19, 'x'));
    // Flooded, and still answered: the answer counts, the flood does not.
    const DecodeOutcome drawn =
        answerOf(Fake(drawing(3, 2, kSix), 0, 0, std::string(4 << 20, 'z')), DecodeJob{"a", "", 0});
    EXPECT_TRUE(drawn.drawn);
}

TEST(DecodeChannelTest, AnythingElseIsAFailure) {
    constexpr const char *kMalformed = "stopped: the reading sent a malformed answer";
    const struct {
        const char *what;
        Fake fake;
        DecodeJob job;
        const char *reason;
    } cases[] = {
        {"wrong magic", {record(3, "", "PNG1")}, {"a", "", 0}, kMalformed},
        {"an unknown kind", {record(9, "x")}, {"a", "", 0}, kMalformed},
        {"short pixels", {drawing(3, 2, "\x01\x02")}, {"a", "", 0}, kMalformed},
        {"pixels the length does not count",
         {record(3, "\x03\0\0\0\x02\0\0\0" + kSix + "x")},
         {"a", "", 0},
         kMalformed},
        {"bytes after the answer", {drawing(3, 2, kSix) + "x"}, {"a", "", 0}, kMalformed},
        {"a second answer", {failure("no") + failure("no")}, {"a", "", 0}, kMalformed},
        {"a side above 2500", {drawing(2501, 1, "")}, {"a", "", 0}, kMalformed},
        {"a thumbnail larger than asked", {drawing(65, 10, "")}, {"a", "", 64}, kMalformed},
        {"a negative side", {drawing(-3, 2, "")}, {"a", "", 0}, kMalformed},
        {"a reason too long", {failure(std::string(513, 'r'))}, {"a", "", 0}, kMalformed},
        {"an empty reason", {failure("")}, {"a", "", 0}, kMalformed},
        {"notes without end",
         {note("a") + note("b") + note("c") + note("d") + note("e") + note("f") + note("g") + note("h") + note("i")},
         {"a", "", 0},
         kMalformed},
        {"an identity not asked for", {identity(1, 3, 2) + drawing(3, 2, kSix)}, {"a", "", 0}, kMalformed},
        {"an identity of no size", {identity(1, 0, 2) + drawing(3, 2, kSix)}, {"a", "", 0, true}, kMalformed},
        {"half a head", {"GRD2\x03"}, {"a", "", 0}, kMalformed},
        {"notes and no answer", {note("n")}, {"a", "", 0}, kMalformed},
        {"nothing, status 1", {"", 1}, {"a", "", 0}, "stopped: the reading ended with status 1"},
        {"nothing, status 1 and a line", {"", 1, 0, "stopped: it said why\n"}, {"a", "", 0}, "stopped: it said why"},
        {"nothing, status 7", {"", 7}, {"a", "", 0}, "stopped: the reading ended with status 7"},
        {"a drawing, then status 7",
         {drawing(3, 2, kSix), 7},
         {"a", "", 0},
         "stopped: the reading ended with status 7"},
        {"a drawing, then a signal",
         {drawing(3, 2, kSix), 0, SIGTERM},
         {"a", "", 0},
         "stopped: the reading was ended by signal 15 (Terminated)"},
        {"a forbidden call",
         {"", 0, SIGSYS},
         {"a", "", 0},
         "stopped: the reading made a system call that a decode never makes"},
    };
    for (const auto &c : cases) {
        const DecodeOutcome outcome = answerOf(c.fake, c.job);
        EXPECT_FALSE(outcome.drawn) << c.what;
        EXPECT_EQ(outcome.reason, c.reason) << c.what;
    }
}

// The record sendFacts writes for `facts`.
std::string factsRecord(const GridFacts &facts) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    EXPECT_TRUE(sendFacts(ends[1], facts));
    close(ends[1]);
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    close(ends[0]);
    return bytes;
}

GridFacts placedFacts() {
    GridFacts facts;
    facts.columns = 3;
    facts.rows = 2;
    Georeference georeference;
    georeference.transform = {500000, 30, 0, 4100000, 0, -30};
    georeference.registration = Registration::point;
    georeference.crs.kind = CrsStatement::Kind::wkt;
    georeference.crs.text = "PROJCS[\"x\"]";
    georeference.crs.source = ".prj";
    georeference.source = "header";
    facts.georeference = georeference;
    facts.nodata = -9999;
    facts.units = "metres";
    facts.valueRange = CellValueRange{1, 6};
    return facts;
}

// What a decoder says of a grid comes back whole when the job asks for it, before the
// drawing; a decoder taken over may send facts that were not asked for, twice, or that no
// reader finds (numbers that are no numbers, a transform that places nothing, texts with
// control characters or beyond their limits, fields that contradict each other, bytes
// left over): each is a malformed answer.
TEST(DecodeChannelTest, FactsAreTakenOnlyWholeAndChecked) {
    DecodeJob asked{"a", "", 0};
    asked.facts = true;
    const GridFacts facts = placedFacts();
    const DecodeOutcome whole = answerOf({factsRecord(facts) + drawing(3, 2, kSix)}, asked);
    ASSERT_TRUE(whole.drawn) << whole.reason;
    ASSERT_TRUE(whole.facts);
    EXPECT_EQ(*whole.facts, facts);

    const auto with = [&](auto change) {
        GridFacts changed = placedFacts();
        change(changed);
        return factsRecord(changed) + drawing(3, 2, kSix);
    };
    const std::string good = factsRecord(facts);
    const struct {
        const char *what;
        std::string answer;
        bool asked;
    } cases[] = {
        {"facts not asked for", good + drawing(3, 2, kSix), false},
        {"facts twice", good + good + drawing(3, 2, kSix), true},
        {"facts after the drawing", drawing(3, 2, kSix) + good, true},
        {"a transform that is no number", with([](GridFacts &f) { f.georeference->transform[0] = NAN; }), true},
        {"a transform that places nothing", with([](GridFacts &f) { f.georeference->transform[1] = 0; }), true},
        {"a range that is no number", with([](GridFacts &f) {
             f.valueRange = CellValueRange{NAN, 1};
         }),
         true},
        {"a range the wrong way", with([](GridFacts &f) {
             f.valueRange = CellValueRange{6, 1};
         }),
         true},
        {"a CRS text with a line end", with([](GridFacts &f) { f.georeference->crs.text = "PROJCS[\n]"; }), true},
        {"a code and a text", with([](GridFacts &f) { f.georeference->crs.kind = CrsStatement::Kind::epsg; }), true},
        {"a code that is none", with([](GridFacts &f) {
             f.georeference->crs = CrsStatement{CrsStatement::Kind::epsg, -4326, "", ".prj"};
         }),
         true},
        {"no columns", with([](GridFacts &f) { f.columns = 0; }), true},
        {"a reason beyond its limit",
         [] {
             const std::int32_t columns = 3, rows = 2;
             const std::uint32_t length = 600, none = 0;
             return record(5, bytesOf(&columns, 4) + bytesOf(&rows, 4) + std::string(1, '\0') + bytesOf(&length, 4) +
                                  std::string(length, 'r') + bytesOf(&none, 4)) +
                    drawing(3, 2, kSix);
         }(),
         true},
        {"an unknown registration",
         [&] {
             std::string bytes = good;
             bytes[12 + 4 + 4 + 1 + 48] = '\x07';
             return bytes + drawing(3, 2, kSix);
         }(),
         true},
        {"an unknown kind of CRS",
         [&] {
             std::string bytes = good;
             bytes[12 + 4 + 4 + 1 + 48 + 1] = '\x09';
             return bytes + drawing(3, 2, kSix);
         }(),
         true},
        {"bytes left over",
         [&] {
             std::string bytes = good + "x";
             const auto length = static_cast<std::uint32_t>(bytes.size() - 12);
             std::memcpy(bytes.data() + 8, &length, 4);
             return bytes + drawing(3, 2, kSix);
         }(),
         true},
        {"a record longer than facts may be", record(5, std::string(70000, 'f')) + drawing(3, 2, kSix), true},
    };
    for (const auto &c : cases) {
        DecodeJob job{"a", "", 0};
        job.facts = c.asked;
        const DecodeOutcome outcome = answerOf({c.answer}, job);
        EXPECT_FALSE(outcome.drawn) << c.what;
        EXPECT_EQ(outcome.reason, "stopped: the reading sent a malformed answer") << c.what;
    }
}

// The helper's facts are those this process finds in the same grid and its companions.
TEST(DecodeChannelTest, TheHelperTellsWhatTheGridSaysOfItself) {
    for (const std::string path :
         {EXAMPLES_DIR "/mesa.dem", EXAMPLES_DIR "/lakes.e00", EXAMPLES_DIR "/ridge.bil", FIXTURES_DIR "/geo-utm10.asc",
          FIXTURES_DIR "/geo-world.bil", FIXTURES_DIR "/envi-int16-bil.bil", FIXTURES_DIR "/geo-matrix.tif"}) {
        DecodeJob job{path, "", 96};
        job.facts = true;
        const DecodeOutcome outcome = decodeWithHelper(GRIDS_DECODE, job);
        ASSERT_TRUE(outcome.drawn && outcome.facts) << path << ": " << outcome.reason;
        GridFacts expected;
        const GridDrawing drawing(path.c_str(), ContentTypeForPath(path.c_str()), 96, nullptr, &expected);
        EXPECT_EQ(*outcome.facts, expected) << path;
        EXPECT_TRUE(outcome.facts->georeference) << path;
    }
    // Why there is no CRS quotes the .prj's name, made printable on its way.
    const TempDir dir;
    const std::string grid = dir.write("odd\x01.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n");
    ASSERT_EQ(mkdir((dir.path() + "/odd\x01.prj").c_str(), 0700), 0);
    DecodeJob job{grid, "", 0};
    job.facts = true;
    const DecodeOutcome odd = decodeWithHelper(GRIDS_DECODE, job);
    ASSERT_TRUE(odd.drawn && odd.facts && odd.facts->georeference) << odd.reason;
    EXPECT_EQ(odd.facts->georeference->crsProblem, "the header odd\\x01.prj is not a regular file");
}

// A decoder starts for every file: it loads neither the shared C++ library (whose start
// builds the standard streams) nor the platform's, but holds what it uses of them. The
// sanitizers' builds keep the shared C++ library.
TEST(DecodeChannelTest, TheHelperStartsWithoutTheSharedLibraries) {
    setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
    const ToolRun run = runTool(GRIDS_DECODE, {EXAMPLES_DIR "/hills.asc"});
    unsetenv("LD_TRACE_LOADED_OBJECTS");
    ASSERT_NE(run.output.find("libc.so"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("libgridsplatform"), std::string::npos) << run.output;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(run.output.find("libstdc++"), std::string::npos) << run.output;
#endif
}

TEST(DecodeChannelTest, AMissingHelperIsAFailureWithItsReason) {
    const DecodeOutcome outcome =
        decodeWithHelper("/nonexistent/grids-decode", DecodeJob{EXAMPLES_DIR "/hills.asc", "", 0});
    EXPECT_FALSE(outcome.drawn);
    EXPECT_EQ(outcome.reason, "cannot run /nonexistent/grids-decode: No such file or directory");
    const DecodeOutcome missing = decodeWithHelper(GRIDS_DECODE, DecodeJob{EXAMPLES_DIR "/missing.asc", "", 0});
    EXPECT_EQ(missing.reason, "cannot open: No such file or directory");
}

// The decoder loads libtiff, when its launcher saw a TIFF, before it is confined. One handed a
// TIFF its launcher did not see as one (the file changed in between) cannot load it after:
// it says so, instead of being ended for opening a library.
TEST(DecodeChannelTest, ATIFFItsLauncherDidNotSeeIsRefusedWithItsReason) {
    const std::string path = FIXTURES_DIR "/geo-matrix.tif";
    std::string companions;
    for (std::size_t k = 1; k < namesOfDecode(path.c_str()).size(); ++k) companions += k > 1 ? ",2" : "2";
    int answer[2], error[2];
    ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(error, O_CLOEXEC), 0);
    const int grid = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) {
        if (!placeDescriptors({empty, answer[1], error[1], grid})) _exit(9);
        execl(GRIDS_DECODE, GRIDS_DECODE, "--size", "64", "--companions", companions.c_str(), "--", path.c_str(),
              nullptr);
        _exit(9);
    }
    for (const int descriptor : {answer[1], error[1], grid, empty}) close(descriptor);
    const DecodeOutcome outcome = receiveAnswer(child, answer[0], error[0], DecodeJob{path, "", 64}, {});
    EXPECT_FALSE(outcome.drawn);
    EXPECT_EQ(outcome.status, 0) << outcome.reason;
    EXPECT_NE(outcome.reason.find("libtiff was not loaded before the reading was confined"), std::string::npos)
        << outcome.reason;
    const DecodeOutcome announced = decodeWithHelper(GRIDS_DECODE, DecodeJob{path, "", 64});
    EXPECT_TRUE(announced.drawn) << announced.reason;
}

TEST(DecodeChannelTest, TheHelperDrawsAsGrid2pngDoes) {
    for (const std::string &path : examplePaths()) {
        const DecodeOutcome outcome = decodeWithHelper(GRIDS_DECODE, DecodeJob{path, "", 96});
        ASSERT_TRUE(outcome.drawn) << path << ": " << outcome.reason;
        const GridDrawing expected(path.c_str(), ContentTypeForPath(path.c_str()), 96);
        ASSERT_EQ(outcome.drawing.width, expected.width()) << path;
        ASSERT_EQ(outcome.drawing.height, expected.height()) << path;
        EXPECT_TRUE(std::equal(outcome.drawing.pixels.begin(), outcome.drawing.pixels.end(), expected.pixels()))
            << path;
    }
    const DecodeOutcome text = decodeWithHelper(GRIDS_DECODE, DecodeJob{EXAMPLES_DIR "/../README.md", "", 96});
    EXPECT_FALSE(text.drawn);
    EXPECT_EQ(text.reason, "not a grid: no reader recognises its content");
}

}  // namespace
