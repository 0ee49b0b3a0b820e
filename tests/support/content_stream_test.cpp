// Compressed files read through ContentStream: each form made by its own command-line tool (an independent
// producer) reads back as the plain bytes, through small and large reads; concatenated members; truncated
// and damaged data reported; zip archives of one file; plain files stay seekable.
#include "support/content_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

#include "common/test_util.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;

struct Form {
    const char* tool;
    Compression compression;
};
const Form kForms[] = {{"gzip", Compression::Gzip},
                       {"bzip2", Compression::Bzip2},
                       {"xz", Compression::Xz},
                       {"zstd", Compression::Zstd},
                       {"zip", Compression::Zip}};

// Line-file-like text, about 160 bytes a line; 5000 lines are more than three read chunks of every decoder.
std::string sampleText(unsigned seed, int lines = 5000) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::ostringstream out;
    for (int i = 0; i < lines; ++i) {
        out << " 5" << (i % 3 + 1) << " " << 2000.0 + i * 0.01 << " " << u(rng) << "e-21 " << u(rng) << " "
            << std::string(100, static_cast<char>('a' + i % 26)) << "\n";
    }
    return out.str();
}

// The whole stream: a few lines with getline (small reads from the buffer), the rest in 1 MB reads
// (straight from the decoder), as the line reader takes it.
std::string readAll(std::istream& in) {
    std::string text, line;
    for (int i = 0; i < 100 && std::getline(in, line); ++i) text += line + "\n";
    std::vector<char> chunk(1 << 20);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    return text;
}

struct Scratch {
    test::TempDir dir;
    fs::path plain;
    std::string text;
    explicit Scratch(const std::string& content = sampleText(19))
        : plain(dir.path() / "lines.par"), text(content) {
        test::writeText(plain, text);
    }
    // The compressed copy, or an empty path when the tool is missing.
    fs::path compressed(const Form& f, const std::string& name = "copy") const {
        fs::path out = dir.path() / (name + "." + f.tool);
        return test::compressWithTool(f.tool, plain, out) ? out : fs::path();
    }
};

#define KESH_REQUIRE_TOOL(path, tool) \
    if ((path).empty()) GTEST_SKIP() << "the " << (tool) << " command is not installed"

TEST(ContentStream, EveryFormReadsAsThePlainBytes) {
    Scratch s;
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.tool);
        fs::path file = s.compressed(f);
        KESH_REQUIRE_TOOL(file, f.tool);
        ContentStream c;
        ASSERT_TRUE(c.open(file.string())) << c.error();
        EXPECT_EQ(c.compression(), f.compression);
        EXPECT_EQ(c.stream().tellg(), std::streampos(-1));  // not seekable: no bisection
        EXPECT_TRUE(readAll(c.stream()) == s.text);
        EXPECT_FALSE(c.failed()) << c.error();
    }
}

TEST(ContentStream, ConcatenatedMembersReadWhole) {
    Scratch a(sampleText(1, 1000)), b(sampleText(2, 1000));
    for (const Form& f : kForms) {
        if (f.compression == Compression::Zip) continue;
        SCOPED_TRACE(f.tool);
        fs::path first = a.compressed(f), second = b.compressed(f);
        KESH_REQUIRE_TOOL(first, f.tool);
        const fs::path both = a.dir.path() / (std::string("both.") + f.tool);
        test::writeText(both, test::readText(first) + test::readText(second));
        ContentStream c;
        ASSERT_TRUE(c.open(both.string()));
        EXPECT_TRUE(readAll(c.stream()) == a.text + b.text);
        EXPECT_FALSE(c.failed()) << c.error();
    }
}

