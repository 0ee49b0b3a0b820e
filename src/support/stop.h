#pragma once
// The orderly end of the program.
//
// A part that meets a fatal condition first does its own reporting (console line, logs, status file) and
// then throws Stop. Nothing catches it except main(), which turns it into the process exit status:
// 0 for the normal stops (help, version, spectrum information) and 1 for errors. Tests catch it to check
// that a stop happened and with which status code.
#include <exception>
#include <string>

namespace kesh {

class Stop : public std::exception {
  public:
    // statusCode: the message code that was reported (0 for a normal end).
    Stop(int statusCode, bool normal, std::string reason)
        : statusCode_(statusCode), normal_(normal), reason_(std::move(reason)) {}

    int statusCode() const { return statusCode_; }
    bool normal() const { return normal_; }
    int exitCode() const { return normal_ ? 0 : 1; }
    const char* what() const noexcept override { return reason_.c_str(); }

  private:
    int statusCode_;
    bool normal_;
    std::string reason_;
};

// A normal end of the program (help shown, version written, ...).
[[noreturn]] inline void stopNormally(std::string reason = "normal stop") {
    throw Stop(0, true, std::move(reason));
}

// An end on an error; the reporting has already been done by the caller.
[[noreturn]] inline void stopOnError(int statusCode, std::string reason) {
    throw Stop(statusCode, false, std::move(reason));
}

}  // namespace kesh
