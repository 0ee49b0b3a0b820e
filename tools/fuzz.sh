#!/bin/sh
# Builds the libFuzzer targets for the spectrum readers with clang (address and undefined-behaviour
# sanitizers) and runs each for the given number of seconds (default 60), starting from the seed corpora
# in fuzz/corpus/ (and the shared real spectrum files when present, read only; the real JCAMP-DX files are
# copied into the working corpus, as libFuzzer takes single files as inputs to replay, not as seeds), with
# the dictionary fuzz/<target>.dict when there is one.
#
#   tools/fuzz.sh [seconds] [spc|opus|jcamp ...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"spc opus jcamp"}
out=${KESH_FUZZ_DIR:-$root/build-fuzz}
shared=${KESH_SHARED_DATA:-$root/../shared/data}
mkdir -p "$out"

CXX=${CXX_FUZZ:-clang++}
flags="-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root/src"
sources="$root/src/spectra/spectrum.cpp $root/src/spectra/spectrum_file.cpp $root/src/spectra/spectrum_readers.cpp
         $root/src/spectra/spc_file.cpp $root/src/spectra/opus_file.cpp $root/src/spectra/jcamp.cpp
         $root/src/spectra/jcamp_reader.cpp
         $root/src/support/report.cpp $root/src/support/files.cpp $root/src/support/text.cpp
         $root/src/support/textio.cpp"

for t in $targets; do
    echo "building ${t}_reader_fuzz"
    # shellcheck disable=SC2086
    $CXX $flags -o "$out/${t}_reader_fuzz" "$root/fuzz/${t}_reader_fuzz.cpp" $sources -lfmt
    corpus="$out/corpus_$t"
    mkdir -p "$corpus"
    seeds="$root/fuzz/corpus/$t"
    real=""
    case $t in
        spc) real="$shared/spectra/spc" ;;
        opus) real="$shared/spectra/opus" ;;
        jcamp) for f in "$shared"/reference/*.jdx; do if [ -f "$f" ]; then cp -f "$f" "$corpus/"; fi; done ;;
    esac
    [ -n "$real" ] && [ -d "$real" ] || real=""
    dict=""
    [ -f "$root/fuzz/$t.dict" ] && dict="-dict=$root/fuzz/$t.dict"
    echo "running ${t}_reader_fuzz for $seconds s"
    # shellcheck disable=SC2086
    "$out/${t}_reader_fuzz" -max_total_time="$seconds" -max_len=400000 -rss_limit_mb=2048 \
        -artifact_prefix="$out/${t}_" -print_final_stats=1 $dict "$corpus" "$seeds" $real
done
