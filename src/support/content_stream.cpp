/*
 * Opens a file as an istream of its decoded content. open sniffs the first 8 bytes for a
 * compression signature. It then hands out the plain ifstream, or it wraps a Decoder in a
 * streambuf. Each stream decoder pulls 256 KiB chunks from a RawInput and feeds its library until
 * the caller's buffer is full or the data end. At the end, or after damage or a read failure,
 * done_ is set (error too for failures), and from then on read returns 0. The streambuf turns that
 * 0 into end of file, so callers see a short read and ask failed() and error() why.
 */
#include "support/content_stream.h"

#include <bzlib.h>
#include <lzma.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <streambuf>
#include <vector>

#include "support/text.h"

namespace kesh {

// substr clamps to b's length, so input shorter than a signature never matches it. "BZh" must be
// followed by a block-size digit from 1 to 9.
Compression compressionFromBytes(std::string_view b) {
    auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
    if (starts("\x1F\x8B")) return Compression::Gzip;
    if (starts("BZh") && b.size() >= 4 && b[3] >= '1' && b[3] <= '9') return Compression::Bzip2;
    // The literal is split because a hex escape would swallow the following "7". The explicit
    // length 6 keeps the trailing NUL in the signature.
    if (starts(std::string_view("\xFD"
                                "7zXZ\0",
                                6)))
        return Compression::Xz;
    if (starts("\x28\xB5\x2F\xFD")) return Compression::Zstd;
    // These are the zip local-file-header and empty-archive signatures.
    if (starts("PK\x03\x04") || starts("PK\x05\x06")) return Compression::Zip;
    return Compression::None;
}

const char* compressionName(Compression form) {
    switch (form) {
        case Compression::None:
            return "plain";
        case Compression::Gzip:
            return "gzip";
        case Compression::Bzip2:
            return "bzip2";
        case Compression::Xz:
            return "xz";
        case Compression::Zstd:
            return "zstd";
        case Compression::Zip:
            return "zip";
    }
    // Reached only for a value outside the enumerators.
    return "plain";
}

namespace {

// Each raw chunk is 262144 bytes.
constexpr std::size_t kChunk = 1 << 18;

std::string truncatedMessage(Compression form) {
    return std::string(compressionName(form)) + " data end early: the file is truncated";
}

// The decoded bytes of one file.
class Decoder {
  public:
    // A virtual destructor, so destroying through unique_ptr<Decoder> runs the library cleanup of
    // the derived class.
    virtual ~Decoder() = default;
    // Up to n decoded bytes into out; 0 at the end of the data and after a failure (error set).
    virtual std::size_t read(char* out, std::size_t n) = 0;
    // Empty until a failure. finish never overwrites it, so the first reason stays.
    std::string error;
};

// The compressed bytes of a file in chunks.
class RawInput {
  public:
    // The chunk buffer is allocated once and reused for every chunk.
    explicit RawInput(std::unique_ptr<std::ifstream> in) : in_(std::move(in)), chunk_(kChunk) {}
    // The next chunk; false at the end of the file (and on a read error, then bad() is true).
    bool next(const unsigned char*& data, std::size_t& size) {
        // The last, partial chunk leaves the stream failed. It is still delivered, and only the
        // call after it returns false.
        if (!*in_) return false;
        in_->read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
        size = static_cast<std::size_t>(in_->gcount());
        data = reinterpret_cast<const unsigned char*>(chunk_.data());
        // data stays valid only until the next call, which overwrites the same buffer.
        return size > 0;
    }
    // Tells a read error apart from a plain end of file.
    bool bad() const { return in_->bad(); }

  private:
    std::unique_ptr<std::ifstream> in_;
    std::vector<char> chunk_;
};

// Ends the data: after a failure with its reason, at the end without one.
std::size_t finish(std::string& error, bool& done, std::string why, std::size_t produced) {
    // An empty why marks a clean end. The count produced is returned, so bytes decoded before the
    // end still reach the caller.
    done = true;
    if (!why.empty() && error.empty()) error = std::move(why);
    return produced;
}

class GzipDecoder : public Decoder {
  public:
    explicit GzipDecoder(std::unique_ptr<std::ifstream> in) : raw_(std::move(in)) {
        // Window bits 15 + 16 make zlib expect a gzip wrapper. When start-up fails, read returns 0
        // at once with error set.
        if (inflateInit2(&z_, 15 + 16) != Z_OK) error = "gzip decoder cannot start", done_ = true;
    }
    ~GzipDecoder() override { inflateEnd(&z_); }

