// Slices of a list for a cluster and their merge, on plain texts: the slices cover the list in order, a
// part's CSV text splits into its rows and its header block, and the parts join into one batch CSV text
// with one header block before the first fitted row.
#include "run/slices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesh {
namespace {

TEST(Slices, CoverTheListInOrderInBlocksOfNearlyEqualSize) {
    for (int rows : {0, 1, 2, 7, 8, 20, 1001})
        for (int n : {1, 2, 3, 7, 8, 1000}) {
            int next = 0, smallest = rows, largest = 0;
            for (int k = 1; k <= n; ++k) {
                const auto [first, last] = sliceRows(rows, k, n);
                EXPECT_EQ(first, next) << rows << " rows, slice " << k << " of " << n;
                next = last;
                smallest = std::min(smallest, last - first);
                largest = std::max(largest, last - first);
            }
            EXPECT_EQ(next, rows) << rows << " rows, " << n << " slices";
            EXPECT_LE(largest - smallest, 1) << rows << " rows, " << n << " slices";
        }
    EXPECT_EQ(slicePartName("out/kesh5.csv", 2, 3), "out/kesh5_slice2of3.csv");
    EXPECT_EQ(slicePartName("campaign", 10, 12), "campaign_slice10of12.csv");
}

ResultsRow row(int position, const std::string& file, ResultStatus status, bool fitted) {
    ResultsRow r;
    r.position = position;
    r.file = file;
    r.status = status;
    r.fitted = fitted;
    if (fitted) r.values = {{file == "d.spc" ? "N2O" : "CO", "ppm", 1.0f, 0.1f}};
    return r;
}

TEST(Slices, PartsSplitIntoRowsAndJoinWithOneHeaderBlock) {
    // Slice 1: a missing spectrum, then a failed one, then the batch's first fitted row with the header
    // block before it. Slice 2: its own header block before its first fitted row, a run without a fit, a
    // missing spectrum.
    const std::vector<ResultsRow> rows1 = {row(1, "gone.spc", ResultStatus::Missing, false),
                                           row(2, "bad.spc", ResultStatus::Failed, false),
                                           row(3, "a.spc", ResultStatus::Ok, true)};
    const std::vector<ResultsRow> rows2 = {row(4, "d.spc", ResultStatus::Ok, true),
                                           row(5, "e.spc", ResultStatus::Ok, false),
                                           row(6, "x.spc", ResultStatus::Missing, false)};
    const std::string text1 = "gone.spc does not exist\nHEADER 1\n\nColumns 1\na.spc,1\n\n";
    const std::string text2 = "HEADER 2\nColumns 2\nd.spc,4\nx.spc does not exist\n\n";
    CsvPart part1, part2;
    std::string why;
    ASSERT_TRUE(splitCsvPart(text1, rows1, part1, why)) << why;
    ASSERT_TRUE(splitCsvPart(text2, rows2, part2, why)) << why;
    EXPECT_EQ(part1.header, "HEADER 1\n\nColumns 1\n");
    EXPECT_EQ(part1.rows, (std::vector<std::string>{"gone.spc does not exist\n", "", "a.spc,1\n"}));
    EXPECT_EQ(part2.header, "HEADER 2\nColumns 2\n");
    EXPECT_EQ(part2.rows, (std::vector<std::string>{"d.spc,4\n", "", "x.spc does not exist\n"}));

    EXPECT_EQ(joinedCsv({part1, part2}, {rows1, rows2}),
              "gone.spc does not exist\nHEADER 1\n\nColumns 1\na.spc,1\nd.spc,4\nx.spc does not exist\n\n");
    // Without a fitted row in the first slice, the second slice's header block is the batch's.
    const std::vector<ResultsRow> missingOnly = {row(1, "gone.spc", ResultStatus::Missing, false)};
    CsvPart first;
    ASSERT_TRUE(splitCsvPart("gone.spc does not exist\n\n", missingOnly, first, why)) << why;
    EXPECT_EQ(joinedCsv({first, part2}, {missingOnly, rows2}),
              "gone.spc does not exist\nHEADER 2\nColumns 2\nd.spc,4\nx.spc does not exist\n\n");

    const ResultsTable table = joinedTable({rows1, rows2});
    ASSERT_EQ(table.rows.size(), 6u);
    EXPECT_EQ(table.rows[3].position, 4);
    ASSERT_EQ(table.columns.size(), 2u);
    EXPECT_EQ(table.columns[0].name, "CO");
    EXPECT_EQ(table.columns[1].name, "N2O");
}

TEST(Slices, APartThatDoesNotHoldItsRowsIsRefused) {
    const std::vector<ResultsRow> rows = {row(1, "gone.spc", ResultStatus::Missing, false),
                                          row(2, "a.spc", ResultStatus::Ok, true)};
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"gone.spc does not exist\nHEADER\na.spc,1\n", "does not end with the blank line"},
        {"gone.spc does not exist\n\n", "holds 1 lines for its 2 rows"},
        {"other.spc does not exist\nHEADER\na.spc,1\n\n", "'other.spc does not exist' where row 1 says"},
        {"", "does not end with the blank line"},
    };
    for (const auto& c : cases) {
        CsvPart part;
        std::string why;
        EXPECT_FALSE(splitCsvPart(c.text, rows, part, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    CsvPart part;
    std::string why;
    EXPECT_FALSE(splitCsvPart("HEADER\n\n", {row(1, "bad.spc", ResultStatus::Failed, false)}, part, why));
}

}  // namespace
}  // namespace kesh
