// The asking side of a confined decode believes only answers it has checked: a decoder
// taken over by a hostile file may send anything, or nothing, and die in any way.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ContentType.h"
#include "tests/TestSupport.h"
#include "confined/DecodeChannel.h"
#include "drawing/Thumbnail.h"

namespace {

// What a fake decoder writes, and how it ends.
struct Fake {
    std::string bytes;
    int status = 0;  // its exit status
    int signal = 0;  // or the signal it ends by
};

std::string head(const char *magic, std::int32_t width, std::int32_t height, std::uint32_t reasonLength) {
    std::string bytes(magic, 4);
    bytes.append(reinterpret_cast<const char *>(&width), 4);
    bytes.append(reinterpret_cast<const char *>(&height), 4);
    bytes.append(reinterpret_cast<const char *>(&reasonLength), 4);
    return bytes;
}

DecodeOutcome answerOf(const Fake &fake, const DecodeJob &job) {
    int channel[2];
    EXPECT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::size_t done = 0;
        while (done < fake.bytes.size()) {
            const ssize_t wrote = write(channel[1], fake.bytes.data() + done, fake.bytes.size() - done);
            if (wrote <= 0) _exit(9);
            done += static_cast<std::size_t>(wrote);
        }
        if (fake.signal != 0) raise(fake.signal);
        _exit(fake.status);
    }
    close(channel[1]);
    return receiveAnswer(child, channel[0], job);
}

// A decoder that sends half a drawing and then hangs is killed, and reaped, once the caller
// gives the decode up; the caller is asked while the pipe stays quiet.
TEST(DecodeChannelTest, ACallerGivesADecodeUp) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const std::string half = head("GRD1", 3, 2, 0) + "\x01\x02\x03";
        if (write(channel[1], half.data(), half.size()) < 0) _exit(9);
        for (;;) pause();
    }
    close(channel[1]);
    int asked = 0;
    const DecodeOutcome outcome =
        receiveAnswer(child, channel[0], DecodeJob{"a", "", 0}, [&asked] { return ++asked == 3; });
    EXPECT_FALSE(outcome.drawn);
    EXPECT_EQ(outcome.reason, "cancelled");
    EXPECT_EQ(outcome.status, 128 + SIGKILL);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(kill(child, 0), -1) << "the decoder was reaped";
}

TEST(DecodeChannelTest, ADrawingOfTheJobsSizeIsTaken) {
    const std::string pixels = "\x01\x02\x03\x04\x05\x06";
    const DecodeOutcome preview = answerOf({head("GRD1", 3, 2, 0) + pixels}, DecodeJob{"a", "", 0});
    ASSERT_TRUE(preview.drawn);
    EXPECT_EQ(preview.drawing.width, 3);
    EXPECT_EQ(preview.drawing.height, 2);
    EXPECT_EQ(std::string(preview.drawing.pixels.begin(), preview.drawing.pixels.end()), pixels);
    // An SRTM tile keeps its size beyond 2500.
    const std::string tile(3601u * 3601u, '\x07');
    EXPECT_TRUE(answerOf({head("GRD1", 3601, 3601, 0) + tile}, DecodeJob{"a", "", 0}).drawn);
}

TEST(DecodeChannelTest, AFailureCarriesItsReasonAsOneLine) {
    const DecodeOutcome outcome = answerOf({head("GRD1", 0, 0, 9) + "bad\ngrid\x1b"}, DecodeJob{"a", "", 0});
    EXPECT_FALSE(outcome.drawn);
    EXPECT_EQ(outcome.reason, "bad?grid?");
}

TEST(DecodeChannelTest, AnythingElseIsAFailure) {
    const std::string six(6, '\x01');
    const struct {
        const char *what;
        Fake fake;
        std::int32_t size;
        const char *reason;  // "" when the decoder is trusted to have said why itself
    } cases[] = {
        {"wrong magic", {head("PNG1", 3, 2, 0) + six}, 0, "stopped: the reading sent a malformed answer"},
        {"short pixels", {head("GRD1", 3, 2, 0) + "\x01\x02"}, 0, "stopped: the reading sent a malformed answer"},
        {"bytes after the pixels",
         {head("GRD1", 3, 2, 0) + six + "x"},
         0,
         "stopped: the reading sent a malformed answer"},
        {"a side above 2500", {head("GRD1", 2501, 1, 0)}, 0, "stopped: the reading sent a malformed answer"},
        {"a thumbnail larger than asked",
         {head("GRD1", 65, 10, 0)},
         64,
         "stopped: the reading sent a malformed answer"},
        {"a negative side", {head("GRD1", -3, 2, 0)}, 0, "stopped: the reading sent a malformed answer"},
        {"a reason too long", {head("GRD1", 0, 0, 100000)}, 0, "stopped: the reading sent a malformed answer"},
        {"an empty reason", {head("GRD1", 0, 0, 0)}, 0, "stopped: the reading sent a malformed answer"},
        {"half a head", {"GRD1\x03"}, 0, "stopped: the reading sent a malformed answer"},
        {"nothing, status 1", {"", 1}, 0, ""},
        {"nothing, status 7", {"", 7}, 0, "stopped: the reading ended with status 7"},
        {"a drawing, then status 7", {head("GRD1", 3, 2, 0) + six, 7}, 0, "stopped: the reading ended with status 7"},
        {"a drawing, then a signal",
         {head("GRD1", 3, 2, 0) + six, 0, SIGTERM},
         0,
         "stopped: the reading was ended by signal 15 (Terminated)"},
    };
    for (const auto &c : cases) {
        const DecodeOutcome outcome = answerOf(c.fake, DecodeJob{"a", "", c.size});
        EXPECT_FALSE(outcome.drawn) << c.what;
        EXPECT_EQ(outcome.reason, c.reason) << c.what;
    }
}

TEST(DecodeChannelTest, AMissingHelperIsAFailureWithItsReason) {
    const DecodeOutcome outcome =
        decodeWithHelper("/nonexistent/grids-decode", DecodeJob{EXAMPLES_DIR "/hills.asc", "", 0});
    EXPECT_FALSE(outcome.drawn);
    EXPECT_EQ(outcome.reason, "cannot run /nonexistent/grids-decode: No such file or directory");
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
