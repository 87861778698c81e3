#!/usr/bin/env bash
# The README's VCF recipe on a small VCF: VCF -> PHASE -> varnel solve -> table and VCF, then
# the inputs the scripts refuse, names that awk would read as assignments or escapes, and the
# same region through bcftools where it is installed (which also reads the VCF written back).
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
# haploid calls, a site where every call is missing, one with allele numbers of two digits, a
# sample whose name starts with a digit and a haploid sample (h8), whose missing calls varnel
# fills in as two alleles that may differ. A lone "." takes the ploidy of the sample's nearest
# call with a known one: diploid in s2 and at 1200 in s6, which is haploid at 1400 and so at
# 1300 (nearer after) and 1500 (a tie: the call before), haploid in h8 and in n7, which has
# no other calls.
tab=$'\t'
{
    echo '##fileformat=VCFv4.2'
    echo '##contig=<ID=20,length=100000>'
    echo '##contig=<ID=21,length=100000>'
    echo '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">'
    echo '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">'
    sed "s/  */$tab/g" <<'VCF'
#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT s1 s2 s3 4kid s5 s6 n7 h8
20 500 rs0 A G . PASS . GT 0/1 0/1 0/0 1/1 0/1 0/0 . 0
20 1000 rs1 C T . PASS . GT 0/1 0/1 0/0 1/1 0/1 0/0 . 1
20 1100 rs2 G A,C . PASS . GT 1/2 0/2 0/0 1/1 ./. 0/1 . .
20 1200 . AT A . PASS . GT:DP 0/1:9 0/0:9 0/1 1/1:9 0|1:9 . .:9 .:9
20 1300 rs4 T C . PASS . GT 1|0 0/. ./0 1/1 0/1 . . 0
20 1400 rs5 G T . PASS . GT 0/1 . 0/0 1/1 0/1 1 . .
20 1500 rs6 A C . PASS . GT ./. ./. ./. ./. ./. . . .
20 1600 rs7 A C,G,T,AC,AG,AT,CA,CG,CT,GA . PASS . GT 10/0 0/9 10/10 0/0 ./10 1/10 . 10
20 2000 rs8 C G . PASS . GT 0/0 0/1 1/1 0/1 0/1 0/0 . 1
20 2001 rs9 C G . PASS . GT 0/0 0/0 0/0 0/0 0/0 0/0 . 0
21 1100 rs10 C G . PASS . GT 0/1 0/1 0/1 0/1 0/1 0/1 . 1
VCF
} > in.vcf

"$scripts/vcf-to-phase.sh" in.vcf region.phase 20:1000-2000

cat > expected.phase <<'PHASE'
8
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
1 1 ? ? 2 ? 2 1 
1 2 ? ? 2 ? 11 1 
n7
? ? ? ? ? ? ? ? 
? ? ? ? ? ? ? ? 
h8
2 ? ? 1 ? ? 11 2 
2 ? ? 1 ? ? 11 2 
PHASE
diff -u expected.phase region.phase || fail "the PHASE input differs"
# HAPLOID lists the samples whose call is haploid, missing ones included.
sed "s/  */$tab/g" > expected.sites <<'SITES'
#CHROM POS ID REF ALT HAPLOID s1 s2 s3 4kid s5 s6 n7 h8
20 1000 rs1 C T 7,8
20 1100 rs2 G A,C 7,8
20 1200 . AT A 7,8
20 1300 rs4 T C 6,7,8
20 1400 rs5 G T 6,7,8
20 1500 rs6 A C 6,7,8
20 1600 rs7 A C,G,T,AC,AG,AT,CA,CG,CT,GA 7,8
20 2000 rs8 C G 7,8
SITES
diff -u expected.sites region.phase.sites || fail "the sites differ"

