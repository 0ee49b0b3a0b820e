#!/usr/bin/env bash
# Builds KESH5 and runs the demo fit: CO and N2O in a 10 cm cell (examples/kesh5.prm) fitted to the
# "measured" spectrum examples/demo_measured.spc, which kesh5 simulated with noise at CO 450 ppm and
# N2O 300 ppm. The fit starts about 30 % off. It runs on a copy of examples/ in a temporary directory
# that serves as the installation directory (KESH5) and keeps the results.
set -euo pipefail
CO_TRUE=450.0    # the composition of examples/demo_measured.spc (tools/make_demo_spectrum.sh)
N2O_TRUE=300.0
cd "$(dirname "$0")/.."
root=$PWD
bash tools/setup.sh
# The same build tree as the test command; only the program is built here.
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target kesh5

work=$(mktemp -d "${TMPDIR:-/tmp}/kesh5-demo.XXXXXX")
cp -r examples/. "$work/"
export KESH5="$work/"
cd "$work"

echo
echo "== kesh5 -in:%KESHENV%kesh5.prm   (KESH5=$KESH5)"
echo
status=0
"$root/build/src/run/kesh5" '-in:%KESHENV%kesh5.prm' </dev/null || status=$?
echo
if [ "$status" -ne 0 ]; then
  echo "== kesh5 stopped with exit status $status; return-status file KeshReturnStatus.txt:"
  cat KeshReturnStatus.txt 2>/dev/null || true
  echo "Files are in $work"
  exit "$status"
fi

echo "== Summary (kesh5.out): fitted values and their standard errors"
cat kesh5.out
echo
echo "== Fitted amounts against the truth demo_measured.spc was simulated with (started 30 % off)"
awk -v co="$CO_TRUE" -v n2o="$N2O_TRUE" '
  BEGIN { truth["#CO"] = co; truth["#N2O"] = n2o }
  ($1 in truth) {
    d = ($3 - truth[$1]) / $4; if (d < 0) d = -d
    printf "   %-4s %9.2f +- %5.2f ppm    truth %6.1f ppm    %.1f errors away\n", substr($1, 2), $3, $4, truth[$1], d
  }' kesh5.out
echo
echo "== Results are in $work"
echo "   Last_Result.txt     fitted parameters with errors, specmax, rms residual, iterations"
echo "   Last_fit.txt        wavenumber, measured, fitted, residual and one column per gas"
echo "   Last_fit.svg        the fit as a picture: measured and fitted, each gas alone, the residual (open it in a browser)"
echo "   Last_diagnostics.txt  is the residual noise? lag-1 autocorrelation and rms over the noise"
echo "   kesh5.out           the summary above"
echo "   KeshStuff/demo.hkp  the housekeeping record (everything printed above)"
echo "   KeshStuff/demo_xs.spc  optical depths of CO and N2O on the fine grid"
echo "   tracerLog.txt, KeshQuillfernLog.txt, KeshReturnStatus.txt   logs and return status"
echo "   (Last_fit.txt is plain columns for any plotting program: 1 wavenumber, 2 measured, 3 fitted,"
echo "    4 residual, 5 and 6 the CO and N2O transmission alone; the first line names them.)"
