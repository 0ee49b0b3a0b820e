/*
 * Prints the console table of a fit's progress. fitStarted stores the component count and the
 * delay-marker positions, then writes the criterion line and a header naming each fitted entry.
 * iterationDone writes one row per iteration from that stored state, so fitStarted must come
 * first. Component columns are 8 wide with 2 decimals and later entries 10 wide with 5 decimals,
 * which matches the header widths.
 */
#include "fit/fit_progress.h"

#include "support/report.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// A position outside the summary's delayed vector counts as not flagged, so such a marker adds
// nothing to the row.
bool flagged(const std::vector<bool>& flags, int position) {
    return position >= 0 && position < int(flags.size()) && flags[position];
}

}  // namespace

void ConsoleFitProgress::fitStarted(const FitStart& s) {
    ncomp_ = s.ncomp;
    delayMarkers_ = s.delayMarkers;
    reporter_.line("Begin fit:   Convergence criterion (relative) = 10**" +
                   formatInteger(s.convergenceCriterion, 2));
    std::string line = " #";
    for (std::size_t i = 0; i < s.fitted.size(); ++i)
        if (s.fitted[i]) line += rightAligned(s.names[i], int(i) < ncomp_ ? 8 : 10);
    reporter_.line(line);
    reporter_.line("      chisq/n            sec");
}

std::string ConsoleFitProgress::values(const IterationSummary& s) const {
    std::string line = formatInteger(s.iteration, 2);
    for (std::size_t i = 0; i < s.adjusted.size(); ++i)
        if (s.adjusted[i])
            line +=
                int(i) < ncomp_ ? formatFixed(s.parameters[i], 8, 2) : formatFixed(s.parameters[i], 10, 5);
    return line;
}

void ConsoleFitProgress::iterationDone(const IterationSummary& s) {
    std::string line = values(s);
    // Iteration 0 shows only the starting values, with no delay markers, chi-square, outcome sign
    // or times.
    if (s.outcome == StepOutcome::Start) {
        reporter_.line(line);
        return;
    }
    for (int position : delayMarkers_)
        if (flagged(s.delayed, position)) line += "     delay";
    line += " " + formatScientific(s.chisqPerPoint, 12, 5);
    switch (s.outcome) {
        case StepOutcome::Worse:
            line += " - ";
            break;
        case StepOutcome::Better:
            line += " + ";
            break;
        // First, and any outcome not listed, gets three blanks so its columns line up with the "+"
        // and "-" rows.
        default:
            line += "   ";
            break;
    }
    // The last column counts from the program start passed to the constructor, not from the start
    // of the fit.
    line += formatFixed(s.stepSeconds, 6, 3) + " " + formatFixed(s.clockSeconds - start_, 6, 2);
    reporter_.line(line);
}

}  // namespace kesh