    std::size_t read(char* out, std::size_t n) override {
        if (done_) return 0;
        z_.next_out = reinterpret_cast<Bytef*>(out);
        // avail_out is a uInt, so requests are capped at 2^30. A larger request gets a short
        // count, and the caller reads again.
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        const uInt wanted = z_.avail_out;
        while (z_.avail_out > 0) {
            // The input ran out before the member ended: a read error if the raw stream is bad,
            // otherwise truncation.
            if (z_.avail_in == 0 && !refill())
                return finish(error, done_, raw_.bad() ? "read error" : truncatedMessage(Compression::Gzip),
                              wanted - z_.avail_out);
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                // Another member may follow (as "cat a.gz b.gz" makes); other trailing bytes end the data.
                if (z_.avail_in == 0 && !refill()) return finish(error, done_, "", wanted - z_.avail_out);
                // Only a byte matching the first gzip signature byte starts another member;
                // anything else after a member is ignored as a clean end.
                if (z_.next_in[0] != 0x1F) return finish(error, done_, "", wanted - z_.avail_out);
                // inflateReset keeps next_in and avail_in, so the next member decodes from the
                // bytes already buffered.
                inflateReset(&z_);
            } else if (r != Z_OK && (r != Z_BUF_ERROR || z_.avail_in > 0)) {
                return finish(error, done_, std::string("gzip data damaged: ") + (z_.msg ? z_.msg : "error"),
                              wanted - z_.avail_out);
            }
        }
        // The loop leaves only when the output is full, so this equals wanted.
        return wanted - z_.avail_out;
    }

  private:
    bool refill() {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        if (!raw_.next(data, size)) return false;
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        return true;
    }

    RawInput raw_;
    z_stream z_{};
    bool done_ = false;
};

class Bzip2Decoder : public Decoder {
  public:
    explicit Bzip2Decoder(std::unique_ptr<std::ifstream> in) : raw_(std::move(in)) { start(); }
    ~Bzip2Decoder() override {
        // The end call is skipped after a failed restart, so the stream is never ended twice.
        if (started_) BZ2_bzDecompressEnd(&b_);
    }

    std::size_t read(char* out, std::size_t n) override {
        if (done_) return 0;
        b_.next_out = out;
        // As for gzip, requests are capped at 2^30 because avail_out is unsigned.
        b_.avail_out = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
        const unsigned wanted = b_.avail_out;
        while (b_.avail_out > 0) {
            if (b_.avail_in == 0 && !refill())
                return finish(error, done_, raw_.bad() ? "read error" : truncatedMessage(Compression::Bzip2),
                              wanted - b_.avail_out);
            const int r = BZ2_bzDecompress(&b_);
            if (r == BZ_STREAM_END) {
                // Another stream may follow (parallel compressors write several).
                if (b_.avail_in == 0 && !refill()) return finish(error, done_, "", wanted - b_.avail_out);
                // 'B' is the first byte of the "BZh" stream signature; other trailing bytes end
                // the data cleanly.
                if (b_.next_in[0] != 'B') return finish(error, done_, "", wanted - b_.avail_out);
                // bzip2 has no reset. The unconsumed input is saved, and the decoder is ended and
                // started again, because start() clears the whole stream. A failed start has
                // already set error, so finish keeps that reason.
                const char* next = b_.next_in;
                const unsigned avail = b_.avail_in;
                BZ2_bzDecompressEnd(&b_);
                started_ = false;
                if (!start()) return finish(error, done_, "", wanted - b_.avail_out);
                b_.next_in = const_cast<char*>(next);
                b_.avail_in = avail;
            } else if (r != BZ_OK) {
                const char* why = r == BZ_DATA_ERROR         ? "bzip2 data damaged (CRC or structure)"
                                  : r == BZ_DATA_ERROR_MAGIC ? "bzip2 data damaged (bad stream header)"
                                  : r == BZ_MEM_ERROR        ? "bzip2 decoder out of memory"
                                                             : "bzip2 decoder error";
                return finish(error, done_, why, wanted - b_.avail_out);
            }
        }
        return wanted - b_.avail_out;
    }

