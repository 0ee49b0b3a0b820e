# shellcheck shell=bash
# Checks shared by the tests of tools/slurm (sourced).

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect_lines FILE LINE...: every LINE is a whole line of FILE.
expect_lines() {
    local file=$1 line
    shift
    [ -f "$file" ] || fail "missing $file"
    for line in "$@"; do
        grep -qxF -- "$line" "$file" || fail "$file lacks the line '$line':"$'\n'"$(cat "$file")"
    done
}

# value NAME FILE: the rest of FILE's line "NAME ..." (the stand-in's record.txt).
value() { sed -n "s/^$1 //p" "$2"; }
