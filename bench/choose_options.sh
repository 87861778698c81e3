#!/usr/bin/env bash
# Switch error and time of a varnel binary on the real-data cases of bench/make_cases.sh, at the
# defaults and at the options that change the result most; prints a Markdown table on standard
# output, progress and errors on the error stream.
#   bench/choose_options.sh VARNEL_BINARY [case ...]
#   env: BENCH_WORK (where bench/make_cases.sh put the cases, default ${TMPDIR:-/tmp}/varnel-bench),
#        REPS (timed runs per setting, default 3; the table keeps the fastest),
#        CLOCK (cpu: user + system time of the run, the default, steadier on a busy machine;
#        wall: elapsed time),
#        SETTINGS (option sets separated by ";" run instead of the list below, after the
#        defaults, e.g. SETTINGS="-n 20000;-n 200000")
# A cell holds the switch error (the binary's own compare mode against the case's truth) and the
# time as a multiple of the same case's default run; the default row gives that run's seconds.
# The runs of every setting alternate, so the multiples come from one session. Cases with masked
# genotypes also show, on the error stream, the share of wrongly filled-in genotypes.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=${BENCH_WORK:-${TMPDIR:-/tmp}/varnel-bench}
bin=$(readlink -f "${1:?usage: choose_options.sh VARNEL_BINARY [case ...]}"); shift
cases=(${*:-c20_n100_m200_all_full c20_n300_m1000_all_full c22_n169_m638_all_full c22_n169_m638_all_miss1.5})
reps=${REPS:-3}
clock=${CLOCK:-cpu}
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
if [ -n "${SETTINGS:-}" ]; then
    IFS=';' read -r -a chosen <<< "$SETTINGS"
    settings=("" "${chosen[@]}")
fi
case "$clock" in cpu|wall) ;; *) echo "CLOCK must be cpu or wall" >&2; exit 1;; esac
[ -x "$bin" ] || { echo "no varnel binary at $bin" >&2; exit 1; }
for c in "${cases[@]}"; do
    [ -f "$work/cases/$c/input.phase" ] ||
        { echo "no case $c in $work/cases (make the cases with bench/make_cases.sh)" >&2; exit 1; }
done

declare -A best error
for r in $(seq "$reps"); do
    for c in "${cases[@]}"; do
        for s in "${!settings[@]}"; do
            t=$(mktemp -d) secs= filled= real=
            cp "$work/cases/$c/input.phase" "$t/"
            TIMEFORMAT='%R %U %S'
            # shellcheck disable=SC2086
            if { time (cd "$t" && "$bin" --nologo -c /dev/null ${settings[$s]} input.phase \
                    >/dev/null 2>&1); } 2> "$t/time"; then
                read -r real user sys < "$t/time"
                if [ "$clock" = cpu ]; then secs=$(awk "BEGIN { printf \"%.3f\", $user + $sys }")
                else secs=$real; fi
                if [ "$r" = 1 ]; then
                    error[$c,$s]=$("$bin" --nologo -c /dev/null -d 3 \
                        -e "$t/input.phase.reconstructed" "$work/cases/$c/truth.phase" |
                        awk -F'[=,]' '/^Switch Error =/ { printf "%.3f", $2 }')
                    if [ -f "$work/cases/$c/truth-full.phase" ]; then
                        filled=", wrongly filled in $(python3 "$here/real_cases.py" filled \
                            "$work/cases/$c" "$t/input.phase.reconstructed")"
                    fi
                fi
                old=${best[$c,$s]:-}
                if [ -z "$old" ] || awk "BEGIN { exit !($secs < $old) }"; then
                    best[$c,$s]=$secs
                fi
            else
                error[$c,$s]=failed
            fi
            echo "run $r $c '${settings[$s]}': ${secs:-?} s $clock (wall ${real:-?} s)," \
                "switch error ${error[$c,$s]:-?}$filled" >&2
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
            printf ' %s (%.2f s) |' "${error[$c,0]}" "${best[$c,0]:-0}"
        elif [ -n "${best[$c,$s]:-}" ] && [ -n "${best[$c,0]:-}" ]; then
            printf ' %s (%s×) |' "${error[$c,$s]}" \
                "$(awk "BEGIN { r = ${best[$c,$s]} / ${best[$c,0]}
                                printf (r < 10 ? \"%.1f\" : \"%.0f\"), r }")"
        else
            printf ' %s |' "${error[$c,$s]}"
        fi
    done
    echo
done
echo
echo "$bin, $clock time, fastest of $reps runs, $(date -u '+%Y-%m-%d %H:%M') UTC"
