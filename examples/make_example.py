#!/usr/bin/env python3
"""Writes a small PHASE data set: haplotypes copied as a mosaic of a few founder haplotypes.

example.phase holds the genotypes (phase shuffled, some alleles missing); example.truth.phase
holds the true haplotypes, the target for compare mode, unknown where the genotypes are. The seed is fixed, so the files are
reproducible: python3 examples/make_example.py examples
"""
import os
import random
import sys

NUM_INDIVIDUALS = 40
NUM_MARKERS = 30
NUM_FOUNDERS = 4
SWITCH_RATE = 0.08    # chance per marker that a copy jumps to another founder
MUTATION_RATE = 0.01  # chance per allele that a copy carries the other allele
MISSING_RATE = 0.03   # chance per genotype marker that both alleles are unknown
SEED = 20070101


def make_markers(rng):
    """Two nucleotides per marker and the positions, about 1 kb apart."""
    alleles = [tuple(rng.sample("ACGT", 2)) for _ in range(NUM_MARKERS)]
    positions, position = [], 0
    for _ in range(NUM_MARKERS):
        position += rng.randint(500, 1500)
        positions.append(position)
    return alleles, positions


def make_founders(rng):
    return [[rng.randint(0, 1) for _ in range(NUM_MARKERS)] for _ in range(NUM_FOUNDERS)]


def mosaic(rng, founders):
    """One haplotype copied from founders, switching now and then, with rare mutations."""
    source = rng.randrange(NUM_FOUNDERS)
    haplotype = []
    for marker in range(NUM_MARKERS):
        if marker > 0 and rng.random() < SWITCH_RATE:
            source = rng.randrange(NUM_FOUNDERS)
        allele = founders[source][marker]
        if rng.random() < MUTATION_RATE:
            allele = 1 - allele
        haplotype.append(allele)
    return haplotype


def header(positions, count):
    return [str(count), str(NUM_MARKERS), "P " + " ".join(map(str, positions)), "S" * NUM_MARKERS]


def haplotype_line(haplotype, alleles, missing):
    return " ".join("?" if missing[m] else alleles[m][a] for m, a in enumerate(haplotype)) + " "


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(SEED)
    alleles, positions = make_markers(rng)
    founders = make_founders(rng)

    truth = header(positions, NUM_INDIVIDUALS)
    data = header(positions, NUM_INDIVIDUALS)
    for i in range(NUM_INDIVIDUALS):
        first, second = mosaic(rng, founders), mosaic(rng, founders)
        name = "ind%02d" % (i + 1)
        # The data carries no phase: every marker's two alleles are shuffled independently.
        shuffled = [list(pair) if rng.random() < 0.5 else [pair[1], pair[0]]
                    for pair in zip(first, second)]
        missing = [rng.random() < MISSING_RATE for _ in range(NUM_MARKERS)]
        # Filled-in alleles are not judged against the truth: the comparison needs them to agree.
        truth += [name, haplotype_line(first, alleles, missing),
                  haplotype_line(second, alleles, missing)]
        data += [name, haplotype_line([p[0] for p in shuffled], alleles, missing),
                 haplotype_line([p[1] for p in shuffled], alleles, missing)]

    for file_name, lines in (("example.phase", data), ("example.truth.phase", truth)):
        with open(os.path.join(out_dir, file_name), "w") as out:
            out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
