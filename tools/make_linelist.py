#!/usr/bin/env python3
"""Computes a small line list in the HITRAN 160-character format from published molecular constants.

Bands:
  * 12C16O  v=1<-0 (HITRAN molecule 5, isotopologue 1), P(1)..P(40) and R(0)..R(40);
  * 14N2 16O nu3, 00011<-00001 (molecule 4, isotopologue 1), P(1)..P(60) and R(0)..R(60),
    l-type doubling and hot bands left out.

Model (a Sigma-Sigma band of a linear molecule, m = J''+1 in the R branch and -J'' in the P branch):
  position   nu(m)  = nu0 + F'(J') - F''(J''),   F(J) = B x - D x^2 + H x^3,  x = J(J+1)
  intensity  S(m)   = K * Ia * nu * |R|^2 * |m| * F_HW(m) * exp(-c2 E''/T) * (1 - exp(-c2 nu/T)) / (Q/gj)
             K = 8 pi^3 / (3 h c) * 1e-36 (|R| in debye), T = 296 K, |m| the Hoenl-London factor,
             F_HW(m) = (1 + C m)^2 the Herman-Wallis factor, Q = gj * Q_rot * Q_vib the total internal
             partition sum (Q_rot summed level by level, Q_vib harmonic over the normal modes).
             |R|^2 is set so that the band's lines (all J, pure isotopologue) add up to the band strength.
  Einstein A from S by the HITRAN relation S = Ia A g' exp(-c2 E''/T) (1 - exp(-c2 nu/T)) / (8 pi c nu^2 Q),
  g' = gj (2J'+1).
  widths     gamma(|m|) = a + b exp(-|m|/c) for air and self, temperature exponent constant, air
             pressure shift a + b |m|: smooth forms with magnitudes typical of published measurements
             (values and sources beside the constants below); they are estimates, not fits.

Standard library only. Usage: make_linelist.py [output file]   (default examples/CO_N2O_demo.par)
"""
import math
import os
import sys

# ---- physical constants (CODATA 2018) ----------------------------------------------------------------
H_PLANCK = 6.62607015e-27  # erg s
C_LIGHT = 2.99792458e10  # cm/s
K_BOLTZMANN = 1.380649e-16  # erg/K
C2 = H_PLANCK * C_LIGHT / K_BOLTZMANN  # second radiation constant, 1.438777 cm K
LOSCHMIDT = 2.6867774e19  # molecules/cm3 at 273.15 K and 1 atm (one amagat)
T_REF = 296.0
DEBYE = 1e-18  # esu cm
K_INTENSITY = 8 * math.pi ** 3 / (3 * H_PLANCK * C_LIGHT) * DEBYE ** 2


class Band:
    """Constants of one band and its line-shape parameters."""

    def __init__(self, **kw):
        self.__dict__.update(kw)

    def term(self, upper, j):
        x = j * (j + 1.0)
        if upper:
            return self.nu0 + self.B1 * x - self.D1 * x * x + self.H1 * x ** 3
        return self.B0 * x - self.D0 * x * x + self.H0 * x ** 3

    def q_rot(self, t):
        total = 0.0
        for j in range(0, 400):
            term = (2 * j + 1) * math.exp(-C2 * self.term(False, j) / t)
            total += term
            if j > 10 and term < 1e-12 * total:
                break
        return total

    def q_vib(self, t):
        q = 1.0
        for nu, deg in self.modes:
            q /= (1.0 - math.exp(-C2 * nu / t)) ** deg
        return q

    def q_total(self, t):
        return self.gj * self.q_rot(t) * self.q_vib(t)


