#!/usr/bin/env bash
# Cuts the real-data cases of the benchmarks out of the phased 1000 Genomes example data that
# Debian ships with its phasing packages, installing what is missing first:
#   chr20: 300 European individuals, 1.0 to 4.0 Mb (GRCh37), from shapeit4-example;
#   chr22: 169 individuals, 645 SNPs at array density, 16.05 to 19.65 Mb, from bio-eagle-examples.
# Cases: chr20 at 50, 100 and 300 individuals x 50, 200 and 1000 SNPs from 1.0 Mb on, chr22 at
# every individual and SNP; each with all polymorphic SNPs and with those of minor allele
# frequency >= 5% (chr20 only), and each with no genotype or 1.5% of them masked.
# See bench/real_cases.py for the layout of a case. Takes about half a minute.
#   bench/make_cases.sh
#   env: BENCH_WORK (default ${TMPDIR:-/tmp}/varnel-bench; the cases go to its cases/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${BENCH_WORK:-${TMPDIR:-/tmp}/varnel-bench}
chr20=/usr/share/doc/shapeit4/examples/test/reference.vcf.gz
chr22=/usr/share/doc/bio-eagle/examples/ref.bcf.gz

"$here/../scripts/setup.sh" bcftools python3 shapeit4-example bio-eagle-examples
for f in "$chr20" "$chr22"; do
    [ -r "$f" ] || { echo "ERROR: $f is missing although its package is installed" >&2; exit 1; }
done

mkdir -p "$work/src"
rm -rf "$work/cases"
# Debian compressed the chr22 BCF once more with gzip.
zcat "$chr22" > "$work/src/chr22.bcf"
cut_cases() { python3 "$here/real_cases.py" cut --out "$work/cases" --missing 0,0.015 "$@"; }
cut_cases --source "$chr20" --tag c20 --individuals 50,100,all --markers 50,200,1000 \
    --snps common,all --start 1000000
cut_cases --source "$work/src/chr22.bcf" --tag c22
echo "$(ls "$work/cases" | wc -l) cases in $work/cases"
