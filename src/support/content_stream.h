#pragma once
// A file's content as an input stream, decompressed on the way when the file is compressed: gzip, bzip2,
// xz and zstd streams (concatenated members and frames included) and zip archives that hold one file. The
// form is told by the first bytes, never by the name.
//
// A plain file is read through an std::ifstream, so the stream can seek (readers may bisect it). A
// compressed file streams through its decompressor from the start and cannot seek. Every form checks what
// its format lets it check (gzip CRC-32 and length, bzip2 block CRCs, xz and zstd checksums when written,
// zip CRC-32); damaged or truncated data end the stream early and leave failed() set with the reason, so
// a reader checks failed() after its last read before it trusts what it read.
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace kesh {

enum class Compression { None, Gzip, Bzip2, Xz, Zstd, Zip };

// The form that a file's first bytes (six or more) show; None for anything else.
Compression compressionFromBytes(std::string_view firstBytes);
// "plain", "gzip", "bzip2", "xz", "zstd" or "zip".
const char* compressionName(Compression form);

class ContentStream {
  public:
    ContentStream();
    ~ContentStream();
    ContentStream(const ContentStream&) = delete;
    ContentStream& operator=(const ContentStream&) = delete;

    // Opens a file (a name as the file system takes it). false when it cannot be opened (status() holds
    // errno, error() is empty) or when a zip archive cannot be read or does not hold exactly one file
    // (error() says why).
    bool open(const std::string& path);

    std::istream& stream();
    Compression compression() const { return compression_; }
    // True once the decompressor met damaged or truncated data; error() says what.
    bool failed() const;
    const std::string& error() const;
    int status() const { return status_; }

  private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;        // the decompressor, for a compressed file
    std::unique_ptr<std::istream> stream_;  // over buffer_ (destroyed before it) or a plain std::ifstream
    Compression compression_ = Compression::None;
    std::string openError_;
    int status_ = 0;
};

}  // namespace kesh