# ---- 12C16O, v = 1 <- 0 --------------------------------------------------------------------------------
CO_BAND = Band(
    name="CO 1-0",
    mol=5,
    iso=1,
    gj=1,
    # HITRAN isotopologue abundance of 12C16O (HITRAN molparam; IUPAC composition, De Bievre et al. 1984).
    abundance=9.86544e-01,
    # Band origin G(1)-G(0): 2143.27110 cm-1, heterodyne-calibrated positions (A. G. Maki and J. S. Wells,
    # Wavenumber Calibration Tables from Heterodyne Frequency Measurements, NIST Special Publication 821,
    # 1991).
    nu0=2143.27110,
    # Ground state from the pure rotation spectrum (J=1-0 line at 115271.202 MHz): B0 = 57635.968 MHz,
    # D0 = 183.5 kHz; sextic constant H about 5.7e-12 cm-1 as in the published Dunham fits.
    B0=57635.968e6 / C_LIGHT,
    D0=6.12147e-6,
    H0=5.7e-12,
    # v = 1 from the equilibrium constants in Huber and Herzberg, Constants of Diatomic Molecules (1979):
    # Be = 1.93128087, alpha_e = 0.01750441 cm-1, with gamma_e about 5.5e-7 cm-1 from the published
    # Dunham fits: B1 = B0 - alpha_e + 2 gamma_e. D1 = D0 + beta_e with beta_e =
    # -1.07e-9 cm-1 from the Kratzer/Dunham relation beta_e = De (8 wexe/we - 5 alpha_e/Be -
    # alpha_e^2 we / (24 Be^3)) with we = 2169.81358, wexe = 13.28831 cm-1.
    B1=57635.968e6 / C_LIGHT - 0.01750441 + 2 * 5.49e-7,
    D1=6.12147e-6 - 1.07e-9,
    H1=5.7e-12,
    # Harmonic vibrational partition sum over the single mode.
    modes=[(2143.27, 1)],
    # Band strength at 296 K of the pure isotopologue, cm-1/(molecule cm-2): the integrated intensity of
    # the CO fundamental, 260 cm-2 atm-1 referred to 273.15 K (S. S. Penner and D. Weber, J. Chem. Phys.
    # 19, 807 (1951)), divided by the Loschmidt number. Hot bands add < 1e-4 at 296 K.
    band_strength=260.0 / LOSCHMIDT,
    # Herman-Wallis factor (1 + C m)^2, first-order theory (R. Herman and R. F. Wallis, J. Chem. Phys. 23,
    # 637 (1955)): C = -4 (Be/we) (M0/M1), M0 the dipole moment at re, 0.122 D with polarity C-O+
    # (v=0 value 0.10980 D, J. S. Muenter, J. Mol. Spectrosc. 55, 490 (1975)), M1 = dmu/d((r-re)/re)
    # of the opposite sign, |M1| = |R| / sqrt(Be/we) (computed below from the band strength).
    hw_m0=0.122,
    hw_be_we=1.93128087 / 2169.81358,
    # Widths, cm-1/atm at 296 K: CO-air falls from about 0.078 at |m| = 1 to about 0.047 near |m| = 40,
    # CO-CO from about 0.087 to about 0.051: magnitudes typical of published room-temperature CO-N2,
    # CO-air and CO-CO broadening measurements. Estimates, not a fit.
    air=(0.0460, 0.0360, 9.0),
    self_=(0.0500, 0.0410, 9.0),
    # Temperature exponent of the air width: published averages near 0.72.
    n_air=0.72,
    # Air pressure shift, cm-1/atm: about -0.002 at low |m|, growing slowly in magnitude.
    shift=(-0.0020, -0.00003),
    jmax=40,
    sym=" ",
    vib_upper="%15d" % 1,
    vib_lower="%15d" % 0,
)

# ---- 14N2 16O, nu3 fundamental 00011 <- 00001 --------------------------------------------------------
N2O_BAND = Band(
    name="N2O nu3",
    mol=4,
    iso=1,
    # Nuclear spin weight of 14N-14N-16O: (2*1+1)^2 = 9, included in g and Q as HITRAN does.
    gj=9,
    abundance=9.90333e-01,
    # Band origin 2223.7567 cm-1 (N2O 00011-00001 calibration band, Maki and Wells, NIST Special
    # Publication 821 (1991)). Upper state approximate: B' = B0 - alpha3 with the rounded literature value alpha3 =
    # 3.455e-3 cm-1, D' = 1.757e-7 cm-1; the comparison with HITRAN shows what this costs at high J.
    nu0=2223.7567,
    B1=12561.634e6 / C_LIGHT - 3.455e-3,
    D1=1.757e-7,
    H1=0.0,
    # Ground state from the rotational spectrum: B0 = 12561.634 MHz, D0 = 5.28 kHz (microwave
    # measurements of N2O, J=1-0 line at 25123.26 MHz).
    B0=12561.634e6 / C_LIGHT,
    D0=5.28e3 / C_LIGHT,
    H0=0.0,
    # Harmonic vibrational partition sum: nu1 1285, nu2 589 (doubly degenerate), nu3 2224 cm-1
    # (Shimanouchi, NSRDS-NBS 39, 1972).
    modes=[(1284.9, 1), (588.8, 2), (2223.8, 1)],
    # Band strength of the pure isotopologue at 296 K, cm-1/(molecule cm-2). No laboratory value was at
    # hand, so this one is taken from HITRAN: the value for which the computed P(1)..P(60), R(0)..R(35)
    # intensities add up to HITRAN's intensities of the same lines (about 1.36e3 cm-2 atm-1 at 273.15 K).
    # The N2O intensities are therefore not an independent check.
    band_strength=5.05e-17,
    hw_m0=None,  # no Herman-Wallis factor
    hw_be_we=None,
    # Widths, cm-1/atm at 296 K: N2O-air about 0.097 at |m| = 1 falling to about 0.068 near |m| = 60,
    # N2O-N2O about 0.125 to about 0.085: magnitudes typical of published room-temperature N2O
    # broadening measurements; temperature exponent about 0.75; air shift about -0.002 cm-1/atm.
    air=(0.0660, 0.0340, 15.0),
    self_=(0.0820, 0.0450, 15.0),
    n_air=0.75,
    shift=(-0.0020, -0.00002),
    jmax=60,
    sym="e",
    vib_upper="       %2d%2d%2d%2d" % (0, 0, 0, 1),
    vib_lower="       %2d%2d%2d%2d" % (0, 0, 0, 0),
)


