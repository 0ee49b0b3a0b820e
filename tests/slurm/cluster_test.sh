#!/usr/bin/env bash
# tools/slurm/submit.sh on a real one-node Slurm cluster (tools/slurm/local_cluster.sh), started and
# stopped here. With a stand-in program for kesh5 (tests/slurm/standin.sh) two batches of 3 slices are
# submitted at once: in the first every task succeeds, and the merge job must run after all of them, in
# the results directory; in the second slice 2 fails, and the merge job must never run. Then the real
# program: a list of 10 rows (9 spectra that kesh5 simulates here, one missing) fitted in 3 slices and
# merged must give the CSV file and results table of the same batch in one process. Exits 77 (skip)
# where the cluster cannot run: not root, or slurm-wlm and munge cannot be installed.
#   cluster_test.sh SOURCE_DIR [KESH5_BINARY]
set -euo pipefail
source_dir=$(cd "$1" && pwd)
kesh5=
if [ -n "${2:-}" ]; then kesh5=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); fi
tools=$source_dir/tools/slurm
readonly SLICES=3 JOB_TIMEOUT=120

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

# In /tmp rather than TMPDIR: the cluster's Unix socket names must stay short.
work=$(mktemp -d /tmp/kesh-slurm.XXXXXX)
cluster=$work/cluster
cleanup() {
    local status=$?
    bash "$tools/local_cluster.sh" stop "$cluster" || true
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
        for f in "$cluster"/log/slurm*.log; do
            [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# shellcheck source=tests/slurm/check.sh
source "$source_dir/tests/slurm/check.sh"

t0=$(now)
start_status=0
conf=$(bash "$tools/local_cluster.sh" start "$cluster") || start_status=$?
[ "$start_status" -eq 0 ] || exit "$start_status"
export "${conf?}"
echo "cluster up: $(elapsed "$t0")"

# The states of a job (one per array task) until none is pending or running any more.
wait_job() {
    local id=$1 deadline states
    deadline=$(($(date +%s) + JOB_TIMEOUT))
    while :; do
        states=$(scontrol -o show job "$id" | grep -o 'JobState=[A-Z_]*' | sort)
        if ! grep -qE 'PENDING|RUNNING|COMPLETING|CONFIGURING|SUSPENDED|REQUEUE|RESIZING' <<<"$states"; then
            echo "$states"
            return 0
        fi
        [ "$(date +%s)" -lt "$deadline" ] || fail "job $id not finished after ${JOB_TIMEOUT} s: $states"
        sleep 0.2
    done
}

mkdir -p "$work/inst" "$work/input"
echo "! parameters" >"$work/input/run.prm"
printf 'spectrum_%d.spc\n' 1 2 3 4 5 6 7 8 >"$work/input/list.txt"
submit() {
    local results=$1
    shift
    env "$@" KESH5="$work/inst" KESH_STANDIN_SLEEP=1 bash "$tools/submit.sh" -d "$results" -b "$source_dir/tests/slurm/standin.sh" \
        "$work/input/run.prm" "$work/input/list.txt" "$SLICES" -cv:kesh5.csv -ow
}
t1=$(now)
good_ids=$(submit "$work/good")
bad_ids=$(submit "$work/bad" KESH_STANDIN_FAIL=2)
for ids in "$good_ids" "$bad_ids"; do
    grep -qE '^array [0-9]+$' <<<"$ids" && grep -qE '^merge [0-9]+$' <<<"$ids" ||
        fail "submit.sh did not print the job ids: $ids"
done
good_array=$(sed -n 's/^array //p' <<<"$good_ids") good_merge=$(sed -n 's/^merge //p' <<<"$good_ids")
bad_array=$(sed -n 's/^array //p' <<<"$bad_ids") bad_merge=$(sed -n 's/^merge //p' <<<"$bad_ids")

# All tasks succeed: each ran its slice in its own directory, the merge ran after the last of them.
states=$(wait_job "$good_array")
[ "$(grep -c '=COMPLETED$' <<<"$states")" -eq "$SLICES" ] || fail "array $good_array: $states"
[ "$(wait_job "$good_merge")" = JobState=COMPLETED ] || fail "merge job $good_merge did not complete"
echo "jobs done: $(elapsed "$t1")"
last_end=0
for ((k = 1; k <= SLICES; k++)); do
    dir=$work/good/slice_$k
    expect_lines "$dir/record.txt" "pwd $dir" "KESH5 $work/inst/" "arg -l" "arg -in:$work/input/run.prm" \
        "arg -ff:$work/input/list.txt" "arg -sl:$k/$SLICES" "arg -cv:$work/good/kesh5.csv" "arg -ow"
    [ -f "$dir/slurm-${good_array}_$k.out" ] || fail "no Slurm output file in $dir"
    end=$(value end "$dir/record.txt")
    [ -n "$end" ] || fail "slice $k did not finish"
    last_end=$(awk -v a="$last_end" -v b="$end" 'BEGIN { print (b > a) ? b : a }')
done
expect_lines "$work/good/record.txt" "pwd $work/good" "arg -mg:$SLICES" "arg -cv:$work/good/kesh5.csv"
awk -v s="$(value start "$work/good/record.txt")" -v e="$last_end" 'BEGIN { exit !(s >= e) }' ||
    fail "the merge job started before the last slice ended"

# Slice 2 fails: the other slices ran, the merge job was cancelled without running.
states=$(wait_job "$bad_array")
[ "$(grep -c '=COMPLETED$' <<<"$states")" -eq $((SLICES - 1)) ] && grep -q '=FAILED$' <<<"$states" ||
    fail "array $bad_array: $states"
[ "$(wait_job "$bad_merge")" = JobState=CANCELLED ] || fail "merge job $bad_merge was not cancelled"
[ ! -e "$work/bad/record.txt" ] || fail "the merge job ran although slice 2 failed"
for k in 1 3; do
    [ -n "$(value end "$work/bad/slice_$k/record.txt")" ] || fail "slice $k of the failing batch did not finish"
done

# The real program. The spectra: nine simulations of one run (one noise generator, so each its own noise);
# the fit: the simulation's file with wrong starting amounts and a baseline term, as the batch tests fit.
if [ -n "$kesh5" ]; then
    t3=$(now)
    inst=$work/kesh5 data=$work/data
    mkdir -p "$inst" "$data"
    cp -r "$source_dir/examples/." "$inst/"
    simulation=$source_dir/tests/run/data/simulation.prm
    sed -e 's/^0 .*! one simulation$/-9 ! nine simulations/' -e 's/2\.0  0\.05  0\.0  0 /2.0  0.05  1000.0  0 /' \
        "$simulation" >"$data/sim.prm"
    perl -0pe 's/^0 .*! one simulation$/20 ! fit/m; s/0\.05  0\.0  0 /0.0  0.0  0 /; s/100\.0  ppm/70.0  ppm/;
        s/20\.0  ppm/26.0  ppm/; s/\n0\n0\.0  0\.1  2/\n1  1.0\n0.0  0.1  2/' "$simulation" >"$data/fit.prm"
    (cd "$data" && KESH5=$inst "$kesh5" -in:sim.prm >sim.out 2>&1) || fail "the simulation failed: $(cat "$data/sim.out")"
    rm -f "$data"/*_Lay*.spc
    {
        for k in 1 2 3 4; do echo "sim_$k.spc"; done
        echo "gone.spc"
        for k in 5 6 7 8 9; do echo "sim_$k.spc"; done
    } >"$data/list.txt"
    # Its CSV file as far from the working directory as the merge's, which links the same fit pictures.
    mkdir -p "$work/single"
    (cd "$data" && KESH5=$inst "$kesh5" -l -in:fit.prm -ff:list.txt "-cv:$work/single/batch.csv" -ow \
        >single.out 2>&1) || fail "the batch in one process failed: $(tail -5 "$data/single.out")"
    ids=$(KESH5=$inst bash "$tools/submit.sh" -d "$work/real" -b "$kesh5" "$data/fit.prm" "$data/list.txt" \
        "$SLICES" -cv:batch.csv -ow)
    real_array=$(sed -n 's/^array //p' <<<"$ids") real_merge=$(sed -n 's/^merge //p' <<<"$ids")
    states=$(wait_job "$real_array")
    [ "$(grep -c '=COMPLETED$' <<<"$states")" -eq "$SLICES" ] ||
        fail "array $real_array: $states; $(cat "$work"/real/slice_*/slurm-*.out)"
    [ "$(wait_job "$real_merge")" = JobState=COMPLETED ] ||
        fail "merge job $real_merge did not complete: $(cat "$work"/real/slurm-merge-*.out)"
    masked() { sed -E 's#[0-9]{2}/[0-9]{2}/[0-9]{4}  [0-9]{2}:[0-9]{2}#<date time>#' "$1"; }
    diff <(masked "$work/single/batch.csv") <(masked "$work/real/batch.csv") >&2 ||
        fail "the merged CSV file is not the one of the batch in one process"
    cmp "$work/single/batch_results.csv" "$work/real/batch_results.csv" ||
        fail "the merged results table is not the one of the batch in one process"
    [ "$(grep -c '' "$work/real/batch_results.csv")" -eq 11 ] || fail "the results table lacks rows"
    expect_lines "$work/real/KeshReturnStatus.txt" "    0    Merge $work/real/batch.csv - no error"
    echo "kesh5 batch of 10 rows in $SLICES slices and its merge: $(elapsed "$t3")"
fi

t2=$(now)
bash "$tools/local_cluster.sh" stop "$cluster"
echo "cluster down: $(elapsed "$t2"); whole test $(elapsed "$t0")"
