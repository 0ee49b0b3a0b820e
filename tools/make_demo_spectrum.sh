#!/usr/bin/env bash
# Makes examples/demo_measured.spc, the "measured" spectrum of the demo fit: kesh5 simulates the demo
# cell of examples/kesh5.prm at the true composition below, with Gaussian noise, and the result is copied
# into examples/.
#
# The simulation variant of kesh5.prm differs only in the tagged data lines: no measured spectrum, run
# name demo_measured, 0 iterations (one simulation), a window wide enough to cover the whole model grid
# of the fit (2150-2240 cm-1 with its extension becomes a 2131-2259 cm-1 grid), an explicit point spacing,
# the signal-to-noise ratio and the true amounts. The noise generator is seeded from the clock, so every
# run draws new noise.
#
# Usage: bash tools/make_demo_spectrum.sh        (builds kesh5 into build/ when KESH5_BIN is not set)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

CO_PPM=450.0     # true CO amount
N2O_PPM=300.0    # true N2O amount
SPACING=0.125    # point spacing of the measured spectrum, cm-1 (a quarter of the 0.5 cm-1 resolution)
SNR=500          # signal-to-noise ratio: noise of standard deviation 1/SNR in transmission
LOW=2130.0       # range of the written spectrum, cm-1
HIGH=2260.0

bin=${KESH5_BIN:-}
if [ -z "$bin" ]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j"$(nproc)" --target kesh5
  bin=$root/build/src/run/kesh5
fi

for tag in "spectra" "run name" "iterations" "window" "CO " "N2O "; do
  grep -v '^!' examples/kesh5.prm | grep -q "! $tag" || { echo "examples/kesh5.prm has no line tagged '! $tag'" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/. "$work/"
rm -f "$work/demo_measured.spc"

awk -v co="$CO_PPM" -v n2o="$N2O_PPM" -v dx="$SPACING" -v snr="$SNR" -v low="$LOW" -v high="$HIGH" '
  /^!/              { print; next }
  /! spectra *$/    { print "'"''  ''"'"; next }
  /! run name *$/   { print "demo_measured"; next }
  /! iterations *$/ { print "0"; next }
  /! window *$/     { print low, high, $3, dx, snr, $6; next }
  /! CO /           { $2 = co;  print; next }
  /! N2O /          { $2 = n2o; print; next }
  { print }
' examples/kesh5.prm >"$work/simulate.prm"

(cd "$work" && KESH5="$work" "$bin" '-in:%KESHENV%simulate.prm' </dev/null)
cp "$work/demo_measured.spc" examples/demo_measured.spc
echo "Wrote examples/demo_measured.spc: CO $CO_PPM ppm, N2O $N2O_PPM ppm, SNR $SNR," \
  "$LOW-$HIGH cm-1 every $SPACING cm-1"