"$varnel" --nologo -c /dev/null -d 2 region.phase > solve.log 2>&1 || { cat solve.log >&2; fail "solve"; }
grep -q "^WARNING: " solve.log || fail "no warning for the marker without a known allele"
"$scripts/phase-to-table.sh" region.phase.reconstructed region.phase.sites > region.tsv
"$scripts/phase-to-vcf.sh" region.phase.reconstructed region.phase.sites > region.vcf

# Each genotype of the region, unordered; "?" stands for an allele varnel fills in, a genotype
# without "/" for a haploid call, which must come back as one allele.
cat > expected.tsv <<'TABLE'
#CHROM POS ID REF ALT s1 s2 s3 4kid s5 s6 n7 h8
20 1000 rs1 C T 0/1 0/1 0/0 1/1 0/1 0/0 ? 1
20 1100 rs2 G A,C 1/2 0/2 0/0 1/1 ?/? 0/1 ? ?
20 1200 . AT A 0/1 0/0 0/1 1/1 0/1 ?/? ? ?
20 1300 rs4 T C 1/0 0/? ?/0 1/1 0/1 ? ? 0
20 1400 rs5 G T 0/1 ?/? 0/0 1/1 0/1 1 ? ?
20 1500 rs6 A C ./. ./. ./. ./. ./. . . .
20 1600 rs7 A C,G,T,AC,AG,AT,CA,CG,CT,GA 10/0 0/9 10/10 0/0 ?/10 1/10 ? 10
20 2000 rs8 C G 0/0 0/1 1/1 0/1 0/1 0/0 ? 1
TABLE
sed "s/  */$tab/g" expected.tsv | awk -F'\t' '
    function fits(e, g) { return e == "?" ? g ~ /^[0-9]+$/ : g == e }
    NR == FNR { want[FNR] = $0; rows = FNR; next }
    FNR > rows { print "extra line " FNR; bad = 1; next }
    FNR == 1 { if ($0 != want[1]) { print "header: " $0; bad = 1 }; next }
    {
        n = split(want[FNR], w, "\t")
        if (NF != n) { print "line " FNR ": " NF " columns"; bad = 1; next }
        for (i = 1; i <= 5; i++) if ($i != w[i]) { print "line " FNR ": site " $i; bad = 1 }
        for (i = 6; i <= n; i++) {
            ploidy = split(w[i], e, "/")
            if (split($i, g, "|") != ploidy ||
                !(ploidy == 1 ? fits(e[1], g[1]) : fits(e[1], g[1]) && fits(e[2], g[2]) ||
                                                   fits(e[2], g[1]) && fits(e[1], g[2]))) {
                print "line " FNR " column " i ": " $i " for " w[i]; bad = 1
            }
        }
    }
    END { if (FNR != rows) { print FNR " lines for " rows; bad = 1 }; exit bad }
' - region.tsv || fail "the table does not hold the VCF's genotypes"

# The VCF holds the table's genotypes, under a header of its own and with its fixed columns.
{
    echo '##fileformat=VCFv4.2'
    echo '##contig=<ID=20>'
    echo '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">'
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t'
    head -n 1 region.tsv | cut -f 6-
    tail -n +2 region.tsv | awk -F'\t' -v OFS='\t' '{ $5 = $5 OFS "." OFS "." OFS "." OFS "GT" } 1'
} > expected.vcf
diff -u expected.vcf region.vcf || fail "the VCF differs from the table"

# The way back checks that result and sites belong together, and refuses what is no result or
# no sites file, each with the line that says what to give and without a line written: sites with
# a site less, those of another window of as many sites and of other samples, an earlier result
# beside sites converted anew, the unsolved input by its name and as a copy, a result missing an
# allele in its first haplotype only, where the sites go and where the result, a VCF given as
# either, and a result without its positions.
head -n -1 region.phase.sites > short.sites
"$scripts/vcf-to-phase.sh" in.vcf window.phase 20:500-1600
sed '/^#CHROM/s/s1/t1/' in.vcf > renamed.vcf
"$scripts/vcf-to-phase.sh" renamed.vcf renamed.phase 20:1000-2000
mkdir again
cp region.phase.reconstructed again/r.phase.reconstructed
"$scripts/vcf-to-phase.sh" in.vcf again/r.phase 20:500-1600
cp region.phase copy.phase
mkdir cut
awk 'FNR == 6 { sub(/^[0-9]+/, "-1") } 1' region.phase.reconstructed \
    > cut/region.phase.reconstructed