  private:
    // Clears b_ but keeps the output pointer and space, so a restart in mid-read keeps filling the
    // same caller buffer.
    bool start() {
        char* next = b_.next_out;
        const unsigned avail = b_.avail_out;
        b_ = bz_stream{};
        b_.next_out = next;
        b_.avail_out = avail;
        started_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
        if (!started_) error = "bzip2 decoder cannot start", done_ = true;
        return started_;
    }
    bool refill() {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        if (!raw_.next(data, size)) return false;
        b_.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
        b_.avail_in = static_cast<unsigned>(size);
        return true;
    }

    RawInput raw_;
    bz_stream b_{};
    bool started_ = false;
    bool done_ = false;
};

class XzDecoder : public Decoder {
  public:
    explicit XzDecoder(std::unique_ptr<std::ifstream> in) : raw_(std::move(in)) {
        // UINT64_MAX sets no memory limit. LZMA_CONCATENATED decodes consecutive .xz streams, and
        // it needs LZMA_FINISH to learn where the input ends.
        if (lzma_stream_decoder(&s_, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
            error = "xz decoder cannot start", done_ = true;
    }
    ~XzDecoder() override { lzma_end(&s_); }

    std::size_t read(char* out, std::size_t n) override {
        if (done_) return 0;
        s_.next_out = reinterpret_cast<std::uint8_t*>(out);
        // avail_out is a size_t here, so no cap is needed.
        s_.avail_out = n;
        while (s_.avail_out > 0) {
            // Input is fetched only when the last chunk is used up and the file has not ended.
            // After the end, each call passes LZMA_FINISH.
            if (s_.avail_in == 0 && !inputEnded_) {
                const unsigned char* data = nullptr;
                std::size_t size = 0;
                if (raw_.next(data, size)) {
                    s_.next_in = data;
                    s_.avail_in = size;
                } else {
                    if (raw_.bad()) return finish(error, done_, "read error", n - s_.avail_out);
                    inputEnded_ = true;
                }
            }
            const lzma_ret r = lzma_code(&s_, inputEnded_ ? LZMA_FINISH : LZMA_RUN);
            // With concatenated decoding this comes only after the final stream, once the input
            // has been finished.
            if (r == LZMA_STREAM_END) return finish(error, done_, "", n - s_.avail_out);
            if (r == LZMA_OK) continue;
            // LZMA_BUF_ERROR means no progress is possible after LZMA_FINISH, so the input ended
            // early and the data count as truncated.
            const char* why = r == LZMA_BUF_ERROR       ? nullptr
                              : r == LZMA_DATA_ERROR    ? "xz data damaged"
                              : r == LZMA_FORMAT_ERROR  ? "not xz data"
                              : r == LZMA_OPTIONS_ERROR ? "xz options not supported"
                              : r == LZMA_MEM_ERROR     ? "xz decoder out of memory"
                                                        : "xz decoder error";
            return finish(error, done_, why ? why : truncatedMessage(Compression::Xz), n - s_.avail_out);
        }
        // The loop leaves only when the output is full.
        return n;
    }

  private:
    RawInput raw_;
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool inputEnded_ = false;
    bool done_ = false;
};

class ZstdDecoder : public Decoder {
  public:
    // A null context sets error, so read returns 0 from the first call.
    explicit ZstdDecoder(std::unique_ptr<std::ifstream> in) : raw_(std::move(in)), d_(ZSTD_createDCtx()) {
        if (!d_) error = "zstd decoder cannot start", done_ = true;
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(d_); }

    std::size_t read(char* out, std::size_t n) override {
        if (done_) return 0;
        ZSTD_outBuffer o{out, n, 0};
        while (o.pos < o.size) {
            // Fresh input is fetched only once the current buffer is fully consumed.
            if (in_.pos == in_.size) {
                const unsigned char* data = nullptr;
                std::size_t size = 0;
                if (raw_.next(data, size)) {
                    in_ = ZSTD_inBuffer{data, size, 0};
                } else {
                    if (raw_.bad()) return finish(error, done_, "read error", o.pos);
                    // No more input and the last frame is complete, so the data end cleanly.
                    // pending_ starts at 1, so input that ends before any frame completes is
                    // reported as truncated.
                    if (pending_ == 0) return finish(error, done_, "", o.pos);
                    // Without more input only output held back by the decoder can come.
                    const std::size_t before = o.pos;
                    // An empty input buffer lets the decoder flush output it still holds.
                    pending_ = ZSTD_decompressStream(d_, &o, &in_);
                    if (ZSTD_isError(pending_))
                        return finish(error, done_,
                                      std::string("zstd data damaged: ") + ZSTD_getErrorName(pending_),
                                      o.pos);
                    // No progress while a frame is still incomplete means truncation; with the
                    // frame complete it is a clean end.
                    if (o.pos == before)
                        return finish(error, done_, pending_ == 0 ? "" : truncatedMessage(Compression::Zstd),
                                      o.pos);
                    continue;
                }
            }
            // A return of 0 means a frame is fully decoded and flushed. A following frame in the
            // input makes it non-zero again.
            pending_ = ZSTD_decompressStream(d_, &o, &in_);
            if (ZSTD_isError(pending_))
                return finish(error, done_, std::string("zstd data damaged: ") + ZSTD_getErrorName(pending_),
                              o.pos);
        }
        return o.pos;
    }

  private:
    RawInput raw_;
    ZSTD_DCtx* d_;
    ZSTD_inBuffer in_{nullptr, 0, 0};
    std::size_t pending_ = 1;  // 0 once a frame is complete
    bool done_ = false;
};

// The one file of a zip archive (libzip checks its CRC-32 as it is read).
class ZipDecoder : public Decoder {
  public:
    // error is set when the archive cannot be read or does not hold exactly one file.
    explicit ZipDecoder(const std::string& path) {
        int code = 0;
        // The archive is opened read-only, with libzip's extra consistency checks.
        archive_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        if (!archive_) {
            zip_error_t e;
            // The open error code is turned into text through a zip_error_t.
            zip_error_init_with_code(&e, code);
            error = std::string("zip archive not readable: ") + zip_error_strerror(&e);
            zip_error_fini(&e);
            done_ = true;
            return;
        }
        std::vector<zip_uint64_t> files, parFiles;
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0);
            // Entries without a name, and directory entries ending in "/", are not counted as
            // files.
            if (!name || endsWith(name, "/")) continue;
            files.push_back(static_cast<zip_uint64_t>(i));
            if (endsWith(lowerAscii(name), ".par")) parFiles.push_back(static_cast<zip_uint64_t>(i));
        }
        // Accepted when there is exactly one file, or else exactly one ".par" file among several.
        // For example, readme.txt plus model.par opens model.par.
        if (files.size() != 1 && parFiles.size() != 1) {
            error = "the zip archive holds " + std::to_string(files.size()) + " files, not one (.par) file";
            done_ = true;
            return;
        }
        file_ = zip_fopen_index(archive_, files.size() == 1 ? files[0] : parFiles[0], 0);
        if (!file_) {
            error = std::string("zip archive not readable: ") + zip_strerror(archive_);
            done_ = true;
        }
    }
    ~ZipDecoder() override {
        if (file_) zip_fclose(file_);
        if (archive_) zip_discard(archive_);
    }

