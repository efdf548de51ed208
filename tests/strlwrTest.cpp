/*
 * Checks that strlwr lowers A to Z in place, sparing other bytes.
 */
#include <gtest/gtest.h>

#include "grids/input/strlwr.h"

namespace {

TEST(StrlwrTest, LowerCasesAToZOnly) {
    char text[] = "NoData_Value 12\xC9";
    EXPECT_EQ(strlwr(text), text);
    EXPECT_STREQ(text, "nodata_value 12\xC9");
}

}  // namespace
