// A thumbnail daemon or an indexer reads files on several threads at once. Built under
// ThreadSanitizer as well (make test), where a race fails the run even when the answers
// agree.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "geo/GeoFields.h"
#include "tests/GridAnswer.h"

namespace {

// Every example and fixture, E00 grids and band rasters with their .hdr included, through
// the importer, readRaster, a thumbnail's smaller decode and the placing of the grid with
// PROJ, on four threads that each take all the files in an order of their own, three times
// over: each answer is the one a single thread gives.
TEST(ThreadsTest, EveryGridOnSeveralThreadsAtOnce) {
    std::vector<std::string> paths = examplePaths();
    for (const std::string &fixture : fixturePaths()) paths.push_back(fixture);
    const std::vector<GridAnswer> expected = answersFor(paths);
    std::vector<Pixels> thumbnails;
    std::vector<std::string> places;
    for (const GridAnswer &answer : expected) places.push_back(geoFields(answer.facts).dump());
    for (const std::string &path : paths) {
        thumbnails.push_back(
            takePixels(readRasterFitting(nullptr, nullptr, path.c_str(), ContentTypeForPath(path.c_str()), 64)));
    }

    constexpr std::size_t kThreads = 4;
    std::atomic<int> differences{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t round = 0; round < 3 * paths.size(); ++round) {
                const std::size_t i = (round + t * paths.size() / kThreads) % paths.size();
                const GridAnswer answer = answerFor(paths[i]);
                if (answer != expected[i] || geoFields(answer.facts).dump() != places[i]) ++differences;
                const char *type = ContentTypeForPath(paths[i].c_str());
                if (takePixels(readRasterFitting(nullptr, nullptr, paths[i].c_str(), type, 64)) != thumbnails[i]) {
                    ++differences;
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(differences.load(), 0);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(expected[i].size.reported || expected[i].image.width > 0) << paths[i];
    }
}

}  // namespace
