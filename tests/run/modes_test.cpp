/*
 * Checks the line printed when a run finishes: a blank line, then the version and the spectrum's
 * name.
 */
#include "run/modes.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/report.h"

namespace kesh {
namespace {

TEST(Modes, ClosingLineNamesVersionAndSpectrum) {
    std::ostringstream console;
    Reporter reporter(console);
    RunSettings s;
    // The name's trailing blanks do not appear in the printed line.
    printClosingLine(s, "C:\\data\\spec.spc   ", reporter);
    EXPECT_EQ(console.str(), "\n KESH5.5.9 151207 finished C:\\data\\spec.spc\n");
}

}  // namespace
}  // namespace kesh
