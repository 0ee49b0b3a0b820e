#include "spectra/spectrum_readers.h"

#include "spectra/jcamp_reader.h"
#include "spectra/opus_file.h"
#include "spectra/spc_file.h"

namespace kesh {

namespace {

const SpectrumReader kReaders[] = {
    {SpectrumFormat::Spc, isSpcFile, readSpcHeader, readSpcRegion},
    {SpectrumFormat::Opus, isOpusFile, readOpusHeader, readOpusRegion},
    {SpectrumFormat::Jcamp, isJcampFile, readJcampHeader, readJcampRegion},
};

}  // namespace

const SpectrumReader* findSpectrumReader(std::string_view firstBytes) {
    for (const SpectrumReader& reader : kReaders)
        if (reader.detect(firstBytes)) return &reader;
    return nullptr;
}

}  // namespace kesh