    std::size_t read(char* out, std::size_t n) override {
        if (done_) return 0;
        // A negative count is a read or CRC failure, and 0 is the end of the entry.
        const zip_int64_t got = zip_fread(file_, out, static_cast<zip_uint64_t>(n));
        if (got < 0)
            return finish(error, done_, std::string("zip data damaged: ") + zip_file_strerror(file_), 0);
        if (got == 0) done_ = true;
        return static_cast<std::size_t>(got);
    }

  private:
    zip_t* archive_ = nullptr;
    zip_file_t* file_ = nullptr;
    bool done_ = false;
};

}  // namespace

// The decoded bytes as a stream buffer; large reads go straight from the decoder to the reader.
class ContentStream::Buffer : public std::streambuf {
  public:
    // The 64 KiB get area starts empty, so the first access calls underflow.
    explicit Buffer(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)), area_(1 << 16) {}
    const Decoder& decoder() const { return *decoder_; }

  protected:
    // Called when the get area is empty. The area is refilled from the decoder, and a 0 from the
    // decoder becomes end of file, whether the data ended or failed.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const std::size_t got = decoder_->read(area_.data(), area_.size());
        if (got == 0) return traits_type::eof();
        setg(area_.data(), area_.data(), area_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

    // Buffered bytes are served first. After that, a remainder of at least 64 KiB is decoded
    // straight into the caller's memory, and a smaller one goes through the area. For example, a
    // read of 100000 with 1000 buffered copies 1000, then decodes 99000 directly.
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            const std::streamsize buffered = egptr() - gptr();
            if (buffered > 0) {
                const std::streamsize take = std::min(buffered, n - done);
                std::memcpy(s + done, gptr(), static_cast<std::size_t>(take));
                // take is at most the buffered count, at most 65536, so it fits gbump's int.
                gbump(static_cast<int>(take));
                done += take;
                continue;
            }
            if (n - done >= static_cast<std::streamsize>(area_.size())) {
                const std::size_t got = decoder_->read(s + done, static_cast<std::size_t>(n - done));
                // The decoder has ended or failed, so the count returned is short.
                if (got == 0) break;
                done += static_cast<std::streamsize>(got);
            } else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
                break;
            }
        }
        return done;
    }

  private:
    std::unique_ptr<Decoder> decoder_;
    std::vector<char> area_;
};

