/*
 * Checks that ParseInt32 accepts an optional sign, leading spaces, and decimal or hex digits (with
 * a $, x, X or 0x prefix), and that it returns 0 for every other text and for out-of-range values.
 * ParseInt64 is cross-checked on the same table, and a separate test covers values beyond 32 bits
 * and IntToStr.
 */
#include "records/Numbers.h"

#include <gtest/gtest.h>

using namespace krevan;

struct NumberCase {
    const char* text;
    int32_t expected;
};

class ParseInt32Cases : public ::testing::TestWithParam<NumberCase> {};

// Each case checks ParseInt32 alone, then the 64-bit parser where the two must agree.
TEST_P(ParseInt32Cases, ParsesLikeTheArchiveWriter) {
    const NumberCase tc = GetParam();
    EXPECT_EQ(ParseInt32(tc.text), tc.expected) << '"' << tc.text << '"';
    // 64-bit read-back agrees on every decimal value that fits in 32 bits.
    const std::string t = tc.text;
    // Hex cases are left out because $FFFFFFFF and $80000000 reach negative results only by
    // wrapping in 32 bits. Zero results are left out because they include decimals such as
    // 2147483648, which is too large for 32 bits but not for 64.
    if (t.find_first_of("$xX") == std::string::npos && tc.expected != 0) {
        EXPECT_EQ(ParseInt64(tc.text), tc.expected) << '"' << tc.text << '"';
    }
}

// Only spaces are skipped before the digits: "\t5" and "12 " both give 0. The sign goes before the
// prefix, as in "-$10" giving -16. Hex with more than eight digits, as in "$100000000", gives 0.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseInt32Cases,
    ::testing::Values(NumberCase{"0", 0}, NumberCase{"123", 123}, NumberCase{"   42", 42},
                      NumberCase{"-17", -17}, NumberCase{"+8", 8}, NumberCase{"007", 7},
                      NumberCase{"2147483647", 2147483647},
                      NumberCase{"-2147483648", INT32_MIN}, NumberCase{"$1F", 31},
                      NumberCase{"x10", 16}, NumberCase{"X10", 16}, NumberCase{"0x10", 16},
                      NumberCase{"0XfF", 255}, NumberCase{"$FFFFFFFF", -1},
                      NumberCase{"-$10", -16}, NumberCase{"$80000000", INT32_MIN},
                      // Everything else counts as 0.
                      NumberCase{"", 0}, NumberCase{" ", 0}, NumberCase{"-", 0},
                      NumberCase{"$", 0}, NumberCase{"0x", 0}, NumberCase{"12a", 0},
                      NumberCase{"12 ", 0}, NumberCase{"1 2", 0}, NumberCase{"--1", 0},
                      NumberCase{"2147483648", 0}, NumberCase{"-2147483649", 0},
                      NumberCase{"$100000000", 0}, NumberCase{"99999999999999999999", 0},
                      NumberCase{"\t5", 0}, NumberCase{"$G", 0}));

// 5368709120 is 5 * 2^30, which needs more than 32 bits, so only the 64-bit parser returns it.
// 9223372036854775808 is INT64_MAX + 1, so it falls back to 0.
TEST(Numbers, SixtyFourBitReadBack) {
    EXPECT_EQ(ParseInt64("5368709120"), 5368709120LL);
    EXPECT_EQ(ParseInt32("5368709120"), 0);
    EXPECT_EQ(ParseInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(ParseInt64("9223372036854775808"), 0);
    EXPECT_EQ(IntToStr(-12), "-12");
    EXPECT_EQ(IntToStr(5368709120LL), "5368709120");
}
