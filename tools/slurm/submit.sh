#!/usr/bin/env bash
# Submits a KESH5 list batch to Slurm: a job array with one task per slice of the list, and a merge job
# that joins the slices' results once every task has succeeded.
#
#   submit.sh [options] PRM LIST N ANSWER...
#
#   PRM      parameter file (given to the program as -in:PRM)
#   LIST     list of spectrum files (-ff:LIST)
#   N        number of slices, one array task each (1..1000)
#   ANSWER   the batch answers as the program's switches, given to every task and to the merge job;
#            -cv:FILE is required (nobody is there to answer the dialogue). A relative FILE is taken in
#            the results directory, so that every slice writes its part beside it.
#
#   -d DIR   results directory (default ./kesh5_slurm); slice K works in DIR/slice_K
#   -c CPUS  CPUs per slice task (default 1): sbatch --cpus-per-task=CPUS, and the slice runs its rows on
#            CPUS threads (-np:CPUS)
#   -b PROG  the program to run (default: $KESH5_PROGRAM, else kesh5 from PATH)
#   -k DIR   installation directory exported to the jobs as KESH5 (default: $KESH5)
#   -s OPT   an sbatch option for both jobs, e.g. -s --partition=short -s --time=02:00:00 (repeatable)
#   -n       write the job scripts and print the sbatch commands without submitting
#
# Task K runs, in DIR/slice_K:   PROG -l -in:PRM -ff:LIST -sl:K/N ANSWER... -sf:DIR/slice_K/KeshReturnStatus.txt
# the merge job, in DIR:         PROG -l -in:PRM -ff:LIST -mg:N ANSWER... -sf:DIR/KeshReturnStatus.txt
# (a status file of its own for each process unless the answers name one). The merge job depends on the
# array with afterok: it runs only when every task exited 0, and Slurm cancels it when one did not. With
# -kg among the answers a slice with failed spectra exits 1 (code 1020) having written its whole part, so
# the merge depends on the array with afterany: it runs when every task has ended, and refuses (code 1017)
# when a part is missing or incomplete.
#
# Prints "results DIR", "array ID" and "merge ID", one per line.
set -euo pipefail

die() {
    echo "submit.sh: $*" >&2
    exit 2
}

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//' >&2
    exit 2
}