sed 3d region.phase.reconstructed > nop.reconstructed
for back in phase-to-table.sh phase-to-vcf.sh; do
    while IFS='|' read -r result sites message; do
        if "$scripts/$back" "$result" "$sites" > back.out 2> back.err; then
            fail "$back $result $sites was taken"
        fi
        [ "$(cat back.err)" = "$back: $message" ] || fail "$back $result $sites: $(cat back.err)"
        [ ! -s back.out ] || fail "$back $result $sites wrote a line"
    done <<CASES
region.phase.reconstructed|short.sites|region.phase.reconstructed holds 8 individuals and 8 markers, short.sites 8 samples and 7 sites: give the sites of its own input, region.phase.sites
region.phase.reconstructed|window.phase.sites|marker 1 of region.phase.reconstructed is at 1000, site 1 of window.phase.sites at 500: give the sites of its own input, region.phase.sites
region.phase.reconstructed|renamed.phase.sites|individual 1 of region.phase.reconstructed is s1, of renamed.phase.sites t1: give the sites of its own input, region.phase.sites
again/r.phase.reconstructed|again/r.phase.sites|marker 1 of again/r.phase.reconstructed is at 1000, site 1 of again/r.phase.sites at 500: again/r.phase.reconstructed is the result of another input: solve again/r.phase again
region.phase|region.phase.sites|region.phase is the input, not its result: solve it with varnel first and give region.phase.reconstructed
copy.phase|region.phase.sites|copy.phase is not solved (line 9 misses an allele of marker 5, which a result fills in): solve it with varnel first and give copy.phase.reconstructed
cut/region.phase.reconstructed|region.phase.sites|cut/region.phase.reconstructed is not solved (line 6 misses an allele of marker 1, which a result fills in): solve cut/region.phase again
region.phase.sites|region.phase.reconstructed|the result comes first, then the sites: give $back region.phase.reconstructed region.phase.sites
region.phase.reconstructed|in.vcf|in.vcf is no sites file of vcf-to-phase.sh, whose first line starts #CHROM POS ID REF ALT: give the .sites file it wrote beside the input
in.vcf|region.phase.sites|in.vcf is no result of varnel, whose first line is the number of individuals: give region.phase.reconstructed
nop.reconstructed|region.phase.sites|nop.reconstructed has no line of 8 positions (P): give region.phase.reconstructed
CASES
done

# Without a region, sites on two chromosomes are refused.
if "$scripts/vcf-to-phase.sh" in.vcf all.phase 2> two.err; then fail "two chromosomes taken"; fi
grep -q "more than one chromosome (20, 21)" two.err || fail "message: $(cat two.err)"

