/*
 * Checks the text reading and writing rules modelled on Fortran formatted and list-directed I/O.
 * Fixed-column reads cut a field by start column and width and apply implied decimals. ListReader
 * takes values one at a time from a record and reports Ok, Null, Error or EndOfRecord, changing
 * the variable only on Ok. The output helpers pad a value to a fixed width or fill the width with
 * asterisks, and FreeLine builds a line in list-directed style.
 */
#include "support/textio.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kesh {
namespace {

struct FixedRealCase {
    const char* field;
    int decimals;
    std::optional<double> expected;
};

TEST(FixedColumns, RealsFollowFormattedReadRules) {
    // Without a point, the last digits given by decimals form the fraction, so 12345 with 3 gives
    // 12.345, and a written point overrides this. Blanks count as nothing, so an all-blank field
    // is 0 and 1 2 3 4 reads as 1234. A sign after the mantissa starts an exponent, as in 1.5-3.
    const FixedRealCase cases[] = {
        {"  2000.5", 0, 2000.5},       {"   12345", 3, 12.345},    {"  12.345", 1, 12.345},
        {"        ", 4, 0.0},          {" 1 2 3 4", 2, 12.34},     {"4.560E-19", 0, 4.56e-19},
        {"3.186E-127", 0, 3.186e-127}, {"1.5D+02", 0, 150.0},      {"1.5-3", 0, 1.5e-3},
        {"-.0021", 0, -0.0021},        {"  -25", 1, -2.5},         {"1.0e3", 2, 1000.0},
        {"abc", 0, std::nullopt},      {"1.2.3", 0, std::nullopt}, {"1.0E", 0, std::nullopt},
        {"--1", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto v = parseFixedReal(c.field, c.decimals);
        ASSERT_EQ(v.has_value(), c.expected.has_value());
        if (c.expected) {
            // The tolerance is relative, so where zero is expected the value must be exactly 0.
            EXPECT_NEAR(*v, *c.expected, std::abs(*c.expected) * 1e-14);
        }
    }
}

TEST(FixedColumns, IntegersAndFieldsBeyondTheRecord) {
    EXPECT_EQ(parseFixedInteger(" 5"), 5);
    EXPECT_EQ(parseFixedInteger("  "), 0);
    EXPECT_EQ(parseFixedInteger("-12"), -12);
    EXPECT_FALSE(parseFixedInteger("1.0"));
    EXPECT_FALSE(parseFixedInteger("x"));
    // field takes a 1-based start column and a width. This record has 15 characters, so a field
    // from column 10 returns just the six characters left, and a start past the end returns an
    // empty string.
    std::string rec = " 51 2002.114976";
    EXPECT_EQ(field(rec, 1, 2), " 5");
    EXPECT_EQ(field(rec, 3, 1), "1");
    EXPECT_EQ(field(rec, 4, 12), " 2002.114976");
    EXPECT_EQ(field(rec, 10, 20), "114976");  // short record: the rest reads as blanks
    EXPECT_EQ(field(rec, 40, 5), "");
}

TEST(ListDirected, MixedRecord) {
    int i = 0;
    double d = 0;
    float f = 0;
    bool b1 = false, b2 = true, b3 = false;
    std::string s1, s2;
    // Values are split by commas or blanks. A doubled apostrophe in a quoted string stands for one
    // apostrophe, D marks an exponent, and T, .false. and .true. are logicals.
    ListReader r("  3, 2.5e3 'it''s here' 1.5D0 T .false. .true. word/x");
    EXPECT_EQ(r.read(i), ReadStatus::Ok);
    EXPECT_EQ(r.read(d), ReadStatus::Ok);
    EXPECT_EQ(r.read(s1), ReadStatus::Ok);
    EXPECT_EQ(r.read(f), ReadStatus::Ok);
    EXPECT_EQ(r.read(b1), ReadStatus::Ok);
    EXPECT_EQ(r.read(b2), ReadStatus::Ok);
    EXPECT_EQ(r.read(b3), ReadStatus::Ok);
    EXPECT_EQ(r.read(s2), ReadStatus::Ok);
    EXPECT_EQ(r.read(i), ReadStatus::EndOfRecord);
    EXPECT_EQ(i, 3);
    EXPECT_DOUBLE_EQ(d, 2500.0);
    EXPECT_EQ(s1, "it's here");
    EXPECT_FLOAT_EQ(f, 1.5f);
    EXPECT_TRUE(b1);
    EXPECT_FALSE(b2);
    EXPECT_TRUE(b3);
    EXPECT_EQ(s2, "word/x");  // a slash inside a word is part of it (paths)
}

TEST(ListDirected, NullFieldsRepeatsAndSlash) {
    int a = 7, b = 8, c = 9, d = 10, e = 11;
    // The empty field between commas is Null and keeps b at 8, and 2*5 gives 5 to two reads. The
    // slash ends the values, so later reads are Null and 99 is never read.
    ListReader r("1,,3 2*5 /  99");
    EXPECT_EQ(r.read(a), ReadStatus::Ok);
    EXPECT_EQ(r.read(b), ReadStatus::Null);
    EXPECT_EQ(r.read(c), ReadStatus::Ok);
    EXPECT_EQ(r.read(d), ReadStatus::Ok);
    EXPECT_EQ(r.read(e), ReadStatus::Ok);
    EXPECT_EQ(r.read(a), ReadStatus::Null);  // after the slash: left unchanged
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(e, 5);

    float x = 1, y = 2, z = 3;
    // The leading comma gives one null and 2* with no value gives two more, before 4.0 and the
    // null of the trailing comma.
    ListReader r2(",2*, 4.0,");
    EXPECT_EQ(r2.read(x), ReadStatus::Null);
    EXPECT_EQ(r2.read(y), ReadStatus::Null);
    EXPECT_EQ(r2.read(z), ReadStatus::Null);
    EXPECT_EQ(r2.read(x), ReadStatus::Ok);
    EXPECT_EQ(r2.read(y), ReadStatus::Null);  // trailing comma
    EXPECT_EQ(r2.read(z), ReadStatus::EndOfRecord);
    EXPECT_FLOAT_EQ(x, 4.0f);

    int n = 0;
    EXPECT_EQ(readList("5/", n), ReadStatus::Ok);
    EXPECT_EQ(n, 5);
}

TEST(ListDirected, ErrorsAndEndOfRecord) {
    int i = 4;
    double d = 0;
    bool b = false;
    std::string s = "keep";
    EXPECT_EQ(readList("2.5", i), ReadStatus::Error);
    EXPECT_EQ(i, 4);
    EXPECT_EQ(readList("abc", d), ReadStatus::Error);
    EXPECT_EQ(readList("yes", b), ReadStatus::Error);
    EXPECT_EQ(readList("   ", s), ReadStatus::EndOfRecord);
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(readList("''", s), ReadStatus::Ok);
    EXPECT_EQ(s, "");
    // The third variable finds no value, so the whole read reports EndOfRecord.
    EXPECT_EQ(readList("1 2", i, d, b), ReadStatus::EndOfRecord);
    EXPECT_EQ(parseListReal(" 12.5 "), 12.5);
    EXPECT_FALSE(parseListReal("x12"));
    EXPECT_EQ(parseListInteger("-3"), -3);
}

struct OutCase {
    std::string got;
    const char* expected;
};

TEST(FixedWidthOutput, FieldsAndOverflow) {
    // Numbers are right-aligned in their width, and a value that does not fit fills the width with
    // asterisks. An exponent of more than two digits drops the E, fixed output drops the leading
    // zero, and zero decimals keep the point.
    const OutCase cases[] = {
        {formatScientific(200, 10, 1), "   2.0E+02"},
        {formatScientific(-1.5e-7, 12, 4), " -1.5000E-07"},
        {formatScientific(0, 9, 2), " 0.00E+00"},
        {formatScientific(1e100, 9, 1), "  1.0+100"},
        {formatScientific(12345, 6, 3), "******"},
        {formatFixed(3.14159, 8, 3), "   3.142"},
        {formatFixed(-0.5, 4, 2), "-.50"},
        {formatFixed(0.25, 3, 2), ".25"},
        {formatFixed(12345.6, 6, 2), "******"},
        {formatFixed(2.0, 6, 0), "    2."},
        {formatInteger(1002, 5), " 1002"},
        {formatInteger(-1, 5), "   -1"},
        {formatInteger(123456, 5), "*****"},
        {formatLogical(true, 3), "  T"},
        {formatText("abc", 5), "abc  "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FreeFormatOutput, LeadingBlankAndSeparatedNumbers) {
    FreeLine line;
    // The line starts with a blank, and a number gets a blank before it unless the text already
    // ends in one.
    line << "STOP: error " << 5 << " reading from lun " << 10;
    EXPECT_EQ(line.str(), " STOP: error 5 reading from lun 10");
    FreeLine l2;
    l2 << "value" << 0.1f << 298.16;
    EXPECT_EQ(l2.str(), " value 0.1 298.16");
    EXPECT_EQ(freeNumber(1e-5f), "1e-05");
}

}  // namespace
}  // namespace kesh
