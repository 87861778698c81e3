#!/usr/bin/env bash
# The README's VCF recipe on a small VCF: VCF -> PHASE -> varnel solve -> table, then the same
# region through bcftools where it is installed.
#   tests/scripts/vcf_recipe_test.sh VARNEL_BINARY
set -euo pipefail
varnel=$(readlink -f "${1:?usage: vcf_recipe_test.sh VARNEL_BINARY}")
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Sites before, in and after the region 20:1000-2000 and on another chromosome. In the region: a
# multi-allelic site, an indel with a further field, phased, missing, half-missing and
# haploid calls, a site where every call is missing, one with allele numbers of two digits, and
# a sample whose name starts with a digit.
tab=$'\t'
{
    echo '##fileformat=VCFv4.2'
    echo '##contig=<ID=20,length=100000>'
    echo '##contig=<ID=21,length=100000>'
    echo '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">'
    echo '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">'
    sed "s/  */$tab/g" <<'VCF'
#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT s1 s2 s3 4kid s5 s6
20 500 rs0 A G . PASS . GT 0/1 0/1 0/0 1/1 0/1 0/0
20 1000 rs1 C T . PASS . GT 0/1 0/1 0/0 1/1 0/1 0/0
20 1100 rs2 G A,C . PASS . GT 1/2 0/2 0/0 1/1 ./. 0/1
20 1200 . AT A . PASS . GT:DP 0/1:9 0/0:9 0/1 1/1:9 0|1:9 .
20 1300 rs4 T C . PASS . GT 1|0 0/. ./0 1/1 0/1 0/1
20 1400 rs5 G T . PASS . GT 0/1 . 0/0 1/1 0/1 1
20 1500 rs6 A C . PASS . GT ./. ./. ./. ./. ./. ./.
20 1600 rs7 A C,G,T,AC,AG,AT,CA,CG,CT,GA . PASS . GT 10/0 0/9 10/10 0/0 ./10 1/10
20 2000 rs8 C G . PASS . GT 0/0 0/1 1/1 0/1 0/1 0/0
20 2001 rs9 C G . PASS . GT 0/0 0/0 0/0 0/0 0/0 0/0
21 1100 rs10 C G . PASS . GT 0/1 0/1 0/1 0/1 0/1 0/1
VCF
} > in.vcf

"$scripts/vcf-to-phase.sh" in.vcf region.phase 20:1000-2000

cat > expected.phase <<'PHASE'
6
8
P 1000 1100 1200 1300 1400 1500 1600 2000
MMMMMMMM
s1
1 2 1 2 1 ? 11 1 
2 3 2 1 2 ? 1 1 
s2
1 1 1 1 ? ? 1 1 
2 3 1 ? ? ? 10 2 
s3
1 1 1 ? 1 ? 11 2 
1 1 2 1 1 ? 11 2 
4kid
2 2 2 2 2 ? 1 1 
2 2 2 2 2 ? 1 2 
s5
1 ? 1 1 1 ? ? 1 
2 ? 2 2 2 ? 11 2 
s6
1 1 ? 1 2 ? 2 1 
1 2 ? 2 2 ? 11 1 
PHASE
diff -u expected.phase region.phase || fail "the PHASE input differs"

"$varnel" --nologo -c /dev/null -d 2 region.phase > solve.log 2>&1 || { cat solve.log >&2; fail "solve"; }
grep -q "^WARNING: " solve.log || fail "no warning for the marker without a known allele"
"$scripts/phase-to-table.sh" region.phase.reconstructed region.phase.sites > region.tsv

# Each genotype of the region, unordered; "?" stands for an allele varnel fills in.
cat > expected.tsv <<'TABLE'
#CHROM POS ID REF ALT s1 s2 s3 4kid s5 s6
20 1000 rs1 C T 0/1 0/1 0/0 1/1 0/1 0/0
20 1100 rs2 G A,C 1/2 0/2 0/0 1/1 ?/? 0/1
20 1200 . AT A 0/1 0/0 0/1 1/1 0/1 ?/?
20 1300 rs4 T C 1/0 0/? ?/0 1/1 0/1 0/1
20 1400 rs5 G T 0/1 ?/? 0/0 1/1 0/1 1/1
20 1500 rs6 A C ./. ./. ./. ./. ./. ./.
20 1600 rs7 A C,G,T,AC,AG,AT,CA,CG,CT,GA 10/0 0/9 10/10 0/0 ?/10 1/10
20 2000 rs8 C G 0/0 0/1 1/1 0/1 0/1 0/0
TABLE
sed "s/  */$tab/g" expected.tsv | awk -F'\t' '
    function fits(x, y, a, b) { return (x == a || x == "?") && (y == b || y == "?") }
    NR == FNR { want[FNR] = $0; rows = FNR; next }
    FNR > rows { print "extra line " FNR; bad = 1; next }
    FNR == 1 { if ($0 != want[1]) { print "header: " $0; bad = 1 }; next }
    {
        n = split(want[FNR], w, "\t")
        if (NF != n) { print "line " FNR ": " NF " columns"; bad = 1; next }
        for (i = 1; i <= 5; i++) if ($i != w[i]) { print "line " FNR ": site " $i; bad = 1 }
        for (i = 6; i <= n; i++) {
            split(w[i], e, "/")
            if (split($i, g, "|") != 2 || (e[1] != "." && g[1] !~ /^[0-9]+$/) ||
                (e[1] != "." && g[2] !~ /^[0-9]+$/) ||
                !(fits(e[1], e[2], g[1], g[2]) || fits(e[2], e[1], g[1], g[2]))) {
                print "line " FNR " column " i ": " $i " for " w[i]; bad = 1
            }
        }
    }
    END { if (FNR != rows) { print FNR " lines for " rows; bad = 1 }; exit bad }
' - region.tsv || fail "the table does not hold the VCF's genotypes"

# The way back checks that result and sites belong together.
head -n -1 region.phase.sites > short.sites
if "$scripts/phase-to-table.sh" region.phase.reconstructed short.sites > /dev/null 2> back.err; then
    fail "a sites file of another input was taken"
fi
grep -q "6 individuals and 8 markers" back.err || fail "message: $(cat back.err)"

# Without a region, sites on two chromosomes are refused.
if "$scripts/vcf-to-phase.sh" in.vcf all.phase 2> two.err; then fail "two chromosomes taken"; fi
grep -q "more than one chromosome (20, 21)" two.err || fail "message: $(cat two.err)"

if command -v bcftools > /dev/null; then
    bcftools view -Oz -o in.vcf.gz in.vcf
    bcftools index in.vcf.gz
    bcftools view -r 20:1000-2000 in.vcf.gz | "$scripts/vcf-to-phase.sh" - piped.phase
    diff -u region.phase piped.phase || fail "bcftools: the PHASE input differs"
    diff -u region.phase.sites piped.phase.sites || fail "bcftools: the sites differ"
    "$scripts/vcf-to-phase.sh" in.vcf.gz gz.phase 20:1000-2000
    diff -u region.phase gz.phase || fail "bgzip input: the PHASE input differs"
else
    echo "bcftools not installed: its part of the recipe is not tested"
fi
echo "VCF recipe: all checks passed"