# Inputs refused, each with the line that says why and without any output: a cut VCF (its last
# call "0/1" cut to "0"), a gzip file that lacks its end, one without GT, a BCF, one in gzip, a VCF
# compressed twice and a compressed standard input.
grep -v '^21' in.vcf > one.vcf # one chromosome, read to its end
sed "\$s/${tab}0\$/${tab}0\/1/" one.vcf | head -c -3 > cut.vcf
gzip -c one.vcf | head -c -4 > cut.vcf.gz
sed "s/${tab}GT\(:DP\)*$tab/${tab}DS$tab/" one.vcf > ds.vcf
{ printf 'BCF\002\002'; cat one.vcf; } > plain.bcf
gzip -c plain.bcf > packed.bcf
gzip -c one.vcf | gzip -c > twice.vcf.gz
# bgzip's format, for a file under 64 kB: one gzip member whose extra field holds its size, then
# the empty block.
bgzf() {
    local size
    gzip -c -n | tail -c +11 > bgzf.body
    size=$(($(wc -c < bgzf.body) + 17)) # the member's size less one
    printf '\37\213\10\4\0\0\0\0\0\377\6\0BC\2\0'
    printf '%b' "$(printf '\\0%03o\\0%03o' $((size % 256)) $((size / 256)))"
    cat bgzf.body
    printf '\37\213\10\4\0\0\0\0\0\377\6\0BC\2\0\33\0\3\0\0\0\0\0\0\0\0\0'
    rm bgzf.body
}
bgzf < plain.bcf > blocks.bcf
bgzf < packed.bcf > blocks.bcf.gz
refused() { # reads lines INPUT|MESSAGE; the standard input of "-" is packed.bcf
    local input message left
    while IFS='|' read -r input message; do
        if "$scripts/vcf-to-phase.sh" "$input" out.phase < packed.bcf 2> refused.err; then
            fail "$input was taken"
        fi
        grep -qxF "vcf-to-phase.sh: $message" refused.err || fail "$input: message $(cat refused.err)"
        for left in out.phase*; do [ ! -e "$left" ] || fail "$input left $left"; done
    done
}
refused <<'CASES'
cut.vcf|cut.vcf ends inside a line: is it cut short?
cut.vcf.gz|cut.vcf.gz ends early: is it cut short?
ds.vcf|site 20:500 has no GT field in its FORMAT (DS): only GT calls can be phased
plain.bcf|plain.bcf is a BCF file: read it through bcftools view, as in bcftools view IN.bcf | vcf-to-phase.sh - OUT.phase
packed.bcf|packed.bcf is a BCF file inside gzip: read it through bcftools view, as in gzip -dc IN.bcf.gz | bcftools view | vcf-to-phase.sh - OUT.phase
blocks.bcf|blocks.bcf is a BCF file: read it through bcftools view, as in bcftools view IN.bcf | vcf-to-phase.sh - OUT.phase
blocks.bcf.gz|blocks.bcf.gz is a BCF file inside gzip: read it through bcftools view, as in gzip -dc IN.bcf.gz | bcftools view | vcf-to-phase.sh - OUT.phase
twice.vcf.gz|twice.vcf.gz is compressed twice: decompress it once more, as in gzip -dc IN.vcf.gz | gzip -dc | vcf-to-phase.sh - OUT.phase
-|the standard input is compressed: give its file name, or decompress it first (gzip -dc IN.vcf.gz | vcf-to-phase.sh - OUT.phase)
CASES
grep -qxF "gzip: cut.vcf.gz: unexpected end of file" <("$scripts/vcf-to-phase.sh" cut.vcf.gz out.phase 2>&1) ||
    fail "cut.vcf.gz: no word of gzip"
gzip -dc twice.vcf.gz | gzip -dc | "$scripts/vcf-to-phase.sh" - twice.phase 20:1000-2000
cmp region.phase twice.phase || fail "a VCF compressed twice, once decompressed: the input differs"

# Output names refused before the input is read (missing.vcf is not there): a directory, one
# whose name for the sites is a directory, and the input itself, each left as it was.
mkdir outdir taken.sites
cp one.vcf kept.vcf
files=$(find . | sort)
while IFS='|' read -r input output message; do
    if "$scripts/vcf-to-phase.sh" "$input" "$output" 2> refused.err; then
        fail "$output was taken"
    fi
    [ "$(cat refused.err)" = "vcf-to-phase.sh: $message" ] || fail "$output: $(cat refused.err)"
    [ "$(find . | sort)" = "$files" ] || fail "$output left a file"
done <<'CASES'
missing.vcf|outdir|outdir is a directory: give the name of the PHASE file to write, as in outdir/OUT.phase
one.vcf|outdir/|outdir/ is a directory: give the name of the PHASE file to write, as in outdir/OUT.phase
missing.vcf|taken|taken.sites, the name of the sites file, is a directory: give another name for OUT.phase
kept.vcf|kept.vcf|kept.vcf is the input: give another name for OUT.phase
CASES
cmp one.vcf kept.vcf || fail "the input was written over"

