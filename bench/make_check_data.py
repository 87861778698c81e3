#!/usr/bin/env python3
"""Writes small PHASE data sets for the output check: founder mosaics with missing alleles,
one with letters at 'S' markers, one with up to five integer alleles at 'M' markers and one
whose integer alleles lie above one byte.

    python3 bench/make_check_data.py DIR
"""
import os
import random
import sys


def mosaic(rng, individuals, markers, founders, alleles_of, missing_rate):
    haps = [[rng.choice(alleles_of[m]) for m in range(markers)] for _ in range(founders)]
    rows = []
    for _ in range(2 * individuals):
        f = rng.randrange(founders)
        row = []
        for m in range(markers):
            if rng.random() < 0.06:
                f = rng.randrange(founders)
            a = haps[f][m]
            if rng.random() < 0.01:
                a = rng.choice(alleles_of[m])
            row.append(a)
        rows.append(row)
    for i in range(individuals):
        for m in range(markers):
            r = rng.random()
            if r < missing_rate:
                rows[2 * i][m] = rows[2 * i + 1][m] = None
            elif r < 1.5 * missing_rate:
                rows[2 * i + rng.randrange(2)][m] = None
            elif rng.random() < 0.5:
                rows[2 * i][m], rows[2 * i + 1][m] = rows[2 * i + 1][m], rows[2 * i][m]
    return rows


def write(path, types, rows, missing, sep):
    n = len(rows) // 2
    with open(path, "w") as out:
        out.write("%d\n%d\n%s\n" % (n, len(types), types))
        for i in range(n):
            out.write("id%03d\n" % (i + 1))
            for row in rows[2 * i:2 * i + 2]:
                out.write(sep.join(missing if a is None else str(a) for a in row) + "\n")


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(target, exist_ok=True)
    rng = random.Random(1234)
    markers = 70
    letters = [rng.sample("ACGT", 2) for _ in range(markers)]
    write(os.path.join(target, "letters.phase"), "S" * markers,
          mosaic(rng, 60, markers, 5, letters, 0.03), "?", "")
    markers = 50
    numbers = [list(range(1, rng.randint(2, 5) + 1)) for _ in range(markers)]
    write(os.path.join(target, "multi.phase"), "M" * markers,
          mosaic(rng, 45, markers, 6, numbers, 0.04), "-1", " ")
    markers = 40
    wide = [rng.sample(range(100, 506), rng.randint(2, 4)) for _ in range(markers)]
    write(os.path.join(target, "wide.phase"), "M" * markers,
          mosaic(rng, 40, markers, 5, wide, 0.03), "-1", " ")


if __name__ == "__main__":
    main()
