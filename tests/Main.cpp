// The test program. With --stream=stdio every stream that the tests and the readers open
// uses the C library's engine, so that the whole suite checks the buffered engine against
// the reference one.
#include <gtest/gtest.h>

#include <string_view>

#include "grids/input/Stream.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--stream=stdio") Stream::setDefaultEngine(Stream::Engine::stdio);
    }
    return RUN_ALL_TESTS();
}