# Names that awk would take as an assignment (run=1/...) or as an escape (\t) are names.
for dir in 'run=1' 'esc\tdir'; do
    mkdir "$dir"
    cp in.vcf "$dir/in.vcf"
    "$scripts/vcf-to-phase.sh" "$dir/in.vcf" "$dir/r.phase" 20:1000-2000
    cmp region.phase "$dir/r.phase" || fail "$dir: the PHASE input differs"
    cmp region.phase.sites "$dir/r.phase.sites" || fail "$dir: the sites differ"
    cp region.phase.reconstructed "$dir/r.phase.reconstructed"
    "$scripts/phase-to-table.sh" "$dir/r.phase.reconstructed" "$dir/r.phase.sites" > "$dir/r.tsv"
    cmp region.tsv "$dir/r.tsv" || fail "$dir: the table differs"
    "$scripts/phase-to-vcf.sh" "$work/$dir/r.phase.reconstructed" "$dir/r.phase.sites" > "$dir/r.vcf"
    cmp region.vcf "$dir/r.vcf" || fail "$dir: the VCF differs"
done

if command -v bcftools > /dev/null; then
    bcftools view -Oz -o in.vcf.gz in.vcf
    bcftools index in.vcf.gz
    bcftools view -r 20:1000-2000 in.vcf.gz | "$scripts/vcf-to-phase.sh" - piped.phase
    diff -u region.phase piped.phase || fail "bcftools: the PHASE input differs"
    diff -u region.phase.sites piped.phase.sites || fail "bcftools: the sites differ"
    "$scripts/vcf-to-phase.sh" in.vcf.gz gz.phase 20:1000-2000
    diff -u region.phase gz.phase || fail "bgzip input: the PHASE input differs"
    # A real BCF, and a bgzip file cut between two blocks, which gzip reads without a word.
    bcftools view -Ob -o in.bcf in.vcf
    bcftools view -Oz one.vcf | head -c -28 > blocks.vcf.gz
    # Debian's examples are BCFs compressed once more with gzip, which bcftools does not read,
    # nor one compressed by bgzip.
    bcftools view -Ob one.vcf | gzip -c > in.bcf.gz
    bcftools view -Ob one.vcf | bgzf > bgzip.bcf.gz
    refused <<'CASES'
in.bcf|in.bcf is a BCF file: read it through bcftools view, as in bcftools view IN.bcf | vcf-to-phase.sh - OUT.phase
blocks.vcf.gz|blocks.vcf.gz lacks the empty block that ends a bgzip file: is it cut short?
in.bcf.gz|in.bcf.gz is a BCF file inside gzip: read it through bcftools view, as in gzip -dc IN.bcf.gz | bcftools view | vcf-to-phase.sh - OUT.phase
bgzip.bcf.gz|bgzip.bcf.gz is a BCF file inside gzip: read it through bcftools view, as in gzip -dc IN.bcf.gz | bcftools view | vcf-to-phase.sh - OUT.phase
CASES
    for packed in in.bcf.gz bgzip.bcf.gz; do
        gzip -dc "$packed" | bcftools view | "$scripts/vcf-to-phase.sh" - bcf.phase 20:1000-2000
        cmp region.phase bcf.phase || fail "$packed, read as told: the PHASE input differs"
    done
    # bcftools reads the VCF written back without a word and finds every genotype of the table.
    bcftools query -f '%CHROM\t%POS\t%ID\t%REF\t%ALT[\t%GT]\n' region.vcf > query.tsv 2> query.err
    [ ! -s query.err ] || fail "bcftools on the VCF written back: $(cat query.err)"
    tail -n +2 region.tsv | diff -u - query.tsv || fail "bcftools reads other genotypes"
else
    echo "bcftools not installed: its part of the recipe is not tested"
fi
echo "VCF recipe: all checks passed"
