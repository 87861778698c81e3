#!/usr/bin/env python3
"""Real-data cases for the benchmarks: phased 1000 Genomes haplotypes cut into windows of N
individuals x M biallelic SNPs, with their phase hidden, and the share of wrongly filled-in
genotypes of a result. bench/make_cases.sh runs `cut` on the example data of Debian's phasing
packages; the switch error of a result comes from `varnel -e RESULT CASE/truth.phase`.

    python3 bench/real_cases.py cut --source FILE --tag T --out DIR [--individuals 50,all]
            [--markers 200,all] [--snps all,common] [--missing 0,0.015] [--start POS]
    python3 bench/real_cases.py filled CASE_DIR RESULT.phase

A case folder NAME = T_n<N>_m<M>_<all|common>_<full|miss1.5> holds input.phase (the genotypes,
the two alleles of a heterozygous site in random order, alleles REF 1 and ALT 2), truth.phase
(the true haplotypes, masked genotypes missing) and, where genotypes were masked,
truth-full.phase (the true haplotypes without the mask). Individuals: the first N of a seeded
shuffle of the source's samples (so the 50 are among the 100), in the source's order. Markers:
from --start on, the first M biallelic SNPs polymorphic among the N (all) or with a minor allele
frequency of at least 5% among them (common). Masked: each genotype, both alleles, with the
given probability. The same source gives the same cases, byte for byte.
"""
import argparse
import os
import random
import subprocess
import sys

SEED = "varnel-bench-1"


def read_source(path):
    """Positions and haplotype pairs (rows[marker][sample] = (a, b), 1 or 2) of the biallelic
    SNPs of a phased VCF or BCF; the source must be fully phased and complete."""
    samples = subprocess.run(["bcftools", "query", "-l", path], check=True,
                             stdout=subprocess.PIPE, text=True).stdout.split()
    view = subprocess.Popen(["bcftools", "view", "-m2", "-M2", "-v", "snps", "-Ou", path],
                            stdout=subprocess.PIPE)
    query = subprocess.run(["bcftools", "query", "-f", "%POS[\t%GT]\n", "-"], stdin=view.stdout,
                           stdout=subprocess.PIPE, text=True, check=True)
    if view.wait() != 0:
        sys.exit("bcftools view failed on %s" % path)
    positions, rows = [], []
    for line in query.stdout.splitlines():
        fields = line.split("\t")
        row = []
        for gt in fields[1:]:
            if len(gt) != 3 or gt[1] != "|" or gt[0] not in "01" or gt[2] not in "01":
                sys.exit("%s: not a phased biallelic genotype at %s: %r" % (path, fields[0], gt))
            row.append((int(gt[0]) + 1, int(gt[2]) + 1))
        positions.append(int(fields[0]))
        rows.append(row)
    return samples, positions, rows


def write_phase(path, ids, positions, haps):
    """PHASE file with integer alleles ('M' markers), -1 for a missing allele, laid out as
    Varnel writes it, so reading and writing it back gives the same bytes."""
    with open(path, "w", newline="\n") as f:
        f.write("%d\n%d\n" % (len(ids), len(positions)))
        f.write("P" + "".join(" %d" % p for p in positions) + "\n")
        f.write("M" * len(positions) + "\n")
        for ident, (h1, h2) in zip(ids, haps):
            f.write(ident + "\n")
            f.write("".join("%d " % a for a in h1) + "\n")
            f.write("".join("%d " % a for a in h2) + "\n")


