/*
 * Holds the format table and returns the first entry whose detect test accepts a file's first
 * bytes. Because the earliest match wins, the order of entries decides between formats whose tests
 * could both pass.
 */
#include "spectra/spectrum_readers.h"

#include "spectra/jcamp_reader.h"
#include "spectra/opus_file.h"
#include "spectra/spc_file.h"

namespace kesh {

namespace {

// An OPUS file is read as one spectrum.
int oneOpusSpectrum(ByteSource&, const std::string&, Reporter&) { return 1; }

// Entries are tried in this order: SPC, then OPUS, then JCAMP-DX.
const SpectrumReader kReaders[] = {
    {SpectrumFormat::Spc, isSpcFile, readSpcHeader, readSpcRegion, countSpcSubfiles},
    {SpectrumFormat::Opus, isOpusFile, readOpusHeader, readOpusRegion, oneOpusSpectrum},
    {SpectrumFormat::Jcamp, isJcampFile, readJcampHeader, readJcampRegion, countJcampSpectra},
};

}  // namespace

const SpectrumReader* findSpectrumReader(std::string_view firstBytes) {
    for (const SpectrumReader& reader : kReaders)
        if (reader.detect(firstBytes)) return &reader;
    return nullptr;
}

}  // namespace kesh
