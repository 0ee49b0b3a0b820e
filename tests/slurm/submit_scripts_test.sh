#!/usr/bin/env bash
# tools/slurm/submit.sh without Slurm (-n): the job scripts it writes, run by hand as Slurm would run
# them, start the program in the right directory with the right arguments, whatever blanks and
# percent signs the names hold; answers it cannot run with are refused before anything is written.
#   submit_scripts_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
submit=$source_dir/tools/slurm/submit.sh
standin=$source_dir/tests/slurm/standin.sh

# shellcheck source=tests/slurm/check.sh
source "$source_dir/tests/slurm/check.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/kesh-submit.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p "inst dir" "in put"
echo "! parameters" >"in put/a run.prm"
echo "spectrum.spc" >"in put/the list.txt"
cp "$standin" "stand in"

# Refusals: no CSV answer, a bad slice count, a missing parameter file, no KESH5.
refused() {
    local why=$1
    shift
    if out=$(KESH5="$work/inst dir" bash "$submit" -n -d refused -b "./stand in" "$@" 2>&1); then
        fail "accepted $why: $*"
    fi
    grep -qF -- "$why" <<<"$out" || fail "refusal of '$*' does not say '$why': $out"
    [ ! -e refused ] || fail "results directory made for a refused submission: $*"
}
refused "-cv:FILE" "in put/a run" "in put/the list.txt" 3 -ow
refused "1..1000" "in put/a run" "in put/the list.txt" 0 -cv:k.csv
refused "1..1000" "in put/a run" "in put/the list.txt" 3x -cv:k.csv
refused "parameter file not found" "in put/no run" "in put/the list.txt" 3 -cv:k.csv
refused "cannot hold -np:4" "in put/a run" "in put/the list.txt" 3 -cv:k.csv -np:4
refused "cannot hold -sl:1/2" "in put/a run" "in put/the list.txt" 3 -cv:k.csv -sl:1/2
refused "1..1024" -c 0 "in put/a run" "in put/the list.txt" 3 -cv:k.csv
if out=$(env -u KESH5 bash "$submit" -n -b "./stand in" "in put/a run" "in put/the list.txt" 3 -cv:k.csv 2>&1); then
    fail "accepted without KESH5"
fi

# A submission into a results directory whose name needs quoting and holds a % (a Slurm file pattern
# character), with the parameter file given without its extension.
results="res %j dir"
out=$(KESH5="inst dir" bash "$submit" -n -d "$results" -b "./stand in" -s --time=5 \
    "in put/a run" "in put/the list.txt" 3 "-cv:out put.csv" -ow -sk:1)
abs=$work/$results
grep -qxF "results $abs" <<<"$out" || fail "no results line: $out"
grep -qF -- "--array=1-3" <<<"$out" || fail "no array of 3 tasks: $out"
grep -qF -- "--output=$(printf '%q' "$work/res %%j dir")/slice_%a/" <<<"$out" ||
    fail "the % of the directory name is not escaped in the output pattern: $out"
grep -qF -- "--dependency=afterok:" <<<"$out" || fail "no afterok dependency: $out"
grep -qF -- "--time=5" <<<"$out" || fail "the sbatch option is not passed on: $out"

common=("arg -l" "arg -in:$work/in put/a run" "arg -ff:$work/in put/the list.txt"
    "arg -cv:$abs/out put.csv" "arg -ow" "arg -sk:1" "KESH5 $work/inst dir/")
for k in 1 3; do
    [ -d "$abs/slice_$k" ] || fail "slice directory $k not made"
    (cd / && SLURM_ARRAY_TASK_ID=$k bash "$abs/slice.sbatch") || fail "slice task $k failed"
    expect_lines "$abs/slice_$k/record.txt" "pwd $abs/slice_$k" "arg -sl:$k/3" "${common[@]}" \
        "arg -sf:$abs/slice_$k/KeshReturnStatus.txt"
done
(cd / && env -u SLURM_ARRAY_TASK_ID bash "$abs/slice.sbatch" 2>/dev/null) && fail "slice task ran outside an array"
(cd / && bash "$abs/merge.sbatch") || fail "merge job failed"
expect_lines "$abs/record.txt" "pwd $abs" "arg -mg:3" "${common[@]}" "arg -sf:$abs/KeshReturnStatus.txt"

# Without -kg the merge waits for every task to succeed; with it for every task to end (a slice with failed
# spectra exits 1 having written its part). -c gives each task CPUs and the slice as many workers.
grep -qF -- "--dependency=afterok:" <<<"$out" || fail "no afterok dependency without -kg: $out"
out=$(KESH5="inst dir" bash "$submit" -n -d kg -b "./stand in" -c 4 "in put/a run" "in put/the list.txt" 2 \
    -cv:k.csv -kg)
grep -qF -- "--dependency=afterany:" <<<"$out" || fail "no afterany dependency with -kg: $out"
grep -qF -- "--cpus-per-task=4" <<<"$out" || fail "no --cpus-per-task=4 with -c 4: $out"
(cd / && SLURM_ARRAY_TASK_ID=1 bash "$work/kg/slice.sbatch") || fail "slice task failed"
expect_lines "$work/kg/slice_1/record.txt" "arg -sl:1/2" "arg -np:4" "arg -kg"
(cd / && bash "$work/kg/merge.sbatch") || fail "merge job failed"
! grep -q '^arg -np' "$work/kg/record.txt" || fail "the merge job was given workers"

# A status file named in the answers is the user's: none is added.
KESH5="inst dir" bash "$submit" -n -d own -b "./stand in" "in put/a run" "in put/the list.txt" 2 \
    -cv:/tmp/x.csv -sf:own.txt >/dev/null
(cd / && SLURM_ARRAY_TASK_ID=2 bash "$work/own/slice.sbatch") || fail "slice task failed"
expect_lines "$work/own/slice_2/record.txt" "arg -cv:/tmp/x.csv" "arg -sf:own.txt"
[ "$(grep -c '^arg -sf:' "$work/own/slice_2/record.txt")" = 1 ] || fail "a second status file was added"
echo "submit.sh job scripts: ok"