def band_lines(band, t=T_REF):
    """Yields one dict per line of the band (pure-isotopologue intensity in 'S_pure')."""
    lines = []
    for branch in "PR":
        jlo = 1 if branch == "P" else 0
        for jl in range(jlo, 200):
            ju = jl - 1 if branch == "P" else jl + 1
            m = -jl if branch == "P" else jl + 1
            e_low = band.term(False, jl)
            nu = band.term(True, ju) - e_low
            lines.append(dict(branch=branch, jl=jl, ju=ju, m=m, nu=nu, e_low=e_low))
    return lines


def herman_wallis_c(band, r2):
    if band.hw_m0 is None:
        return 0.0
    m1 = -math.sqrt(r2) / math.sqrt(band.hw_be_we)  # opposite sign to M0 (C-O+ at re)
    return -4.0 * band.hw_be_we * band.hw_m0 / m1


def compute(band, t=T_REF):
    q = band.q_total(t)
    lines = band_lines(band, t)

    def raw(line, c):
        nu = line["nu"]
        m = line["m"]
        return (K_INTENSITY * nu * abs(m) * (1 + c * m) ** 2 * band.gj
                * math.exp(-C2 * line["e_low"] / t) * (1 - math.exp(-C2 * nu / t)) / q)

    # |R|^2 and the Herman-Wallis coefficient depend on each other; two passes settle them.
    c = 0.0
    for _ in range(3):
        r2 = band.band_strength / sum(raw(l, c) for l in lines)
        c = herman_wallis_c(band, r2)
    out = []
    for l in lines:
        if l["jl"] > band.jmax:
            continue
        s = raw(l, c) * r2 * band.abundance
        gu = band.gj * (2 * l["ju"] + 1)
        gl = band.gj * (2 * l["jl"] + 1)
        a = (s * 8 * math.pi * C_LIGHT * l["nu"] ** 2 * q
             / (band.abundance * gu * math.exp(-C2 * l["e_low"] / t) * (1 - math.exp(-C2 * l["nu"] / t))))
        am = abs(l["m"])
        g_air = band.air[0] + band.air[1] * math.exp(-am / band.air[2])
        g_self = band.self_[0] + band.self_[1] * math.exp(-am / band.self_[2])
        shift = band.shift[0] + band.shift[1] * am
        out.append(dict(l, band=band, S=s, A=a, g_air=g_air, g_self=g_self, shift=shift, gu=gu, gl=gl))
    return out, dict(Q=q, R=math.sqrt(r2), C=c)


def fortran_f(value, width, decimals):
    """Fw.d as Fortran writes it: the leading zero is dropped when the field is otherwise too narrow."""
    text = "%.*f" % (decimals, value)
    if len(text) > width:
        if text.startswith("0."):
            text = text[1:]
        elif text.startswith("-0."):
            text = "-" + text[2:]
    if len(text) > width:
        return "*" * width
    return text.rjust(width)


def fortran_e(value, width, decimals):
    text = "%.*E" % (decimals, value)
    if len(text) > width:
        return "*" * width
    return text.rjust(width)


def record(line):
    band = line["band"]
    quanta_lower = "     %1s%3d%1s     " % (line["branch"], line["jl"], band.sym)
    rec = ("%2d%1d" % (band.mol, band.iso)
           + fortran_f(line["nu"], 12, 6)
           + fortran_e(line["S"], 10, 3)
           + fortran_e(line["A"], 10, 3)
           + fortran_f(line["g_air"], 5, 4)
           + fortran_f(line["g_self"], 5, 3)
           + fortran_f(line["e_low"], 10, 4)
           + fortran_f(band.n_air, 4, 2)
           + fortran_f(line["shift"], 8, 6)
           + band.vib_upper + band.vib_lower
           + " " * 15 + quanta_lower
           # uncertainty codes: position 1e-4..1e-3 cm-1, intensity 5-10 %, widths/n/shift estimates;
           # reference codes 0 (none); no line-mixing flag
           + "452222" + "%2d" % 0 * 6 + " "
           + fortran_f(float(line["gu"]), 7, 1) + fortran_f(float(line["gl"]), 7, 1))
    assert len(rec) == 160, (len(rec), rec)
    return rec


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    target = argv[1] if len(argv) > 1 else os.path.join(here, "..", "examples", "CO_N2O_demo.par")
    lines = []
    for band in (CO_BAND, N2O_BAND):
        band_out, info = compute(band)
        lines += band_out
        print("%-8s Q(296)=%.4g  |R|=%.5f D  Herman-Wallis C=%.3e  lines=%d  sum S=%.4e" % (
            band.name, info["Q"], info["R"], info["C"], len(band_out), sum(l["S"] for l in band_out)))
    lines.sort(key=lambda l: l["nu"])
    with open(target, "w", newline="\n") as f:
        for l in lines:
            f.write(record(l) + "\n")
    print("wrote %d lines to %s" % (len(lines), os.path.normpath(target)))


if __name__ == "__main__":
    main(sys.argv)
