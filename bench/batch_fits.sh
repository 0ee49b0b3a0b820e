#!/usr/bin/env bash
# Fits per second over a list batch of 50 simulated spectra.
#
#   bench/batch_fits.sh [kesh5 binary] [number of spectra] [pressure]
#
# A scratch installation (a copy of examples/) gets one parameter file that simulates the spectra (CO and
# N2O, noise at SNR 1000, "maxIterations" -N writes sim_1.spc ... sim_N.spc) and one that fits them from
# starting amounts 30% off. The list batch then fits every spectrum; the time of that batch alone is
# reported. Pressure and temperature do not come from the list, so the cross sections are computed once;
# with "pressure" as third argument every list line carries the (unchanged) pressure, and every run
# computes them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kesh5=$(realpath "${1:-$root/build/src/run/kesh5}")
count=${2:-50}
columns="1 0 0 0 0"
suffix=""
if [ "${3:-}" = pressure ]; then
    columns="1 0 2 0 0"
    suffix=",1013.25"
fi
[ -x "$kesh5" ] || { echo "no kesh5 binary at $kesh5 (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/examples/." "$work/"
export KESH5="$work/"
cd "$work"

# prm <title> <iterations> <snr> <output spacing> <CO ppm> <N2O ppm>
prm() {
    cat <<EOF
'$1'
''  ''
''
''
'%KESH5%CO_N2O_demo.par'  '%KESH5%moldata.txt'
''
$2
2160.0  2200.0  2.0  $4  $3  0
1  1
1  1013.25 mb  F   25.0 C  F   1.0 m  0.0  0
2  0
5    $5  ppm  ''  ''  T  T
4    $6  ppm  ''  ''  T  T
1  1.0
0.0  0.1  2  0.0  0
F  F
20.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0
F  F  F  F  F  F  F  F
1.0  0.0  0.0
F  F  F  3
0.0  0.0  0.0
F  F  F
EOF
}

prm "simulated" "-$count" 1000.0 0.05 100.0 20.0 >sim.prm
prm "batch fit" 20 0.0 0.0 70.0 26.0 >fit.prm
"$kesh5" -in:sim.prm </dev/null >sim.log 2>&1 || { cat sim.log; exit 1; }
for i in $(seq 1 "$count"); do echo "sim_$i.spc$suffix"; done >list.txt

start=$(date +%s.%N)
printf 'fits.csv\n0\n%s\nn\n' "$columns" | "$kesh5" -l -in:fit.prm -ff:list.txt >fit.log 2>&1 ||
    { tail -20 fit.log; exit 1; }
end=$(date +%s.%N)

rows=$(grep -c '^sim_' fits.csv || true)
awk -v s="$start" -v e="$end" -v n="$count" -v r="$rows" 'BEGIN {
    t = e - s
    printf "%d spectra, %d CSV rows, %.2f s: %.2f fits per second (%.1f ms per fit)\n", n, r, t, n / t, 1000 * t / n
}'
