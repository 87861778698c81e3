#!/usr/bin/env bash
# Turns the genotypes of a VCF into a PHASE input for varnel, and writes OUT.sites beside it,
# which scripts/phase-to-vcf.sh and scripts/phase-to-table.sh need to turn varnel's result back
# into VCF alleles.
#   scripts/vcf-to-phase.sh IN.vcf[.gz] OUT.phase [CHROM or CHROM:FROM-TO]
# IN may be "-" for standard input (the output of bcftools view, say); a BCF is read through
# bcftools view. The sites must lie on one chromosome, sorted; the region picks them by POS.
# Every marker is an integer (M) marker whose alleles are the VCF's allele numbers plus one
# (REF 1, the first ALT 2, ...), since varnel reads 0 as missing; so multi-allelic sites and
# indels need nothing special. A missing allele is "?", and only the GT field is read. A call of
# one known allele ("1") is haploid: it is written as homozygous, and the sites file lists it, so
# that the way back writes it as one allele again. A lone "." is a missing call of either
# ploidy: it takes that of the sample's nearest call by POS with a known ploidy (one known
# allele, or two alleles such as "./."; on a tie the one before), haploid where there is none.
# Both files are written only once the whole input has been read; a failed run leaves neither.
set -euo pipefail
export LC_ALL=C # bytes, whatever the locale: the BCF and gzip marks, the allele widths
usage="usage: vcf-to-phase.sh IN.vcf[.gz] OUT.phase [CHROM or CHROM:FROM-TO]"
in=${1:?$usage}
out=${2:?$usage}
region=${3:-}

fail() { echo "vcf-to-phase.sh: $*" >&2; exit 1; }

# The output names are checked before the input is read: a directory would take the files in,
# and the input must not be overwritten.
if [ -d "$out" ]; then
    fail "$out is a directory: give the name of the PHASE file to write, as in ${out%/}/OUT.phase"
fi
if [ -d "$out.sites" ]; then
    fail "$out.sites, the name of the sites file, is a directory: give another name for OUT.phase"
fi
for name in "$out" "$out.sites"; do
    if [ "$in" != - ] && [ "$name" -ef "$in" ]; then
        fail "$name is the input: give another name for OUT.phase"
    fi
done

# The first bytes of a file, as hex digits.
first_bytes() { head -c 14 | od -An -tx1 | tr -d ' \n'; }

reader=(cat)
if [ "$in" != - ]; then
    if [ ! -r "$in" ] || [ -d "$in" ]; then fail "can not read $in"; fi
    reader=(cat -- "$in")
    # Compressed or not is told by the content, not by the name; a pipe is read once, as it is.
    if [ -f "$in" ]; then
        magic=$(first_bytes < "$in")
        [[ $magic != 1f8b* ]] || reader=(gzip -dc -- "$in")
        # bcftools reads a BCF in bgzip's blocks but not one compressed once more (Debian's
        # ref.bcf.gz is a BCF in gzip), and what is compressed twice is no VCF for awk. A damaged
        # file shows less here and is told below.
        if [[ $magic == 1f8b* ]]; then
            inner=$(gzip -dc -- "$in" 2> /dev/null | first_bytes || true)
            twice=''
            if [[ $inner == 1f8b* ]]; then
                twice=1
                inner=$(gzip -dc -- "$in" 2> /dev/null | gzip -dc 2> /dev/null | first_bytes ||
                    true)
            fi
            if [[ $inner == 424346* && ($twice || $magic != 1f8b0804????????????????4243) ]]; then
                fail "$in is a BCF file inside gzip: read it through bcftools view, as in" \
                    "gzip -dc IN.bcf.gz | bcftools view | vcf-to-phase.sh - OUT.phase"
            fi
            if [ "$twice" ]; then
                fail "$in is compressed twice: decompress it once more, as in" \
                    "gzip -dc IN.vcf.gz | gzip -dc | vcf-to-phase.sh - OUT.phase"
            fi
        fi
        # bgzip ends its files with an empty block, which gzip does not miss when a cut
        # falls between two blocks.
        if [[ $magic == 1f8b0804????????????????4243 ]] &&
            [ "$(tail -c 28 -- "$in" | od -An -tx1 | tr -d ' \n')" != \
                1f8b08040000000000ff0600424302001b0003000000000000000000 ]; then
            fail "$in lacks the empty block that ends a bgzip file: is it cut short?"
        fi
    fi
