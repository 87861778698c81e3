#!/usr/bin/env bash
# Turns varnel's result for an input of scripts/vcf-to-phase.sh back into a VCF 4.2 of phased
# genotypes: the sites' CHROM, POS, ID, REF and ALT, QUAL, FILTER and INFO ".", FORMAT GT, and per
# sample "0|1" for the first and the second haplotype of the result, a haploid call as one
# allele (".|." or "." at a site without any known allele).
#   scripts/phase-to-vcf.sh RESULT.reconstructed OUT.phase.sites > out.vcf
set -euo pipefail
usage="usage: phase-to-vcf.sh RESULT.reconstructed OUT.phase.sites"
result=${1:?$usage}
sites=${2:?$usage}
# shellcheck source=scripts/phase-back.bash
source "$(dirname "$0")/phase-back.bash"
phase_back phase-to-vcf.sh vcf "$result" "$sites"
