/*
 * Provides the reporting side of the solver's utilities. nrerror prints the message and, depending
 * on the reporter's tracer level, either returns or logs, writes the return status and stops. The
 * assert_eq overloads and assert_eqn compare sizes, stop the program through the reporter on any
 * mismatch, and otherwise return the common size for the caller to use as a dimension.
 */
#include "fit/nrutil.h"

#include <string>

#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

void nrerror(Reporter& reporter, std::string_view message) {
    reporter.line((FreeLine() << "nrerror: " << message).str());
    // Below the Error tracer level the caller carries on with whatever numbers the failed step
    // produced.
    if (reporter.tracerLevel() < loglevel::Error) return;
    std::string text = "LM error: " + std::string(trimRight(message));
    reporter.log(severity::Error, text, code::Numerical);
    reporter.writeReturnStatus(text, code::Numerical);
    stopOnError(code::Numerical, text);
}

namespace {

// Never returns, so the assert functions need no value after a failed comparison.
[[noreturn]] void assertEqFailed(Reporter& reporter, std::string_view tag) {
    reporter.stopWithLine((FreeLine() << "nrerror: an assert_eq failed with this tag:" << tag).str(),
                          code::Numerical);
}

}  // namespace

std::size_t assert_eq(Reporter& reporter, std::size_t n1, std::size_t n2, std::string_view tag) {
    if (n1 != n2) assertEqFailed(reporter, tag);
    return n1;
}

std::size_t assert_eq(Reporter& reporter, std::size_t n1, std::size_t n2, std::size_t n3,
                      std::string_view tag) {
    if (n1 != n2 || n1 != n3) assertEqFailed(reporter, tag);
    return n1;
}

std::size_t assert_eq(Reporter& reporter, std::size_t n1, std::size_t n2, std::size_t n3, std::size_t n4,
                      std::string_view tag) {
    if (n1 != n2 || n1 != n3 || n1 != n4) assertEqFailed(reporter, tag);
    return n1;
}

std::size_t assert_eqn(Reporter& reporter, std::initializer_list<std::size_t> sizes, std::string_view tag) {
    // An empty list has no size to compare and yields 0.
    if (sizes.size() == 0) return 0;
    std::size_t first = *sizes.begin();
    for (std::size_t n : sizes)
        if (n != first) assertEqFailed(reporter, tag);
    return first;
}

}  // namespace kesh
