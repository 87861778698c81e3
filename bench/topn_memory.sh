#!/usr/bin/env bash
# Peak memory and wall time of a top-N search against a frequency search that finds the same
# first-pass set, on a generated mosaic data set of real size (8 founders, 0.2% switches per
# marker, 1% noise, biallelic letter markers): `varnel -i 0 -n 100` against `varnel -i 0 -a A`,
# A above every count, so that both keep exactly the patterns of minimum length.
#   bench/topn_memory.sh VARNEL MOSAIC_PHASE [GENOTYPES [MARKERS [RUNS]]]
#   VARNEL: the binary to measure; MOSAIC_PHASE: the generator built with -DVARNEL_BENCH=ON
#   (build/bench/mosaic_phase). Defaults: 1000 genotypes, 10,000 markers, 3 runs of each (the
#   fastest and the largest peak are shown).
set -euo pipefail
varnel=$(readlink -f "${1:?usage: topn_memory.sh VARNEL MOSAIC_PHASE [GENOTYPES [MARKERS [RUNS]]]}")
generator=$(readlink -f "${2:?usage: topn_memory.sh VARNEL MOSAIC_PHASE [GENOTYPES [MARKERS [RUNS]]]}")
genotypes=${3:-1000}
markers=${4:-10000}
runs=${5:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$generator" "$work/mosaic.phase" "$genotypes" "$markers"
cd "$work"

measure() { # label options...: prints label, patterns, fastest wall seconds, largest peak KB
    local label=$1 wall="" peak=0 patterns=""; shift
    for _ in $(seq "$runs"); do
        /usr/bin/time -f "%e %M" -o time.txt "$varnel" --nologo -c /dev/null -d 4 "$@" mosaic.phase \
            > /dev/null 2> log.txt
        read -r seconds kilobytes < time.txt
        patterns=$(grep -ao 'Found haplotype patterns: [0-9]*' log.txt | grep -o '[0-9]*$')
        if [ -z "$wall" ] || awk "BEGIN { exit !($seconds < $wall) }"; then wall=$seconds; fi
        if [ "$kilobytes" -gt "$peak" ]; then peak=$kilobytes; fi
    done
    echo "$label $patterns $wall $peak"
}

echo "$genotypes x $markers, $runs runs each"
top=$(measure "-n" -i 0 -n 100)
frequency=$(measure "-a" -i 0 -a $((genotypes * 100)))
printf '%-24s %10s %9s %9s\n' run patterns "wall s" "peak MB"
for line in "$top" "$frequency"; do
    read -r label patterns wall peak <<< "$line"
    name="-i 0 -n 100"; [ "$label" = "-a" ] && name="-i 0 -a $((genotypes * 100))"
    printf '%-24s %10s %9s %9.1f\n' "$name" "$patterns" "$wall" "$(awk "BEGIN { print $peak / 1024 }")"
done
read -r _ topPatterns topWall topPeak <<< "$top"
read -r _ frequencyPatterns frequencyWall frequencyPeak <<< "$frequency"
[ "$topPatterns" = "$frequencyPatterns" ] || echo "the two runs found different pattern counts"
awk -v a="$topWall" -v b="$frequencyWall" -v c="$topPeak" -v d="$frequencyPeak" \
    'BEGIN { printf "-n / -a: wall %.3f, peak memory %.3f\n", a / b, c / d }'
