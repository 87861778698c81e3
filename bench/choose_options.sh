#!/usr/bin/env bash
# Switch error and wall time of a varnel binary on real-data cases, at the defaults and at the
# options that change the result most; prints a Markdown table (progress goes to stderr).
#   bench/choose_options.sh VARNEL_BINARY [case ...]
#   env: BENCH_TOOLS (the real-data yardstick with bench.py, default ../shared/bench beside the
#        repository), BENCH_WORK (its cases, default ${TMPDIR:-/tmp}/varnel-bench), REPS (timed
#        runs per setting, default 3; the table keeps the fastest)
# A cell holds the switch error and the wall time as a multiple of the same case's default run;
# the default row gives that run's seconds instead.
set -u
here=$(cd "$(dirname "$0")" && pwd)
tools=${BENCH_TOOLS:-$here/../../shared/bench}
work=${BENCH_WORK:-${TMPDIR:-/tmp}/varnel-bench}
bin=$(readlink -f "${1:?usage: choose_options.sh VARNEL_BINARY [case ...]}"); shift
cases=(${*:-c20_n100_m200_all_full c20_n300_m1000_all_full c22_n169_m638_all_full c22_n169_m638_all_miss1.5})
reps=${REPS:-3}
settings=(
    ""
    "-i 3"
    "-i 5"
    "--max-pattern-len 60"
    "--max-pattern-len 60 -i 5"
    "--min-freq-abs 1"
    "--min-freq-abs 3"
    "--exact-estimate -i 3"
    "-m MC -o 3"
    "-m MC -o 5"
)
[ -f "$tools/bench.py" ] || { echo "no yardstick at $tools (set BENCH_TOOLS)"; exit 1; }
for c in "${cases[@]}"; do
    [ -f "$work/cases/$c/input.phase" ] || { echo "no case $c in $work/cases (run $tools/make-cases.sh)"; exit 1; }
done

declare -A best error
now() { echo "${EPOCHREALTIME:-$(date +%s.%N)}"; }
for r in $(seq "$reps"); do
    for c in "${cases[@]}"; do
        for s in "${!settings[@]}"; do
            t=$(mktemp -d) wall=
            cp "$work/cases/$c/input.phase" "$t/"
            start=$(now)
            # shellcheck disable=SC2086
            if (cd "$t" && "$bin" --nologo -c /dev/null ${settings[$s]} input.phase >/dev/null 2>&1); then
                wall=$(python3 -c "print('%.3f' % ($(now) - $start))")
                if [ "$r" = 1 ]; then
                    error[$c,$s]=$(python3 "$tools/bench.py" score --case "$work/cases/$c" \
                        --phase "$t/input.phase.reconstructed" --peer varnel |
                        python3 -c 'import json,sys; print("%.3f" % json.loads(sys.stdin.readlines()[-1])["switch_error_std"])')
                fi
                old=${best[$c,$s]:-}
                if [ -z "$old" ] || python3 -c "import sys; sys.exit(not $wall < $old)"; then best[$c,$s]=$wall; fi
            else
                error[$c,$s]=failed
            fi
            echo "run $r $c '${settings[$s]}': ${wall:-?} s, switch error ${error[$c,$s]:-?}" >&2
            rm -rf "$t"
        done
    done
done

printf '| options |'; for c in "${cases[@]}"; do printf ' %s |' "$c"; done; echo
printf '|---|'; for c in "${cases[@]}"; do printf -- '---|'; done; echo
for s in "${!settings[@]}"; do
    name=${settings[$s]:+\`${settings[$s]}\`}
    printf '| %s |' "${name:-defaults}"
    for c in "${cases[@]}"; do
        if [ "$s" = 0 ]; then
            printf ' %s (%.2f s) |' "${error[$c,0]}" "${best[$c,0]}"
        else
            printf ' %s (%s×) |' "${error[$c,$s]}" \
                "$(python3 -c "print('%.1f' % (${best[$c,$s]:-0} / ${best[$c,0]}))")"
        fi
    done
    echo
done
echo
echo "$bin, fastest of $reps runs, $(date -u '+%Y-%m-%d %H:%M') UTC"