# An absolute form of a file name; names starting with %KESHENV% are the program's and stay as they are.
absolute() {
    case "$1" in
    /* | %KESHENV%*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$PWD" "$1" ;;
    esac
}

results=kesh5_slurm
cpus=1
program=${KESH5_PROGRAM:-}
keshdir=${KESH5:-}
sbatch_options=()
dry_run=0
while getopts "d:c:b:k:s:nh" opt; do
    case "$opt" in
    d) results=$OPTARG ;;
    c) cpus=$OPTARG ;;
    b) program=$OPTARG ;;
    k) keshdir=$OPTARG ;;
    s) sbatch_options+=("$OPTARG") ;;
    n) dry_run=1 ;;
    *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 3 ] || usage
prm=$1 list=$2 slices=$3
shift 3

[[ "$slices" =~ ^[1-9][0-9]*$ ]] && [ "$slices" -le 1000 ] || die "the number of slices must be 1..1000: $slices"
[[ "$cpus" =~ ^[1-9][0-9]*$ ]] && [ "$cpus" -le 1024 ] || die "the CPUs per task must be 1..1024: $cpus"
[ -n "$keshdir" ] || die "no installation directory: set KESH5 or give -k DIR"
[ -d "$keshdir" ] || die "installation directory not found: $keshdir"
keshdir=$(cd "$keshdir" && pwd -P)/
if [ -z "$program" ]; then
    program=$(command -v kesh5) || die "kesh5 not found on PATH: give -b PROGRAM"
fi
[ -x "$program" ] || die "not an executable program: $program"
program=$(cd "$(dirname "$program")" && pwd -P)/$(basename "$program")
case "$prm" in
%KESHENV%*) ;;
*) [ -f "$prm" ] || [ -f "$prm.prm" ] || die "parameter file not found: $prm" ;;
esac
case "$list" in
%KESHENV%*) ;;
*) [ -f "$list" ] || die "list file not found: $list" ;;
esac
prm=$(absolute "$prm")
list=$(absolute "$list")

answers=("$@")
csv_index=-1 status_given=0 keep_going=0
for i in "${!answers[@]}"; do
    case "${answers[$i]}" in
    -[cC][vV][:=]?*) csv_index=$i ;;
    -[sS][fF][:=]*) status_given=1 ;;
    -[kK][gG]) keep_going=1 ;;
    -[nN][pP]* | -[sS][lL]* | -[mM][gG]*) die "the answers cannot hold ${answers[$i]}: slices and workers are submit.sh's (-c)" ;;
    esac
done
[ "$csv_index" -ge 0 ] || die "the answers must name the batch CSV file with -cv:FILE"

mkdir -p "$results"
results=$(cd "$results" && pwd -P)
csv=${answers[$csv_index]:4}
case "$csv" in
/* | %KESHENV%*) ;;
*) answers[csv_index]=${answers[$csv_index]:0:4}$results/$csv ;;
esac

# The job scripts: each changes into its working directory, exports KESH5 and runs the program. Every
# name is written shell-quoted; only the task number $k is expanded when the task runs.
quoted() { printf ' %q' "$@"; }
{
    echo '#!/bin/bash'
    echo "# Slice task of a KESH5 list batch of $slices slices (task K of the job array runs slice K);"
    echo "# written by tools/slurm/submit.sh."
    echo 'set -eu'
    echo 'k=${SLURM_ARRAY_TASK_ID:?"runs as a task of a Slurm job array"}'
    echo "cd$(quoted "$results")/slice_\"\$k\""
    printf 'export KESH5=%q\n' "$keshdir"
    echo "answers=($(quoted "${answers[@]}") )"
    printf 'exec%s "-sl:$k/%s" "${answers[@]}"' "$(quoted "$program" -l "-in:$prm" "-ff:$list")" "$slices"
    [ "$cpus" = 1 ] || printf ' -np:%s' "$cpus"
    [ "$status_given" = 1 ] || printf ' "-sf:$PWD/KeshReturnStatus.txt"'
    echo
} >"$results/slice.sbatch"
{
    echo '#!/bin/bash'
    echo "# Merge job of a KESH5 list batch of $slices slices; written by tools/slurm/submit.sh."
    echo 'set -eu'
    echo "cd$(quoted "$results")"
    printf 'export KESH5=%q\n' "$keshdir"
    echo "answers=($(quoted "${answers[@]}") )"
    printf 'exec%s "${answers[@]}"' "$(quoted "$program" -l "-in:$prm" "-ff:$list" "-mg:$slices")"
    [ "$status_given" = 1 ] || printf ' "-sf:$PWD/KeshReturnStatus.txt"'
    echo
} >"$results/merge.sbatch"
chmod +x "$results/slice.sbatch" "$results/merge.sbatch"
for ((k = 1; k <= slices; k++)); do
    mkdir -p "$results/slice_$k"
done

# Slurm expands % in output file names; %% is a literal %.
pattern=${results//%/%%}
array_command=(sbatch --parsable --job-name=kesh5-slices "--array=1-$slices" "--chdir=$results"
    "--output=$pattern/slice_%a/slurm-%A_%a.out" "--cpus-per-task=$cpus" "${sbatch_options[@]}"
    "$results/slice.sbatch")
merge_command=(sbatch --parsable --job-name=kesh5-merge --kill-on-invalid-dep=yes "--chdir=$results"
    "--output=$pattern/slurm-merge-%j.out" "${sbatch_options[@]}")
dependency=afterok
[ "$keep_going" = 0 ] || dependency=afterany

if [ "$dry_run" = 1 ]; then
    echo "results $results"
    printf '%q ' "${array_command[@]}"
    echo
    printf '%q ' "${merge_command[@]}" "--dependency=$dependency:<array id>" "$results/merge.sbatch"
    echo
    exit 0
fi

array_id=$("${array_command[@]}")
array_id=${array_id%%;*}
if ! merge_id=$("${merge_command[@]}" "--dependency=$dependency:$array_id" "$results/merge.sbatch"); then
    scancel "$array_id" || true
    die "the merge job could not be submitted; array job $array_id cancelled"
fi
merge_id=${merge_id%%;*}
echo "results $results"
echo "array $array_id"
echo "merge $merge_id"
echo "submit.sh: $slices slice tasks in array job $array_id; merge job $merge_id runs when all of them succeed" >&2
