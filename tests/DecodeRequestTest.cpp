/*
 * Checks that an index diagnostic leaves standard output untouched, and that one cancelled request
 * out of two is enough, with null counting as not cancelled.
 */
#include <gtest/gtest.h>

#include "grids/decode/DecodeRequest.h"

namespace {

TEST(DiagnosticTest, GoesToStandardErrorNotTheHostsOutput) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    printIndexDiagnostic("ASCII Grid", -12);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ASCII Grid -12 \n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CancellationTest, EitherRequestCancels) {
    RequestRef live = RequestCreate();
    RequestRef cancelled = RequestCreate();
    RequestCancel(cancelled);
    EXPECT_FALSE(isCancelled(nullptr, nullptr));
    EXPECT_FALSE(isCancelled(live, live));
    EXPECT_TRUE(isCancelled(live, cancelled));
    EXPECT_TRUE(isCancelled(cancelled, nullptr));
    EXPECT_TRUE(isCancelled(nullptr, cancelled));
    // A failed EXPECT does not leave the test, so both requests are released even when a check
    // above fails.
    RequestRelease(live);
    RequestRelease(cancelled);
}

}  // namespace
