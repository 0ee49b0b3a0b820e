/*
 * Converts the solver's parameter table into the values the results show, and returns the final
 * parameter vector. reportedTable copies every entry, then converts in place only the instrument
 * entries and the first temperature that the layout places. Only after that does it record
 * tableValue, so the text tables see converted values for every entry except PBadj.
 */
#include "fit/fit_result.h"

#include <cmath>

#include "input/parameter_set.h"
#include "input/units.h"
#include "support/text.h"

namespace kesh {

namespace {

constexpr float kPi = 3.1415925f;

}  // namespace

std::vector<ReportedParameter> reportedTable(const std::vector<FitParameter>& parameters,
                                             const ParameterLayout& layout, const ParameterSet& params) {
    std::vector<ReportedParameter> out;
    out.reserve(parameters.size());
    for (const FitParameter& p : parameters) out.push_back({p.name, p.units, p.value, p.error, p.fitted});
    // A layout position can be negative or past the table when the layout lacks that entry; the
    // lambda then returns null and the conversion is skipped.
    auto at = [&](int position) -> ReportedParameter* {
        return position >= 0 && position < int(out.size()) ? &out[position] : nullptr;
    };
    if (ReportedParameter* shift = at(layout.instrument(Instrument::shift)))
        shift->value = float(params.shift - double(shift->value));
    if (ReportedParameter* fov = at(layout.instrument(Instrument::fov))) {
        fov->value *= 1000.0f;
        fov->error *= 1000.0f;
    }
    if (ReportedParameter* pbadj = at(layout.instrument(Instrument::PBadj)))
        pbadj->value = 0.05f * std::sin(pbadj->value * kPi * 0.5f / 0.05f);
    if (!params.layers.empty() && layout.nlayers > 0 &&
        lowerAscii(trim(params.layers.front().temperatureUnit)) == "c")
        if (ReportedParameter* t = at(layout.temperature(0))) {
            t->value -= kCelsiusOffset;
            t->units = "C";
        }
    for (ReportedParameter& p : out) p.tableValue = p.value;
    // This runs after the copy above, so PBadj's tableValue is taken from the untouched input
    // table (the fitted adjustment) and not from the sine-mapped width.
    if (ReportedParameter* pbadj = at(layout.instrument(Instrument::PBadj)))
        pbadj->tableValue = parameters[layout.instrument(Instrument::PBadj)].value;
    return out;
}

std::vector<float> FitResult::solution() const {
    std::vector<float> a(parameters.size());
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = parameters[i].value;
    return a;
}

}  // namespace kesh