fi

# Until they take their names the files are temporaries beside them, removed on any failure.
phase_tmp='' sites_tmp=''
trap 'rm -f -- ${phase_tmp:+"$phase_tmp"} ${sites_tmp:+"$sites_tmp"}' EXIT
trap 'exit 1' HUP INT TERM
phase_tmp=$(mktemp -- "$out.tmp-XXXXXX")
sites_tmp=$(mktemp -- "$out.sites.tmp-XXXXXX")

# A last line after the input tells a complete input from one cut short inside a line, which
# awk reads as a shorter line; the reader's own failure (gzip's "unexpected end of file")
# keeps that line out too, and fails the pipeline.
end_mark="#vcf-to-phase: end of input"

# The first awk reads the VCF site by site and passes on the sample names, then per site its
# position, the width of its alleles, its first five columns, its haploid calls and every
# sample's two alleles, each padded to that width, and once a sample's run of lone "." calls
# ends, a line per call of the run that is haploid; the second one writes the files sample by
# sample, cutting each sample's alleles out of the site lines. Both stay linear in the size of
# the VCF. Every name reaches awk through the environment, which awk takes as it stands.
{
    "${reader[@]}"
    printf '%s\n' "$end_mark"
} | region=$region input=$in end_mark=$end_mark awk '
function fail(message) {
    print "vcf-to-phase.sh: " message > "/dev/stderr"
    failed = 1
    exit 1
}
# A VCF allele number as a varnel allele; "." and anything else not a number is missing.
function allele(text) { return text ~ /^[0-9]+$/ ? text + 1 : "?" }
# Ends the run of lone "." calls of sample s, which the call at site after (0 past the last site)
# of the ploidy afterPloidy follows; the call before the run has the ploidy runBefore[s] (0 when
# the run starts at the first site).
function endRun(s, after, afterPloidy,    before, d, ploidy) {
    before = runStart[s] - 1
    for (d = runStart[s]; d <= runEnd[s]; d++) {
        ploidy = runBefore[s]
        if (!ploidy || afterPloidy && \
            sitePosition[after] - sitePosition[d] < sitePosition[d] - sitePosition[before])
            ploidy = afterPloidy
        if (ploidy != 2) printf "haploid\t%d\t%d\n", d, s
    }
}
BEGIN {
    FS = "\t"
    region = ENVIRON["region"]
    name = ENVIRON["input"] == "-" ? "the standard input" : ENVIRON["input"]
    chrom = region
    # The range follows the last colon, so a contig name may hold colons itself.
    if (match(region, /:[0-9,]+-[0-9,]+$/)) {
        chrom = substr(region, 1, RSTART - 1)
        split(substr(region, RSTART + 1), bounds, "-")
        gsub(",", "", bounds[1]); gsub(",", "", bounds[2])
        from = bounds[1] + 0; to = bounds[2] + 0; ranged = 1
    }
}
NR == 1 && /^BCF/ {
    fail(name " is a BCF file: read it through bcftools view, as in " \
         "bcftools view IN.bcf | vcf-to-phase.sh - OUT.phase")
}
NR == 1 && /^\037\213/ {
    fail(name " is compressed: give its file name, or decompress it first " \
         "(gzip -dc IN.vcf.gz | vcf-to-phase.sh - OUT.phase)")
}
$0 == ENVIRON["end_mark"] { ended = 1; next }
index($0, ENVIRON["end_mark"]) { fail(name " ends inside a line: is it cut short?") }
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
    firstChrom = $1; lastPosition = $2 + 0; m = ++numMarkers
    sitePosition[m] = lastPosition
    gt = 0
    numKeys = split($9, keys, ":")
    for (i = 1; i <= numKeys; i++) if (keys[i] == "GT") gt = i
    if (!gt)
        fail("site " $1 ":" $2 " has no GT field in its FORMAT (" $9 "): " \
             "only GT calls can be phased")
    width = 1
    haploid = ""
    for (s = 1; s <= numSamples; s++) {
        call = $(s + 9)
        if (gt == 1) sub(/:.*/, "", call)
        else { split(call, values, ":"); call = values[gt] }
        ploidy = split(call, calls, /[\/|]/)
        if (ploidy > 2) fail("site " $1 ":" $2 " has a call of more than two alleles")
        first[s] = allele(calls[1])
        second[s] = first[s]
        if (ploidy == 2) second[s] = allele(calls[2])
        else if (ploidy == 1 && first[s] == "?") {
            # Lone "." calls in a row form a run, which waits for the call after it.
            if (runEnd[s] != m - 1 || m == 1) {
                runStart[s] = m
                runBefore[s] = m == 1 ? 0 : haploidAt[s] == m - 1 ? 1 : 2
            }
            runEnd[s] = m
            runs[++numRuns] = s
        } else if (ploidy == 1) {
            haploid = haploid (haploid == "" ? "" : ",") s
            haploidAt[s] = m
        }
        if (length(first[s]) > width) width = length(first[s])
        if (length(second[s]) > width) width = length(second[s])
    }
    printf "%d\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t", $2, width, $1, $2, $3, $4, $5,
           haploid == "" ? "." : haploid
    format = "%" width "s%" width "s"
    for (s = 1; s <= numSamples; s++) printf format, first[s], second[s]
    printf "\n"
    # The runs of the site before that this site does not go on end here.
    for (r = 1; r <= numOpen; r++) {
        s = open[r]
        if (runEnd[s] != m) endRun(s, m, haploidAt[s] == m ? 1 : 2)
    }
    for (r = 1; r <= numRuns; r++) open[r] = runs[r]
    numOpen = numRuns; numRuns = 0
}
END {
    if (failed) exit 1
    if (!ended) fail(name " ends early: is it cut short?")
    if (!numSamples) fail("no #CHROM header line")
    if (!numMarkers) fail("no site" (region != "" ? " in " region : ""))
    for (r = 1; r <= numOpen; r++) endRun(open[r], 0, 0)
    print "end"
}' | phase=$phase_tmp sites=$sites_tmp awk '
BEGIN { FS = "\t"; out = ENVIRON["phase"]; sites = ENVIRON["sites"] }
$1 == "samples" {
    numSamples = NF - 1
    for (s = 1; s <= numSamples; s++) sample[s] = $(s + 1)
    next
}
$1 == "end" { complete = 1; next }
$1 == "haploid" { s = $3 + 0; loneAt[s, ++numLoneOf[s]] = $2 + 0; next }
{
    m = ++numMarkers
    position[m] = $1; width[m] = $2
    site[m] = $3 "\t" $4 "\t" $5 "\t" $6 "\t" $7
    haploid[m] = $8
    alleles[m] = $9
}
# One allele of a site, its padding dropped; h is 0 for the first haplotype, 1 for the second.
function siteAllele(m, s, h,    a) {
    a = substr(alleles[m], ((s - 1) * 2 + h) * width[m] + 1, width[m])
    if (width[m] > 1) sub(/^ +/, "", a)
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
    # HAPLOID lists the samples, by number from 1, whose call at the site was haploid.
    printf "#CHROM\tPOS\tID\tREF\tALT\tHAPLOID" > sites
    for (s = 1; s <= numSamples; s++) printf "\t%s", sample[s] > sites
    printf "\n" > sites
    # The lone "." calls taken as haploid join the lists of their sites, in sample order:
    # gathered sample by sample, they reach each site in that order, and are merged into its list
    # a piece at a time, which keeps the work linear.
    for (s = 1; s <= numSamples; s++)
        for (i = 1; i <= numLoneOf[s]; i++) { m = loneAt[s, i]; lone[m, ++numLone[m]] = s }
    for (m = 1; m <= numMarkers; m++) {
        if (numLone[m]) {
            list = haploid[m] == "." ? "" : "," haploid[m] # every sample after a comma
            n = split(substr(list, 2), known, ",")
            merged = ""; from = 1; at = 1; k = 1
            for (i = 1; i <= numLone[m]; i++) {
                s = lone[m, i]
                for (; k <= n && known[k] + 0 < s; k++) at += length(known[k]) + 1
                merged = merged substr(list, from, at - from) "," s
                from = at
            }
            haploid[m] = substr(merged substr(list, from), 2)
        }
        print site[m] "\t" haploid[m] > sites
    }
}'

# mktemp made them private; the files get the modes that new files get.
chmod "$(printf '%o' $((0666 & ~0$(umask))))" -- "$phase_tmp" "$sites_tmp"
mv -f -- "$sites_tmp" "$out.sites"
mv -f -- "$phase_tmp" "$out"
