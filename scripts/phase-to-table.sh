#!/usr/bin/env bash
# Turns varnel's result for an input of scripts/vcf-to-phase.sh back into VCF alleles: prints a
# tab-separated table with a header line (#CHROM POS ID REF ALT and the sample names) and one
# line per site, CHROM to ALT and then one phased genotype per sample, "0|1" for the first and
# the second haplotype of the result (".|." at a site without any known allele).
#   scripts/phase-to-table.sh RESULT.reconstructed OUT.phase.sites > table.tsv
set -euo pipefail
usage="usage: phase-to-table.sh RESULT.reconstructed OUT.phase.sites"
result=${1:?$usage}
sites=${2:?$usage}
[ -r "$result" ] || { echo "phase-to-table.sh: can not read $result" >&2; exit 1; }
[ -r "$sites" ] || { echo "phase-to-table.sh: can not read $sites" >&2; exit 1; }

# Both awks give every site the width of its highest allele number. The first one checks the
# result against the sites and passes on each haplotype as one line of alleles padded to those
# widths; the second one cuts each site's alleles out of these lines. Both stay linear in the
# size of the result.
# shellcheck disable=SC2016 # awk code, for both awks below
site_widths='{
    if (FNR == 1) {
        header = $0
        numSamples = split($0, columns, "\t") - 5
        for (s = 1; s <= numSamples; s++) sample[s] = columns[s + 5]
    } else {
        m = ++numMarkers
        site[m] = $0
        highest[m] = $5 == "." ? 0 : split($5, alternatives, ",")
        width[m] = length(highest[m])
        offset[m] = m > 1 ? offset[m - 1] + width[m - 1] : 0
    }
    next
}'

awk -v sites="$sites" '
function fail(message) {
    print "phase-to-table.sh: " message > "/dev/stderr"
    failed = 1
    exit 1
}
# A varnel allele as a VCF allele number; 0 or less (-1 as varnel writes it) is missing.
function allele(text) { return text + 0 >= 1 ? text - 1 : "." }
FILENAME == sites '"$site_widths"'
FNR == 1 { individuals = $1 + 0; next }
FNR == 2 {
    if (individuals != numSamples || $1 + 0 != numMarkers)
        fail(FILENAME " holds " individuals " individuals and " $1 + 0 " markers, " sites " " \
             numSamples " samples and " numMarkers " sites")
    next
}
FNR <= 4 { next } # positions and allele types
{
    line = FNR - 5
    s = int(line / 3) + 1
    if (line % 3 == 0) {
        id = $1
        if (id ~ /^#[0-9]/) id = substr(id, 2) # the writer marks an id that starts with a digit
        name = sample[s]
        gsub(/ /, "_", name)
        if (id != name) fail("individual " s " of " FILENAME " is " id ", of " sites " " name)
        next
    }
    if (NF != numMarkers) fail(FILENAME ": " NF " alleles for " numMarkers " markers at line " FNR)
    for (m = 1; m <= numMarkers; m++) {
        a = allele($m)
        if (a != "." && a > highest[m])
            fail(FILENAME ": allele " $m " at line " FNR " is no allele of its site")
        printf "%" width[m] "s", a
    }
    printf "\n"
}
END {
    if (failed) exit 1
    if (line != 3 * numSamples - 1) fail("the result ends before its last individual")
    print "end"
}' "$sites" "$result" | awk -v sites="$sites" '
FILENAME == sites '"$site_widths"'
$0 == "end" { complete = 1; next }
{ haplotype[++numHaplotypes] = $0 }
# One allele of a haplotype, its padding dropped.
function haplotypeAllele(h, m,    a) {
    a = substr(haplotype[h], offset[m] + 1, width[m])
    sub(/^ +/, "", a)
    return a
}
END {
    if (!complete) exit 1 # the first awk said why
    print header
    for (m = 1; m <= numMarkers; m++) {
        printf "%s", site[m]
        for (s = 1; s <= numSamples; s++)
            printf "\t%s|%s", haplotypeAllele(2 * s - 1, m), haplotypeAllele(2 * s, m)
        printf "\n"
    }
}' "$sites" -
