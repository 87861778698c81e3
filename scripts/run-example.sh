#!/usr/bin/env bash
# Builds Varnel and solves the shipped example data set in build/example/, then shows the
# console report and the reconstructed haplotypes.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target varnel

# Solve a copy, so the repository's examples/ stays as committed.
work=build/example
mkdir -p "$work"
cp examples/example.phase examples/example.truth.phase "$work"/
cd "$work"
echo
echo "\$ varnel example.phase"
../varnel example.phase
echo
echo "\$ cat example.phase.reconstructed   # (first 10 lines of $(wc -l < example.phase.reconstructed))"
head -n 10 example.phase.reconstructed
echo
echo "\$ varnel --nologo --compare example.phase.reconstructed example.truth.phase"
../varnel --nologo --compare example.phase.reconstructed example.truth.phase