ContentStream::ContentStream() = default;
ContentStream::~ContentStream() = default;

bool ContentStream::open(const std::string& path) {
    // All previous state is cleared, so the object can be reopened. The istream goes before the
    // buffer it reads from.
    stream_.reset();
    buffer_.reset();
    openError_.clear();
    status_ = 0;
    compression_ = Compression::None;

    errno = 0;
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*file) {
        // errno is kept when the open set it; otherwise the status is 2.
        status_ = errno != 0 ? errno : 2;
        return false;
    }
    // Eight bytes cover the longest signature (6 bytes); a shorter file gives fewer, as gcount
    // says.
    char first[8] = {};
    file->read(first, sizeof first);
    compression_ = compressionFromBytes(std::string_view(first, static_cast<std::size_t>(file->gcount())));
    // Clears the end-of-file flag a short file leaves and rewinds, so the decoder or the caller
    // reads from byte 0, signature included.
    file->clear();
    file->seekg(0);

    std::unique_ptr<Decoder> decoder;
    switch (compression_) {
        case Compression::None:
            // A plain file is handed out as the ifstream itself, with no buffer or decoder.
            stream_ = std::move(file);
            return true;
        case Compression::Gzip:
            decoder = std::make_unique<GzipDecoder>(std::move(file));
            break;
        case Compression::Bzip2:
            decoder = std::make_unique<Bzip2Decoder>(std::move(file));
            break;
        case Compression::Xz:
            decoder = std::make_unique<XzDecoder>(std::move(file));
            break;
        case Compression::Zstd:
            decoder = std::make_unique<ZstdDecoder>(std::move(file));
            break;
        case Compression::Zip:
            // The stream is closed because libzip opens the path itself.
            file.reset();
            decoder = std::make_unique<ZipDecoder>(path);
            // Only zip problems found at open make open fail, with status_ 0. Start-up failures of
            // the other decoders show later through failed() and error().
            if (!decoder->error.empty()) {
                openError_ = decoder->error;
                return false;
            }
            break;
    }
    buffer_ = std::make_unique<Buffer>(std::move(decoder));
    stream_ = std::make_unique<std::istream>(buffer_.get());
    return true;
}

// Valid only after a successful open; otherwise stream_ is null.
std::istream& ContentStream::stream() { return *stream_; }

// A plain file never reports failure here; its read errors show only in the stream's own state.
bool ContentStream::failed() const {
    return !openError_.empty() || (buffer_ && !buffer_->decoder().error.empty());
}

// Gives openError_ when it is set or no decoder exists, otherwise the decoder's reason. It is
// empty when nothing has failed.
const std::string& ContentStream::error() const {
    return !openError_.empty() || !buffer_ ? openError_ : buffer_->decoder().error;
}

}  // namespace kesh
