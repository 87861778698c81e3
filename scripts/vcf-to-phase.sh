#!/usr/bin/env bash
# Turns the genotypes of a VCF into a PHASE input for varnel, and writes OUT.sites beside it,
# which scripts/phase-to-table.sh needs to turn varnel's result back into VCF alleles.
#   scripts/vcf-to-phase.sh IN.vcf[.gz] OUT.phase [CHROM or CHROM:FROM-TO]
# IN may be "-" for standard input (the output of bcftools view, say). The sites must lie on one
# chromosome, sorted; the region picks them by POS. Every marker is an integer (M) marker whose
# alleles are the VCF's allele numbers plus one (REF 1, the first ALT 2, ...), since varnel reads
# 0 as missing; so multi-allelic sites and indels need nothing special. A missing allele is "?",
# a haploid call counts as homozygous, and only the GT field is read.
set -euo pipefail
usage="usage: vcf-to-phase.sh IN.vcf[.gz] OUT.phase [CHROM or CHROM:FROM-TO]"
in=${1:?$usage}
out=${2:?$usage}
region=${3:-}

case "$in" in
    -) reader=(cat) ;;
    *.gz | *.bgz) reader=(gzip -dc -- "$in") ;;
    *) reader=(cat -- "$in") ;;
esac

# The first awk reads the VCF site by site and passes on the sample names, then per site its
# position, the width of its alleles, its first five columns and every sample's two alleles,
# each padded to that width; the second one writes the files sample by sample, cutting each
# sample's alleles out of the site lines. Both stay linear in the size of the VCF.
"${reader[@]}" | awk -v region="$region" '
function fail(message) {
    print "vcf-to-phase.sh: " message > "/dev/stderr"
    failed = 1
    exit 1
}
# A VCF allele number as a varnel allele; "." and anything else not a number is missing.
function allele(text) { return text ~ /^[0-9]+$/ ? text + 1 : "?" }
BEGIN {
    FS = "\t"
    chrom = region
    # The range follows the last colon, so a contig name may hold colons itself.
    if (match(region, /:[0-9,]+-[0-9,]+$/)) {
        chrom = substr(region, 1, RSTART - 1)
        split(substr(region, RSTART + 1), bounds, "-")
        gsub(",", "", bounds[1]); gsub(",", "", bounds[2])
        from = bounds[1] + 0; to = bounds[2] + 0; ranged = 1
    }
}
{ sub(/\r$/, "") } # a file with Windows line ends
/^##/ { next }
/^#CHROM/ {
    numSamples = NF - 9
    if (numSamples < 1) fail("the VCF holds no sample")
    printf "samples"
    for (s = 10; s <= NF; s++) printf "\t%s", $s
    printf "\n"
    next
}
{
    if (!numSamples) fail("no #CHROM header line before the first site")
    if (chrom != "" && $1 != chrom) next
    if (ranged && ($2 + 0 < from || $2 + 0 > to)) next
    if (numMarkers && $1 != firstChrom)
        fail("sites on more than one chromosome (" firstChrom ", " $1 "): give a region")
    if (numMarkers && $2 + 0 < lastPosition)
        fail("site " $1 ":" $2 " comes after " $1 ":" lastPosition ": sort the VCF")
    if (NF != 9 + numSamples)
        fail("site " $1 ":" $2 " has " NF " columns, the header " 9 + numSamples)
    firstChrom = $1; lastPosition = $2 + 0; ++numMarkers
    gt = 0
    numKeys = split($9, keys, ":")
    for (i = 1; i <= numKeys; i++) if (keys[i] == "GT") gt = i
    width = 1
    for (s = 1; s <= numSamples; s++) {
        first[s] = "?"; second[s] = "?"
        if (!gt) continue
        split($(s + 9), values, ":")
        ploidy = split(values[gt], calls, /[\/|]/)
        if (ploidy > 2) fail("site " $1 ":" $2 " has a call of more than two alleles")
        first[s] = allele(calls[1])
        second[s] = ploidy == 2 ? allele(calls[2]) : first[s]
        if (length(first[s]) > width) width = length(first[s])
        if (length(second[s]) > width) width = length(second[s])
    }
    printf "%d\t%d\t%s\t%s\t%s\t%s\t%s\t", $2, width, $1, $2, $3, $4, $5
    format = "%" width "s%" width "s"
    for (s = 1; s <= numSamples; s++) printf format, first[s], second[s]
    printf "\n"
}
END {
    if (failed) exit 1
    if (!numSamples) fail("no #CHROM header line")
    if (!numMarkers) fail("no site" (region != "" ? " in " region : ""))
    print "end"
}' | awk -v out="$out" '
BEGIN { FS = "\t" }
$1 == "samples" {
    numSamples = NF - 1
    for (s = 1; s <= numSamples; s++) sample[s] = $(s + 1)
    next
}
$1 == "end" { complete = 1; next }
{
    m = ++numMarkers
    position[m] = $1; width[m] = $2
    site[m] = $3 "\t" $4 "\t" $5 "\t" $6 "\t" $7
    alleles[m] = $8
}
# One allele of a site, its padding dropped; h is 0 for the first haplotype, 1 for the second.
function siteAllele(m, s, h,    a) {
    a = substr(alleles[m], ((s - 1) * 2 + h) * width[m] + 1, width[m])
    sub(/^ +/, "", a)
    return a
}
END {
    if (!complete) exit 1 # the first awk said why
    printf "%d\n%d\nP", numSamples, numMarkers > out
    for (m = 1; m <= numMarkers; m++) printf " %d", position[m] > out
    printf "\n" > out
    for (m = 1; m <= numMarkers; m++) printf "M" > out
    printf "\n" > out
    for (s = 1; s <= numSamples; s++) {
        id = sample[s]
        gsub(/ /, "_", id) # an id line holds one word
        print id > out
        for (h = 0; h < 2; h++) {
            for (m = 1; m <= numMarkers; m++) printf "%s ", siteAllele(m, s, h) > out
            printf "\n" > out
        }
    }
    sites = out ".sites"
    printf "#CHROM\tPOS\tID\tREF\tALT" > sites
    for (s = 1; s <= numSamples; s++) printf "\t%s", sample[s] > sites
    printf "\n" > sites
    for (m = 1; m <= numMarkers; m++) print site[m] > sites
}'
