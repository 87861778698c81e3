#!/usr/bin/env bash
# Runs a matrix of inputs x option sets through two varnel binaries and compares every output
# byte for byte: the .reconstructed and .patterns files, standard output and standard error
# (lines with times left out).
#   bench/check_outputs.sh REFERENCE_BINARY NEW_BINARY [quick]
#   env: BENCH_WORK (where bench/make_cases.sh put the real-data cases, default
#        ${TMPDIR:-/tmp}/varnel-bench; skipped when absent)
# Exit code 0 when every run matches, 1 otherwise.
set -u
here=$(cd "$(dirname "$0")" && pwd)
ref=$(readlink -f "${1:?usage: check_outputs.sh REFERENCE NEW [quick]}")
new=$(readlink -f "${2:?usage: check_outputs.sh REFERENCE NEW [quick]}")
quick=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cases=${BENCH_WORK:-${TMPDIR:-/tmp}/varnel-bench}/cases

mkdir -p "$work/in"
python3 "$here/make_check_data.py" "$work/in"
cp "$here/../examples/example.phase" "$work/in/"
inputs="example.phase letters.phase multi.phase wide.phase"
for c in c20_n100_m200_all_miss1.5 c20_n50_m1000_common_miss1.5 c22_n169_m638_all_miss1.5; do
    if [ -f "$cases/$c/input.phase" ]; then cp "$cases/$c/input.phase" "$work/in/$c.phase"; inputs="$inputs $c.phase"; fi
done

options=(
    ""
    "-i 4"
    "-m MA -i 2"
    "-m MC -i 3"
    "-m MC -o 3 -i 2"
    "--exact-estimate -i 2"
    "-m MC -o 2 --exact-estimate -i 2"
    "-n 3000 -i 2"
    "--min-pattern-len 2 --max-pattern-len 12 -i 2"
    "-a 3 --sample-size 3 -i 3"
    "-a 0 -r 0.05 -i 2"
)
if [ "$quick" = quick ]; then options=("" "-i 3" "-m MC -o 2 -i 2" "--exact-estimate -i 2"); fi

run() { # binary dir input options...
    local bin=$1 dir=$2 input=$3; shift 3
    mkdir -p "$dir" && cp "$work/in/$input" "$dir/"
    (cd "$dir" && timeout 600 "$bin" --nologo -c /dev/null -d 4 --output-patterns 1 "$@" "$input" \
        > stdout 2> stderr.raw; echo "exit $?" >> stdout)
    grep -av 'Time' "$dir/stderr.raw" > "$dir/stderr"; rm -f "$dir/stderr.raw"
    grep -v 'Time' "$dir/stdout" > "$dir/stdout.f" && mv "$dir/stdout.f" "$dir/stdout"
}

failed=0; total=0
for input in $inputs; do
    for i in "${!options[@]}"; do
        opts=${options[$i]}
        case "$input" in c22*|c20_n50_m1000*) case "$opts" in *exact*|*-n\ *) continue;; esac;; esac
        # shellcheck disable=SC2086
        run "$ref" "$work/ref/$input.$i" "$input" $opts
        # shellcheck disable=SC2086
        run "$new" "$work/new/$input.$i" "$input" $opts
        total=$((total + 1))
        if diff -r "$work/ref/$input.$i" "$work/new/$input.$i" > "$work/diff" 2>&1; then
            echo "same     $input $opts"
        else
            echo "DIFFERS  $input $opts"; head -n 5 "$work/diff"; failed=$((failed + 1))
        fi
        rm -rf "$work/ref/$input.$i" "$work/new/$input.$i"
    done
done
echo "$((total - failed)) of $total runs identical"
[ "$failed" -eq 0 ]
