#!/usr/bin/env bash
# Lists the writable data of static libraries and fails on any symbol that is not on the allow-list.
#
#   tools/check_static_data.sh <nm> <allow-list file> <library.a>...
#
# Writable data is every defined data symbol (nm classes b B d D u V v G g S s) outside the sections that
# are read-only once the program is loaded (.rodata*, and .data.rel.ro*, which holds constants that carry
# relocated addresses: tables of string pointers, type information, virtual tables). What remains is
# .bss, .data, .data.rel, .data.rel.local, .tbss and .tdata: namespace-scope variables, function-local
# statics and their guard variables, thread-locals, and constants built at run time (a const std::string).
# The allow-list names the exceptions, one demangled symbol per line, each with a comment saying why.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 <nm> <allow-list file> <library.a>..." >&2
  exit 2
fi
nm_tool=$1
allow_file=$2
shift 2

# Allowed names: lines that are neither blank nor comments, surrounding blanks removed.
allowed=$(sed -e 's/#.*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$allow_file" | grep -v '^$' || true)

found=0
for library in "$@"; do
  # System V format: name | value | class | type | size | line | section; a member line names the object.
  listing=$("$nm_tool" -C --defined-only -f sysv "$library")
  offenders=$(printf '%s\n' "$listing" | awk -F'|' '
    /^Symbols from / { member = $0; sub(/^Symbols from [^[]*\[/, "", member); sub(/\]:$/, "", member); next }
    NF >= 7 {
      cls = $(NF - 4); gsub(/[[:space:]]/, "", cls)
      section = $NF; gsub(/[[:space:]]/, "", section)
      if (cls !~ /^[bBdDuVvGgSs]$/) next
      if (section ~ /^\.rodata/ || section ~ /^\.data\.rel\.ro/) next
      name = $1
      for (i = 2; i <= NF - 6; ++i) name = name "|" $i   # a name holding "|" (operator|)
      sub(/[[:space:]]+$/, "", name)
      print name "\t" cls "\t" section "\t" member
    }')
  [ -z "$offenders" ] && continue
  while IFS=$'\t' read -r name cls section member; do
    # A here-string, not a pipe: under pipefail an early exit of grep -q could fail the writer.
    if grep -Fxq -- "$name" <<<"$allowed"; then continue; fi
    echo "mutable static data: $name  (class $cls, section $section, $(basename "$library")[$member])"
    found=1
  done <<<"$offenders"
done

if [ "$found" -ne 0 ]; then
  echo "Run state belongs in objects owned by the driver; constants can be constexpr. A real exception"
  echo "goes on the allow-list ($allow_file) with a comment saying why."
  exit 1
fi
echo "No mutable static data in $# libraries beyond the allow-list."
