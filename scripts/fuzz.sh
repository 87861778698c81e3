#!/usr/bin/env bash
# Builds the format reader fuzz targets in build-fuzz (clang, libFuzzer, ASan, UBSan) and runs
# each one for a bounded time; fails when any of them finds a crash.
# Usage: scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail

seconds="${1:-20}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
targets=(fuzz_phase_reader fuzz_hpm_reader fuzz_hpm2_reader fuzz_bench_reader)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNEL_FUZZ=ON -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

fixtures="$root/tests/fixtures/formats"
seed() { # target corpus: the fixture files of the target's format
    case "$1" in
        fuzz_phase_reader) cp "$fixtures"/*.phase "$2"/ ;;
        fuzz_hpm_reader) cp "$fixtures"/*.hpm "$2"/ ;;
        fuzz_hpm2_reader) cp "$fixtures"/*.hpm2 "$2"/ ;;
        fuzz_bench_reader)
            { cat "$fixtures/sample.hap"; printf '\n##\n'; cat "$fixtures/sample.markers"; } >"$2/bench2"
            { cat "$fixtures/sample.hap"; printf '\n##\n'; cat "$fixtures/sample.markers"
              printf '\n##\n'; cat "$fixtures/sample_extra.hap"; } >"$2/bench3" ;;
    esac
}

failed=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts"
    mkdir -p "$corpus" "$artifacts"
    seed "$target" "$corpus"
    options=()
    case "$target" in
        fuzz_hpm_reader | fuzz_hpm2_reader) options+=(-dict="$root/fuzz/hpm.dict") ;;
        fuzz_bench_reader) options+=(-dict="$root/fuzz/bench.dict") ;;
    esac
    echo "== $target: ${seconds}s"
    if ! "$build/fuzz/$target" "${options[@]}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" 2>"$build/$target.log"; then
        tail -n 40 "$build/$target.log"
        failed+=("$target")
    else
        grep -E '^stat::number_of_executed_units|^Done' "$build/$target.log" || true
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "Fuzzing found crashes in: ${failed[*]} (inputs in $build/artifacts)"
    exit 1
fi
echo "Fuzzing found no crash."