def write_case(out, name, ids, positions, truth, missing):
    """truth[i][k] = (a, b) of individual i at marker k."""
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    mask = random.Random("%s-%s-mask" % (SEED, name))
    phase = random.Random("%s-%s-phase" % (SEED, name))
    genotypes, masked_truth = [], []
    for row in truth:
        given, known = [], []
        for a, b in row:
            if missing > 0 and mask.random() < missing:
                given.append((-1, -1))
                known.append((-1, -1))
                continue
            known.append((a, b))
            if a != b and phase.random() < 0.5:
                a, b = b, a
            given.append((a, b))
        genotypes.append(given)
        masked_truth.append(known)

    def haps(pairs):
        return [([a for a, _ in row], [b for _, b in row]) for row in pairs]

    write_phase(os.path.join(folder, "input.phase"), ids, positions, haps(genotypes))
    write_phase(os.path.join(folder, "truth.phase"), ids, positions, haps(masked_truth))
    if missing > 0:
        write_phase(os.path.join(folder, "truth-full.phase"), ids, positions, haps(truth))
    print("%-32s %d x %d, positions %d to %d" % (name, len(ids), len(positions), positions[0],
                                                 positions[-1]))


def cut(args):
    samples, positions, rows = read_source(args.source)
    order = list(range(len(samples)))
    random.Random("%s-samples" % SEED).shuffle(order)
    for n_text in args.individuals.split(","):
        n = len(samples) if n_text == "all" else int(n_text)
        if n > len(samples):
            sys.exit("%s has only %d samples" % (args.source, len(samples)))
        chosen = sorted(order[:n])
        for snps in args.snps.split(","):
            window = []
            for k, pos in enumerate(positions):
                if pos < args.start:
                    continue
                alt = sum((rows[k][i][0] == 2) + (rows[k][i][1] == 2) for i in chosen)
                minor = min(alt, 2 * n - alt)
                if minor >= (1 if snps == "all" else 0.05 * 2 * n):
                    window.append(k)
            for m_text in args.markers.split(","):
                m = len(window) if m_text == "all" else int(m_text)
                if m > len(window):
                    print("no case of %d x %d %s: only %d markers" % (n, m, snps, len(window)),
                          file=sys.stderr)
                    continue
                for missing in [float(x) for x in args.missing.split(",")]:
                    name = "%s_n%d_m%d_%s_%s" % (args.tag, n, m, snps,
                                                 "miss%g" % (100 * missing) if missing > 0 else
                                                 "full")
                    truth = [[rows[k][i] for k in window[:m]] for i in chosen]
                    write_case(args.out, name, [samples[i] for i in chosen],
                               [positions[k] for k in window[:m]], truth, missing)


def read_alleles(path):
    """The allele pairs (a, b) per individual and marker of a PHASE file with 'M' markers."""
    with open(path) as f:
        lines = f.read().split("\n")
    n, m = int(lines[0]), int(lines[1])
    first = 3 if lines[2].startswith("P") else 2
    out = []
    for i in range(n):
        h1, h2 = (lines[first + 2 + 3 * i + k].split() for k in (0, 1))
        if len(h1) != m or len(h2) != m:
            sys.exit("%s: individual %d does not have %d markers" % (path, i + 1, m))
        out.append(list(zip(map(int, h1), map(int, h2))))
    return out


def filled(args):
    """Share of the masked genotypes whose filled-in alleles (in either order) are not the true
    ones."""
    masked = read_alleles(os.path.join(args.case, "truth.phase"))
    full = read_alleles(os.path.join(args.case, "truth-full.phase"))
    result = read_alleles(args.result)
    wrong = total = 0
    for shown, true, got in zip(masked, full, result):
        for (a, _), t, g in zip(shown, true, got):
            if a < 0:
                total += 1
                wrong += sorted(t) != sorted(g)
    print("%.3f" % (wrong / total if total else float("nan")))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("cut")
    p.add_argument("--source", required=True)
    p.add_argument("--tag", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--individuals", default="all")
    p.add_argument("--markers", default="all")
    p.add_argument("--snps", default="all")
    p.add_argument("--missing", default="0")
    p.add_argument("--start", type=int, default=0)
    p.set_defaults(run=cut)
    p = sub.add_parser("filled")
    p.add_argument("case")
    p.add_argument("result")
    p.set_defaults(run=filled)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
