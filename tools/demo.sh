#!/usr/bin/env bash
# Builds KESH5 and runs it on the bundled example installation.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kesh5
work=$(mktemp -d)
cp -r examples/. "$work/"
export KESH5="$work/"
cd "$work"
echo "== kesh5 -v  (installation: $KESH5)"
"$OLDPWD/build/src/run/kesh5" -v -in:kesh5 </dev/null || true
cat kesh5.out 2>/dev/null || true
echo "Results are in $work"
