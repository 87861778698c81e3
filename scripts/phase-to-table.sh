#!/usr/bin/env bash
# Turns varnel's result for an input of scripts/vcf-to-phase.sh back into VCF alleles: prints a
# tab-separated table with a header line (#CHROM POS ID REF ALT and the sample names) and one
# line per site, CHROM to ALT and then one phased genotype per sample, "0|1" for the first and
# the second haplotype of the result, a haploid call as one allele (".|." or "." at a site
# without any known allele). scripts/phase-to-vcf.sh writes the same as a VCF.
#   scripts/phase-to-table.sh RESULT.reconstructed OUT.phase.sites > table.tsv
set -euo pipefail
usage="usage: phase-to-table.sh RESULT.reconstructed OUT.phase.sites"
result=${1:?$usage}
sites=${2:?$usage}
# shellcheck source=scripts/phase-back.bash
source "$(dirname "$0")/phase-back.bash"
phase_back phase-to-table.sh table "$result" "$sites"
