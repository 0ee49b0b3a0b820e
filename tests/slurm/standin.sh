#!/usr/bin/env bash
# Stands in for kesh5 in the tests of tools/slurm/submit.sh: writes record.txt in its working directory
# (start time, directory, KESH5, one "arg" line per argument, end time). A slice task (-sl:K/N) sleeps
# KESH_STANDIN_SLEEP seconds (default 0) and fails with status 3 when K is the slice named in KESH_STANDIN_FAIL.
set -eu
start=$(date +%s.%N)
slice=
for a in "$@"; do
    case "$a" in
    -sl:*) slice=${a#-sl:} ;;
    esac
done
{
    echo "start $start"
    echo "pwd $PWD"
    echo "KESH5 $KESH5"
    printf 'arg %s\n' "$@"
} >record.txt
if [ -n "$slice" ]; then
    sleep "${KESH_STANDIN_SLEEP:-0}"
    [ "${slice%/*}" != "${KESH_STANDIN_FAIL:-}" ] || exit 3
fi
echo "end $(date +%s.%N)" >>record.txt
