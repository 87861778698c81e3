# The way back from varnel's result for an input of scripts/vcf-to-phase.sh to VCF alleles,
# shared by scripts/phase-to-vcf.sh and scripts/phase-to-table.sh, which source this file.
#   phase_back SCRIPT FORMAT RESULT.reconstructed OUT.phase.sites
# SCRIPT names the script in error lines; FORMAT is vcf or table. Writes to standard output,
# and nothing unless the result and the sites file belong together.
# Each genotype is phased: the result's first haplotype before the "|", its second after it; a
# call the VCF gave haploid is one allele, the first haplotype's. A site where no sample had a
# known allele, which varnel sets aside, reads ".|." (haploid ".").

phase_back() {
    local script=$1 format=$2 result=$3 sites=$4
    local -x LC_ALL=C # awk counts the widths in bytes, and faster so, whatever the locale
    [ -r "$result" ] || { echo "$script: can not read $result" >&2; return 1; }
    [ -r "$sites" ] || { echo "$script: can not read $sites" >&2; return 1; }
    if [[ $result == *.sites && $sites == *.reconstructed ]]; then
        echo "$script: the result comes first, then the sites: give $script $sites $result" >&2
        return 1
    fi
    # The input that vcf-to-phase.sh wrote beside the sites is told by its name here, and by its
    # missing alleles below, where a copy of it goes by another name.
    if [[ $sites == *.sites ]] && [ "$result" -ef "${sites%.sites}" ]; then
        echo "$script: $result is the input, not its result: solve it with varnel first" \
            "and give $result.reconstructed" >&2
        return 1
    fi
    # What to give when the result and the sites are of two inputs: solve again where the names
    # say they are of one input, else the sites of the result's own input.
    local own_sites='' advice="give the sites file of the result's own input"
    [[ $result != *.reconstructed ]] || own_sites=${result%.reconstructed}.sites
    if [ -n "$own_sites" ] && [ "$own_sites" -ef "$sites" ]; then
        advice="$result is the result of another input: solve ${result%.reconstructed} again"
    elif [ -n "$own_sites" ] && [ -f "$own_sites" ]; then
        advice="give the sites of its own input, $own_sites"
    fi
    # What to give for a file that is no result.
    local result_advice="give the result of the input beside $sites"
    if [[ $sites == *.sites ]] && [ "$result" -ef "${sites%.sites}.reconstructed" ]; then
        result_advice="solve ${sites%.sites} again"
    elif [[ $sites == *.sites ]]; then
        result_advice="give ${sites%.sites}.reconstructed"
    fi
    # awk takes an operand of the form name=value as an assignment, and "-" as standard input.
    local result_operand=$result sites_operand=$sites
    [[ $result == /* ]] || result_operand=./$result
    [[ $sites == /* ]] || sites_operand=./$sites

    # Both awks give every site the width of its highest allele number. The first one checks the
    # result against the sites and passes on each haplotype as one line of alleles padded to
    # those widths; the second one cuts each site's alleles out of these lines. Both stay linear
    # in the size of the result. A sites file without the HAPLOID column (of an earlier
    # vcf-to-phase.sh) has no haploid call.
    # shellcheck disable=SC2016 # awk code, for both awks below
    local site_widths='{
        if (FNR == 1) {
            numColumns = split($0, columns, "\t")
            first = columns[6] == "HAPLOID" ? 7 : 6
            numSamples = numColumns - first + 1
            for (s = 1; s <= numSamples; s++) sample[s] = columns[s + first - 1]
        } else {
            m = ++numMarkers
            site[m] = $1 "\t" $2 "\t" $3 "\t" $4 "\t" $5
            position[m] = $2
            haploid[m] = first == 7 ? $6 : "."
            highest[m] = $5 == "." ? 0 : split($5, alternatives, ",")
            width[m] = length(highest[m])
            format[m] = "%" width[m] "s"
            offset[m] = m > 1 ? offset[m - 1] + width[m - 1] : 0
        }
        next
    }'

    result=$result sites=$sites sites_file=$sites_operand script=$script advice=$advice \
        result_advice=$result_advice awk '
    function fail(message) {
        print ENVIRON["script"] ": " message > "/dev/stderr"
        failed = 1
        exit 1
    }
    # A file named as a result is one cut or changed since: its input is solved again.
    function unsolved(at, m,    input) {
        input = result
        sub(/\.reconstructed$/, "", input)
        fail(result " is not solved (line " at " misses an allele of marker " m ", which a " \
             "result fills in): " (input != result ? "solve " input " again" : \
             "solve it with varnel first and give " result ".reconstructed"))
    }
    # A varnel allele as a VCF allele number; 0 or less (-1 as varnel writes it) is missing.
    function allele(text) { return text + 0 >= 1 ? text - 1 : "." }
    BEGIN { result = ENVIRON["result"]; sites = ENVIRON["sites"]; advice = ENVIRON["advice"] }
    FILENAME == ENVIRON["sites_file"] && FNR == 1 && !/^#CHROM\tPOS\tID\tREF\tALT(\t|$)/ {
        fail(sites " is no sites file of vcf-to-phase.sh, whose first line starts " \
             "#CHROM POS ID REF ALT: give the .sites file it wrote beside the input")
    }
    FILENAME == ENVIRON["sites_file"] '"$site_widths"'
    FNR == 1 {
        if (!/^[0-9]+$/)
            fail(result " is no result of varnel, whose first line is the number of " \
                 "individuals: " ENVIRON["result_advice"])
        individuals = $1 + 0
        next
    }
    FNR == 2 {
        if (individuals != numSamples || $1 + 0 != numMarkers)
            fail(result " holds " individuals " individuals and " $1 + 0 " markers, " sites " " \
                 numSamples " samples and " numMarkers " sites: " advice)
        next
    }
    FNR == 3 {
        if ($1 != "P" || NF != numMarkers + 1)
            fail(result " has no line of " numMarkers " positions (P): " \
                 ENVIRON["result_advice"])
        for (m = 1; m <= numMarkers; m++)
            if ($(m + 1) + 0 != position[m] + 0)
                fail("marker " m " of " result " is at " $(m + 1) ", site " m " of " sites \
                     " at " position[m] ": " advice)
        next
    }
    FNR == 4 { next } # allele types
    {
        line = FNR - 5
        s = int(line / 3) + 1
        if (line % 3 == 0) {
            id = $1
            if (id ~ /^#[0-9]/) id = substr(id, 2) # the writer marks an id that starts with a digit
            name = sample[s]
            gsub(/ /, "_", name)
            if (id != name)
                fail("individual " s " of " result " is " id ", of " sites " " name ": " advice)
            next
        }
        if (NF != numMarkers) fail(result ": " NF " alleles for " numMarkers " markers at line " FNR)
        numHaplotypes++
        for (m = 1; m <= numMarkers; m++) {
            a = allele($m)
            # A marker varnel set aside is missing in every haplotype; one missing in some only
            # is of an input not solved.
            if (a == ".") {
                if (!numMissing[m]++) missingAt[m] = FNR
                if (numMissing[m] < numHaplotypes) unsolved(FNR, m)
            } else if (a > highest[m])
                fail(result ": allele " $m " at line " FNR " is no allele of its site")
            printf format[m], a
        }
        printf "\n"
    }
    END {
        if (failed) exit 1
        if (line != 3 * numSamples - 1) fail("the result ends before its last individual")
        for (m = 1; m <= numMarkers; m++)
            if (numMissing[m] && numMissing[m] < numHaplotypes) unsolved(missingAt[m], m)
        print "end"
    }' "$sites_operand" "$result_operand" |
        sites_file=$sites_operand format=$format awk '
    FILENAME == ENVIRON["sites_file"] '"$site_widths"'
    $0 == "end" { complete = 1; next }
    { haplotype[++numHaplotypes] = $0 }
    # One allele of a haplotype, its padding dropped.
    function haplotypeAllele(h, m,    a) {
        a = substr(haplotype[h], offset[m] + 1, width[m])
        if (width[m] > 1) sub(/^ +/, "", a)
        return a
    }
    END {
        if (!complete) exit 1 # the first awk said why
        vcf = ENVIRON["format"] == "vcf"
        if (vcf) {
            print "##fileformat=VCFv4.2"
            for (m = 1; m <= numMarkers; m++) {
                split(site[m], columns, "\t")
                if (!(columns[1] in contig)) print "##contig=<ID=" columns[1] ">"
                contig[columns[1]] = 1
            }
            print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"
        }
        printf "#CHROM\tPOS\tID\tREF\tALT%s", vcf ? "\tQUAL\tFILTER\tINFO\tFORMAT" : ""
        for (s = 1; s <= numSamples; s++) printf "\t%s", sample[s]
        printf "\n"
        for (m = 1; m <= numMarkers; m++) {
            printf "%s%s", site[m], vcf ? "\t.\t.\t.\tGT" : ""
            split("", isHaploid)
            if (haploid[m] != ".") {
                n = split(haploid[m], listed, ",")
                for (i = 1; i <= n; i++) isHaploid[listed[i]] = 1
            }
            for (s = 1; s <= numSamples; s++) {
                if (s in isHaploid) printf "\t%s", haplotypeAllele(2 * s - 1, m)
                else printf "\t%s|%s", haplotypeAllele(2 * s - 1, m), haplotypeAllele(2 * s, m)
            }
            printf "\n"
        }
    }' "$sites_operand" -
}
