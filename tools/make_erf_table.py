#!/usr/bin/env python3
"""Writes the default module's table of erf polynomials
(plug-ins/pelora_dorn/weir/loom/modules/default/src/op/erf_table.inc).

erf on [0, 6) in 96 pieces of width 1/16. Piece 0 is the odd series x * sum_n s_n x^(2n); piece
i of 1..95 is the Taylor polynomial of degree 8 around its middle m_i = (i + 1/2) / 16, in
t = x - m_i, |t| <= 1/32. The coefficients are worked out with 60 digits and rounded once to
double; the truncation error stays below 1e-15 of the value, far inside the margin that
erf.cc keeps before it trusts a rounding to float.

usage: make_erf_table.py OUT.inc   (needs python3-mpmath)
"""
import sys

import mpmath as mp

mp.mp.dps = 60
PER_UNIT = 16
PIECES = 6 * PER_UNIT
DEGREE = 8
SERIES_TERMS = 7


def taylor(m):
    # d^k/dx^k erf(x) = 2/sqrt(pi) (-1)^(k-1) H_(k-1)(x) e^(-x^2), k >= 1
    out = [mp.erf(m)]
    g = 2 / mp.sqrt(mp.pi) * mp.exp(-m * m)
    for k in range(1, DEGREE + 1):
        out.append(g * (-1) ** (k - 1) * mp.hermite(k - 1, m) / mp.factorial(k))
    return out


def series():
    # erf(x) = 2/sqrt(pi) sum_n (-1)^n x^(2n+1) / (n! (2n+1))
    return [2 / mp.sqrt(mp.pi) * (-1) ** n / (mp.factorial(n) * (2 * n + 1))
            for n in range(SERIES_TERMS)]


def literal(v):
    return float.hex(float(v))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    lines = ["// Written by tools/make_erf_table.py; do not edit.",
             "constexpr int kErfPerUnit = %d, kErfPieces = %d, kErfDegree = %d, kErfTerms = %d;"
             % (PER_UNIT, PIECES, DEGREE, SERIES_TERMS),
             "// erf near 0: x * sum_n kErfSeries[n] * x^(2n), for |x| < 1 / kErfPerUnit.",
             "static const double kErfSeries[kErfTerms] = {"]
    lines += ["    %s," % literal(c) for c in series()]
    lines += ["};",
              "// erf on [i, i + 1) / kErfPerUnit: sum_k kErfPieces[i][k] * t^k,",
              "// t = x - (i + 1/2) / kErfPerUnit.",
              "static const double kErfTable[kErfPieces][kErfDegree + 1] = {"]
    for i in range(PIECES):
        coeffs = [0.0] * (DEGREE + 1) if i == 0 else taylor(mp.mpf(2 * i + 1) / (2 * PER_UNIT))
        lines.append("    {" + ", ".join(literal(c) for c in coeffs) + "},")
    lines.append("};")
    with open(argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
