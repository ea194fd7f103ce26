/*
 * Checks the text form of numbers. shown_number puts a space before a non-negative value, drops
 * the zero before the point and keeps at most 15 significant digits, giving E notation for large
 * values such as 1e16. read_number takes the leading number of a text. round_half_even and the
 * checked int16 and int32 conversions send ties to the even neighbour and refuse what does not
 * fit. Every shown case must also come back unchanged after passing through read_number and
 * shown_number again.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kx {
namespace {

TEST(NumberText, ShownNumbers) {
    struct Case {
        double value;
        const char* text;
    };
    // 99.99999999999999 rounds up at the fifteenth digit to show as 100, and -0.0 is shown without
    // its sign.
    const Case cases[] = {
        {10, " 10"},
        {-10, "-10"},
        {0, " 0"},
        {0.5, " .5"},
        {-0.5, "-.5"},
        {5.5, " 5.5"},
        {-12.5, "-12.5"},
        {0.25, " .25"},
        {-10.2, "-10.2"},
        {5.3, " 5.3"},
        {1500, " 1500"},
        {32767, " 32767"},
        {0.1, " .1"},
        {123456789012345, " 123456789012345"},
        {1e16, " 1E+16"},
        {1.0 / 3, " .333333333333333"},
        {2.0 / 3, " .666666666666667"},
        {-0.0, " 0"},
        {99.99999999999999, " 100"},
        // Just under a power of ten: the digits come from the value rounded to 15 places.
        {9.999999999999989e-08, " .0000000999999999999999"},
        {9.99999999999999e-08, " .0000000999999999999999"},
        {999999999999999.9, " 1E+15"},
    };
    // Each case is checked twice: once as shown, and once after its text is read back and shown
    // again, as the settings file does.
    for (const Case& c : cases) {
        EXPECT_EQ(shown_number(c.value), c.text) << c.value;
        // The settings file writes what is shown and reads it back: the text must stay put.
        EXPECT_EQ(shown_number(read_number(c.text)), c.text) << c.value;
    }
    EXPECT_EQ(plain_number(960), "960");
    EXPECT_EQ(plain_number(-3), "-3");
}

TEST(NumberText, ReadingTakesTheLeadingNumber) {
    struct Case {
        const char* text;
        double value;
    };
    // Spaces, tabs and line ends are skipped wherever they stand, so "1 2 3" reads as 123. The
    // first other character ends the number. A text with no digits gives 0, and an overflowing
    // exponent gives the largest double.
    const Case cases[] = {
        {"-102", -102},
        {" 10 ", 10},
        {"1 2 3", 123},
        {"12.5abc", 12.5},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"768 512\n", 768512},
        {"\t7\n", 7},
        {"1e3", 1000},
        {"1e", 1},
        {"3.3.3", 3.3},
        {"+4", 4},
        {"1,5", 1},
        {"1e999", std::numeric_limits<double>::max()},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(read_number(c.text), c.value) << c.text;
}

TEST(NumberText, RoundingHalvesToEvenAndRangeChecks) {
    EXPECT_EQ(round_half_even(8.5), 8);
    EXPECT_EQ(round_half_even(9.5), 10);
    EXPECT_EQ(round_half_even(-2.5), -2);
    EXPECT_EQ(round_half_even(12.5), 12);
    EXPECT_EQ(round_half_even(13.5), 14);
    // to_int16 rounds half to even before it checks the range, so 32767.5 becomes 32768 and is
    // refused.
    EXPECT_EQ(to_int16(32767.4), 32767);
    EXPECT_EQ(to_int16(32767.5), std::nullopt);
    EXPECT_EQ(to_int16(-32768.5), -32768);  // the even neighbour fits
    EXPECT_EQ(to_int16(-32769), std::nullopt);
    EXPECT_EQ(to_int32(2147483647.0), 2147483647);
    EXPECT_EQ(to_int32(2147483648.0), std::nullopt);
    EXPECT_EQ(to_int32(std::nan("")), std::nullopt);
}

}  // namespace
}  // namespace kx
