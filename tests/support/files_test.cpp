/*
 * Tests the path and file helpers that accept both slash and backslash: locating separators and
 * converting them to native ones, resolving run file names against a run directory, renaming,
 * deleting and replacing files, and reading whole files. It also tests expanding a leading
 * environment token into a directory, where a malformed token stops the run with status 1003. Each
 * file test works in its own TempDir.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include "common/test_util.h"

namespace kesh {
namespace {

TEST(Paths, BothSeparatorsCount) {
    // The index of the last separator of either kind: in "C:\data/sub\run.prm" the final backslash
    // sits at index 11, after the forward slash at 7.
    EXPECT_EQ(lastSeparator("C:\\data/sub\\run.prm"), 11u);
    EXPECT_FALSE(hasSeparator("run.prm"));
    EXPECT_EQ(nativePath("a\\b/c"), "a" + nativeSeparator() + "b" + nativeSeparator() + "c");
    EXPECT_EQ(withTrailingSeparator("/opt/kesh"), "/opt/kesh" + nativeSeparator());
    // A trailing separator already present is kept as written, even when it is not the native one.
    EXPECT_EQ(withTrailingSeparator("KeshStuff\\"), "KeshStuff\\");
}

TEST(Paths, RunNamesResolveAgainstTheRunDirectory) {
    const std::string s = nativeSeparator();
    struct Case {
        const char* directory;
        const char* name;
        std::string expected;
    };
    // Relative names join the directory, and names that start with a separator or a drive letter
    // with a separator ignore it. An empty directory leaves the name relative.
    const Case cases[] = {
        {"/work/run/", "spec.spc", s + "work" + s + "run" + s + "spec.spc"},
        {"/work/run", "sub\\spec.spc", s + "work" + s + "run" + s + "sub" + s + "spec.spc"},
        {"/work/run/", "/data/spec.spc", s + "data" + s + "spec.spc"},
        {"/work/run/", "C:\\data\\spec.spc", "C:" + s + "data" + s + "spec.spc"},
        {"", "KeshStuff\\lines_5", "KeshStuff" + s + "lines_5"},
        {"/work/run/", "", ""},  // no name given: no file, not the directory
    };
    for (const Case& c : cases) EXPECT_EQ(runPath(c.directory, c.name), c.expected) << c.name;
    // A drive letter without a separator after it does not make a name absolute.
    EXPECT_FALSE(isAbsoluteName("C:relative"));
    EXPECT_FALSE(isAbsoluteName(""));
}

TEST(Files, RenameDeleteAndReplace) {
    test::TempDir dir;
    std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    test::writeText(a, "one");
    EXPECT_TRUE(replaceFileContents(b, "two"));
    EXPECT_EQ(test::readText(b), "two");
    std::error_code error;
    // renameFile replaces an existing target.
    EXPECT_TRUE(renameFile(b, a, error));  // over the existing a
    EXPECT_FALSE(error);
    EXPECT_EQ(test::readText(a), "two");
    EXPECT_FALSE(fileExists(b));
    EXPECT_TRUE(deleteFile(a));
    // Deleting a file that is already gone still reports success.
    EXPECT_TRUE(deleteFile(a));  // already gone
    EXPECT_FALSE(renameFile(a, b, error));
    EXPECT_TRUE(error);
    // Backslashes work in a name given to createDirectory, and it creates the missing parent x as
    // well.
    EXPECT_TRUE(createDirectory(dir.str() + "\\x\\y"));
    EXPECT_TRUE(isDirectory(dir.file("x/y")));
    // Only the target file sits in the directory afterwards.
    EXPECT_TRUE(replaceFileContents(dir.file("x/y/z.bin"), std::string("\0\1", 2)));
    int count = 0;
    // Counting the entries checks that replaceFileContents leaves nothing beside its target.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.file("x/y"))) ++count;
    EXPECT_EQ(count, 1);
}

// A file is read whole, NUL bytes included, whether its size is known beforehand or not.
TEST(Files, ReadWholeFiles) {
    test::TempDir dir;
    std::string content;
    for (int i = 0; i < 200000; ++i) content += static_cast<char>((i * 7919) % 256);
    const std::string name = dir.file("bytes.bin");
    ASSERT_TRUE(replaceFileContents(name, content));
    // The preset text shows that readFileBytes replaces the string rather than appending to it.
    std::string bytes = "earlier";
    EXPECT_TRUE(readFileBytes(name, bytes));
    EXPECT_EQ(bytes, content);
    ASSERT_TRUE(replaceFileContents(name, ""));
    // An empty file is a successful read of no bytes, while a missing file is a failure.
    EXPECT_TRUE(readFileBytes(name, bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(readFileBytes(dir.file("missing.bin"), bytes));

    // The files of /proc say size 0 and hold text.
    if (!fileExists("/proc/self/status")) GTEST_SKIP() << "no /proc on this system";
    EXPECT_TRUE(readFileBytes("/proc/self/status", bytes));
    EXPECT_NE(bytes.find("Name:"), std::string::npos) << bytes;
}

}  // namespace
}  // namespace kesh

#include <sstream>

#include "support/report.h"
#include "support/stop.h"

namespace kesh {
namespace {

// The leading %NAME% token, whatever the name, becomes the directory, and the separator after the
// token is dropped. Doubled separators later in the name stay, and a name without a token passes
// through unchanged.
TEST(EnvironmentToken, ExpandsOrStopsWith1003) {
    std::ostringstream console;
    Reporter rep(console);
    EXPECT_EQ(expandEnvironmentDirectory("%KESHENV%\\sub\\run.prm", "D:\\kesh\\", rep),
              "D:\\kesh\\sub\\run.prm");
    EXPECT_EQ(expandEnvironmentDirectory("%X%/a//b", "/opt/k/", rep), "/opt/k/a//b");
    EXPECT_EQ(expandEnvironmentDirectory("plain.prm", "/opt/k/", rep), "plain.prm");
    // The three bad tokens are an empty name, a token that is not at the start, and a token that
    // is never closed.
    for (const char* bad : {"%%x", "a%K%", "%open"}) {
        try {
            expandEnvironmentDirectory(bad, "/opt/k/", rep);
            ADD_FAILURE() << bad;
        } catch (const Stop& s) {
            EXPECT_EQ(s.statusCode(), 1003);
        }
    }
    // The status line right-aligns the code and puts four spaces before the message, which names
    // the offending file name.
    EXPECT_NE(console.str().find(" 1003    Error specifying KESHENV directory in filename a%K%"),
              std::string::npos);
}

}  // namespace
}  // namespace kesh
