#!/usr/bin/env bash
# The static-data check on its fixture library: it must fail, name every mutable symbol of fixture.cpp and
# none of its constants.
#   self_test.sh <nm> <check script> <fixture library>
set -uo pipefail
nm_tool=$1
check=$2
library=$3
empty_allow_list=$(mktemp)
trap 'rm -f "$empty_allow_list"' EXIT
output=$(bash "$check" "$nm_tool" "$empty_allow_list" "$library")
status=$?
echo "$output"
fail=0
if [ "$status" -ne 1 ]; then
  echo "SELF-TEST: the check exited with $status, not 1"
  fail=1
fi
for name in 'fixture::mutableCounter' 'fixture::mutableTable' 'fixture::builtAtStartUp' \
            'fixture::nextNumber()::calls' 'fixture::lazyName[abi:cxx11]()::name' \
            'guard variable for fixture::lazyName[abi:cxx11]()::name'; do
  if ! grep -Fq "mutable static data: $name  " <<<"$output"; then
    echo "SELF-TEST: $name was not reported"
    fail=1
  fi
done
for name in kConstantTable kConstantNames; do
  if grep -Fq "$name" <<<"$output"; then
    echo "SELF-TEST: the constant $name was reported"
    fail=1
  fi
done
exit $fail