TEST(ContentStream, TruncatedAndDamagedDataFail) {
    Scratch s;
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.tool);
        const fs::path file = s.compressed(f);
        KESH_REQUIRE_TOOL(file, f.tool);
        const std::string bytes = test::readText(file);

        struct Change {
            const char* what;
            std::string bytes;
        };
        std::string damaged = bytes;
        // A byte in the middle of the data; for gzip and zip the stored CRC-32, which only the check finds.
        const std::size_t at = f.compression == Compression::Gzip  ? bytes.size() - 8
                               : f.compression == Compression::Zip ? 14
                                                                   : bytes.size() / 2;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
        if (f.compression == Compression::Zip) {  // the central directory's copy of the CRC too
            const std::size_t central = damaged.rfind("PK\x01\x02");
            damaged[central + 16] = static_cast<char>(damaged[central + 16] ^ 0x55);
        }
        const Change changes[] = {{"cut in the middle", bytes.substr(0, bytes.size() / 2)},
                                  {"last byte cut", bytes.substr(0, bytes.size() - 1)},
                                  {"damaged", damaged}};
        for (const Change& change : changes) {
            SCOPED_TRACE(change.what);
            const fs::path bad = s.dir.path() / "bad";
            test::writeText(bad, change.bytes);
            ContentStream c;
            if (c.open(bad.string())) {
                const std::string text = readAll(c.stream());
                EXPECT_TRUE(c.failed());
                EXPECT_LE(text.size(), s.text.size());
            } else {
                // A zip archive cut short has lost its central directory.
                EXPECT_EQ(f.compression, Compression::Zip);
            }
            EXPECT_NE(c.error().find(f.tool), std::string::npos) << c.error();
            if (std::string(change.what) != "damaged" && f.compression != Compression::Zip) {
                EXPECT_NE(c.error().find("truncated"), std::string::npos) << c.error();
            }
        }
    }
}

TEST(ContentStream, ZipArchivesHoldOneFile) {
    Scratch s;
    const fs::path readme = s.dir.path() / "readme.txt";
    test::writeText(readme, "notes\n");
    const fs::path two = s.dir.path() / "two.zip";
    if (test::runTool({"zip", "-q", "-j", two.string(), readme.string(), s.plain.string()},
                      s.dir.path() / "log") != 0)
        GTEST_SKIP() << "the zip command is not installed";
    ContentStream c;
    ASSERT_TRUE(c.open(two.string())) << c.error();  // one of the two is a .par file
    EXPECT_TRUE(readAll(c.stream()) == s.text);

    const fs::path other = s.dir.path() / "other.txt";
    test::writeText(other, "more\n");
    const fs::path notes = s.dir.path() / "notes.zip";
    ASSERT_EQ(test::runTool({"zip", "-q", "-j", notes.string(), readme.string(), other.string()},
                            s.dir.path() / "log"),
              0);
    EXPECT_FALSE(c.open(notes.string()));
    EXPECT_NE(c.error().find("holds 2 files"), std::string::npos) << c.error();
}

TEST(ContentStream, PlainFilesAndFirstBytes) {
    Scratch s("line one\nline two\n");
    ContentStream c;
    ASSERT_TRUE(c.open(s.plain.string()));
    EXPECT_EQ(c.compression(), Compression::None);
    std::string line;
    std::getline(c.stream(), line);
    EXPECT_EQ(c.stream().tellg(), std::streampos(9));  // seekable
    EXPECT_FALSE(c.failed());

    EXPECT_FALSE(c.open((s.dir.path() / "missing.par").string()));
    EXPECT_EQ(c.status(), ENOENT);
    EXPECT_TRUE(c.error().empty());

    const std::pair<std::string, Compression> magic[] = {
        {std::string("\x1F\x8B\x08\x00", 4), Compression::Gzip},
        {"BZh91AY&SY", Compression::Bzip2},
        {"BZh0", Compression::None},
        {std::string("\xFD"
                     "7zXZ\0\0",
                     7),
         Compression::Xz},
        {std::string("\xFD"
                     "7zXZ",
                     5),
         Compression::None},
        {"\x28\xB5\x2F\xFD\x24", Compression::Zstd},
        {"PK\x03\x04", Compression::Zip},
        {" 51 2000.000000", Compression::None},
        {"", Compression::None},
    };
    for (const auto& [bytes, form] : magic)
        EXPECT_EQ(compressionFromBytes(bytes), form) << compressionName(form);
}

}  // namespace
}  // namespace kesh
