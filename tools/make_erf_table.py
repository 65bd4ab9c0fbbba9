#!/usr/bin/env python3
"""Writes the default module's table of erf polynomials
(plug-ins/pelora_dorn/weir/loom/modules/default/src/op/erf_table.inc).

erf on [0, 4) in 128 pieces of width 1/32 (from 4 on, erf rounds to the float 1). Piece 0 is
the odd series x * sum_n s_n x^(2n); piece i of 1..127 is the polynomial of degree 5 in
t = x - m_i, m_i = (i + 1/2) / 32, |t| <= 1/64, that meets erf at the six Chebyshev nodes of
the piece. The coefficients are worked out with 60 digits and rounded once to double; rows are
padded to eight doubles, one cache line each. The script prints the largest error of any piece
relative to erf's value, which has to stay far inside the margin rounded_libm_level.h keeps
before it trusts a rounding to float.

usage: make_erf_table.py OUT.inc   (needs python3-mpmath)
"""
import sys

import mpmath as mp

mp.mp.dps = 60
PER_UNIT = 32
PIECES = 4 * PER_UNIT
DEGREE = 5
ROW = 8
SERIES_TERMS = 5


def chebyshev_fit(m):
    h = mp.mpf(1) / (2 * PER_UNIT)
    n = DEGREE + 1
    nodes = [h * mp.cos((2 * j + 1) * mp.pi / (2 * n)) for j in range(n)]
    a = mp.matrix([[t ** k for k in range(n)] for t in nodes])
    b = mp.matrix([mp.erf(m + t) for t in nodes])
    return list(mp.lu_solve(a, b))


def series():
    # erf(x) = 2/sqrt(pi) sum_n (-1)^n x^(2n+1) / (n! (2n+1))
    return [2 / mp.sqrt(mp.pi) * (-1) ** n / (mp.factorial(n) * (2 * n + 1))
            for n in range(SERIES_TERMS)]


def literal(v):
    return float.hex(float(v))


def worst_relative_error(i, coeffs):
    # Sampled densely over the piece, with the coefficients as the table holds them.
    h = mp.mpf(1) / (2 * PER_UNIT)
    m = mp.mpf(2 * i + 1) / (2 * PER_UNIT)
    c = [mp.mpf(float(v)) for v in coeffs]
    worst = 0
    for s in range(-64, 65):
        t = h * s / 64
        p = mp.mpf(0)
        for k in reversed(range(DEGREE + 1)):
            p = p * t + c[k]
        worst = max(worst, abs(p / mp.erf(m + t) - 1))
    return worst


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    lines = ["// Written by tools/make_erf_table.py; do not edit.",
             "constexpr int kErfPerUnit = %d, kErfPieces = %d, kErfDegree = %d, kErfRow = %d, "
             "kErfTerms = %d;" % (PER_UNIT, PIECES, DEGREE, ROW, SERIES_TERMS),
             "// erf near 0: x * sum_n kErfSeries[n] * x^(2n), for |x| < 1 / kErfPerUnit.",
             "static const double kErfSeries[kErfTerms] = {"]
    lines += ["    %s," % literal(c) for c in series()]
    lines += ["};",
              "// erf on [i, i + 1) / kErfPerUnit: sum_k kErfTable[i][k] * t^k for k <= kErfDegree,",
              "// t = x - (i + 1/2) / kErfPerUnit; the rest of a row is padding.",
              "alignas(64) static const double kErfTable[kErfPieces][kErfRow] = {"]
    worst = 0
    for i in range(PIECES):
        coeffs = [0.0] * (DEGREE + 1)
        if i > 0:
            coeffs = chebyshev_fit(mp.mpf(2 * i + 1) / (2 * PER_UNIT))
            worst = max(worst, worst_relative_error(i, coeffs))
        row = [literal(c) for c in coeffs] + ["0.0"] * (ROW - DEGREE - 1)
        lines.append("    {" + ", ".join(row) + "},")
    lines.append("};")
    with open(argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")
    sys.stderr.write("largest relative error of a piece: 2^%.1f\n" % float(mp.log(worst, 2)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
