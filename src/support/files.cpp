#include "support/files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "support/stop.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace kesh {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::size_t lastSeparator(std::string_view name) { return name.find_last_of("/\\"); }

bool hasSeparator(std::string_view name) { return lastSeparator(name) != std::string_view::npos; }

std::string fileNamePart(std::string_view name) {
    const std::string_view t = trimRight(name);
    const std::size_t cut = lastSeparator(t);
    return std::string(cut == std::string_view::npos ? t : t.substr(cut + 1));
}

std::string nativeSeparator() { return std::string(1, static_cast<char>(fs::path::preferred_separator)); }

std::string nativePath(std::string_view name) {
    std::string out(name);
    const char sep = nativeSeparator()[0];
    for (char& c : out)
        if (isSeparator(c)) c = sep;
    return out;
}

bool isAbsoluteName(std::string_view name) {
    if (!name.empty() && isSeparator(name.front())) return true;
    return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
           isSeparator(name[2]);
}

std::string runPath(std::string_view directory, std::string_view name) {
    if (directory.empty() || name.empty() || isAbsoluteName(name)) return nativePath(name);
    std::string joined(directory);
    if (!isSeparator(joined.back())) joined += '/';
    joined += name;
    return nativePath(joined);
}

std::string withTrailingSeparator(std::string_view directory) {
    std::string out(directory);
    if (out.empty() || !isSeparator(out.back())) out += nativeSeparator();
    return out;
}

namespace {
fs::path toPath(std::string_view name) { return fs::path(nativePath(name)); }

// A name beside target for a file that is renamed over it once it is whole.
fs::path besideTarget(const fs::path& target) {
    std::random_device rd;
    fs::path temp = target;
    temp += ".tmp" + std::to_string(rd() % 1000000);
    return temp;
}
}  // namespace

bool fileExists(std::string_view name) {
    std::error_code ec;
    return !name.empty() && fs::exists(toPath(name), ec);
}

bool isDirectory(std::string_view name) {
    std::error_code ec;
    return !name.empty() && fs::is_directory(toPath(name), ec);
}

bool deleteFile(std::string_view name) {
    std::error_code ec;
    fs::remove(toPath(name), ec);
    return !fs::exists(toPath(name), ec);
}

bool copyFile(std::string_view from, std::string_view to) {
    const fs::path target = toPath(to);
    const fs::path temp = besideTarget(target);
    std::error_code ec;
    fs::copy_file(toPath(from), temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

bool renameFile(std::string_view from, std::string_view to) {
    std::error_code ec;
    fs::rename(toPath(from), toPath(to), ec);
    return !ec;
}

bool createDirectory(std::string_view name) {
    std::error_code error;
    return createDirectory(name, error);
}

bool createDirectory(std::string_view name, std::error_code& error) {
    error.clear();
    std::error_code ec;
    fs::path p = toPath(name);
    if (fs::is_directory(p, ec)) return true;
    fs::create_directories(p, error);
    if (fs::is_directory(p, ec)) {
        error.clear();
        return true;
    }
    return false;
}

std::string currentDirectory() {
    std::error_code ec;
    return withTrailingSeparator(fs::current_path(ec).string());
}

bool changeDirectory(std::string_view name) {
    std::error_code ec;
    fs::current_path(toPath(name), ec);
    return !ec;
}

int FileFailure::status() const { return error ? error.value() : EIO; }

std::string FileFailure::reason() const {
    return std::error_code(status(), std::generic_category()).message();
}

std::string fileFailureMessage(std::string_view name, const FileFailure& failure) {
    switch (failure.step) {
        case FileFailure::Step::Open:
            break;
        case FileFailure::Step::Write:
            return "Error writing " + std::string(name) + ": " + failure.reason();
        case FileFailure::Step::Replace:
            return "Error replacing " + std::string(name) + ": " + failure.reason();
    }
    return "Error opening " + std::string(name);
}

bool replaceFileContents(std::string_view name, std::string_view bytes) {
    FileFailure failure;
    return replaceFileContents(name, bytes, failure);
}

bool replaceFileContents(std::string_view name, std::string_view bytes, FileFailure& failure) {
    const fs::path target = toPath(name);
    const fs::path temp = besideTarget(target);
    // C streams, because they leave the system's reason in errno at the call that failed.
    auto fail = [&](FileFailure::Step step, int number) {
        failure.step = step;
        failure.error = std::error_code(number, std::generic_category());
        if (step != FileFailure::Step::Open) {
            std::error_code ec;
            fs::remove(temp, ec);
        }
        return false;
    };
    errno = 0;
    std::FILE* out = std::fopen(temp.string().c_str(), "wb");
    if (!out) return fail(FileFailure::Step::Open, errno);
    errno = 0;
    const bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
    int writeError = errno;
    errno = 0;
    const bool closed = std::fclose(out) == 0;
    if (written && !closed) writeError = errno;
    if (!written || !closed) return fail(FileFailure::Step::Write, writeError);
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) return fail(FileFailure::Step::Replace, ec.value());
    return true;
}

bool readFileBytes(std::string_view name, std::string& bytes) {
    std::ifstream in(toPath(name), std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return true;
}

bool typeFile(std::string_view name, std::ostream& out) {
    std::ifstream in(toPath(name), std::ios::binary);
    if (!in) return false;
    out << in.rdbuf();
    out.flush();
    return true;
}

}  // namespace kesh

#include "support/report.h"
#include "support/text.h"

namespace kesh {

bool nameFits(std::string_view name) { return trimRight(name).size() <= kNameLength; }

std::string nameTooLongMessage(std::string_view name) {
    const std::string_view trimmed = trimRight(name);
    return "File name too long (" + std::to_string(trimmed.size()) + " characters, at most " +
           std::to_string(kNameLength) + "): " + std::string(trimmed);
}

void requireNameFits(std::string_view name, Reporter& reporter) {
    if (!nameFits(name)) reporter.fail(nameTooLongMessage(name), code::NameTooLong, severity::Fatal);
}

std::string expandEnvironmentDirectory(std::string_view name, std::string_view environmentDirectory,
                                       Reporter& reporter) {
    std::string_view trimmed = trimRight(name);
    auto first = trimmed.find('%');
    if (first == std::string_view::npos) return std::string(name);
    auto second = first == 0 ? trimmed.find('%', 1) : std::string_view::npos;
    if (first != 0 || second == std::string_view::npos || second < 2) {
        std::string message = "Error specifying KESHENV directory in filename " + std::string(trimmed);
        reporter.log(severity::Error, message, code::EnvironmentToken);
        reporter.writeReturnStatus(message, code::EnvironmentToken);
        stopOnError(code::EnvironmentToken, message);
    }
    std::string out = std::string(trimRight(environmentDirectory)) + std::string(trimmed.substr(second + 1));
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (isSeparator(out[i]) && isSeparator(out[i + 1])) {
            out.erase(i + 1, 1);
            break;
        }
    }
    return out;
}

}  // namespace kesh
