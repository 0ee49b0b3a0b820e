#!/usr/bin/env python3
"""Compares the computed demo line list with real HITRAN records of the same bands.

Usage: check_linelist.py [computed list] [folder of HITRAN line lists]
The folder defaults to $KESH_SHARED_DATA/linelists (or /work/shared/data/linelists); the check is
skipped (exit status 0) when it is missing. Lines are matched by band, branch and J''.
"""
import math
import os
import sys

REFERENCES = [
    # (label, file, molecule, isotopologue, upper vibrational quanta, lower vibrational quanta)
    ("CO 1-0", "hapi_CO_M5_I1_2002-4360.data", 5, 1, "1", "0"),
    ("N2O nu3", "N2O_446_2150-2250.data", 4, 1, "0 0 0 1", "0 0 0 0"),
]


def parse(line):
    return dict(
        mol=int(line[0:2]),
        iso=int(line[2:3]),
        nu=float(line[3:15]),
        S=float(line[15:25]),
        A=float(line[25:35]),
        g_air=float(line[35:40]),
        g_self=float(line[40:45]),
        e_low=float(line[45:55]),
        n_air=float(line[55:59]),
        shift=float(line[59:67]),
        v_up=line[67:82].strip(),
        v_low=line[82:97].strip(),
        branch=line[117:118],
        j=int(line[118:121]),
        sym=line[121:122],
    )


def read(path):
    with open(path, newline="") as f:
        return [parse(l.rstrip("\r\n")) for l in f if l.strip()]


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    computed = argv[1] if len(argv) > 1 else os.path.join(here, "..", "examples", "CO_N2O_demo.par")
    default_folder = os.path.join(os.environ.get("KESH_SHARED_DATA", "/work/shared/data"), "linelists")
    folder = argv[2] if len(argv) > 2 else default_folder
    if not os.path.isdir(folder):
        print("skipped: no HITRAN line lists in %s" % folder)
        return 0
    ours = read(computed)
    for label, name, mol, iso, v_up, v_low in REFERENCES:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            print("%s: skipped, %s missing" % (label, name))
            continue
        ref = {}
        for r in read(path):
            if r["mol"] == mol and r["iso"] == iso and r["v_up"] == v_up and r["v_low"] == v_low:
                ref[(r["branch"], r["j"])] = r
        pairs = []
        for o in ours:
            if o["mol"] == mol and o["iso"] == iso and o["v_up"] == v_up:
                r = ref.get((o["branch"], o["j"]))
                if r is not None:
                    pairs.append((o, r))
        if not pairs:
            print("%s: no common lines" % label)
            continue
        print("\n%s: %d common lines with %s" % (label, len(pairs), name))
        print(" line     nu(HITRAN)   d nu      S ratio  A ratio  air ratio self ratio  dE''")
        for o, r in sorted(pairs, key=lambda p: p[1]["nu"]):
            if o["j"] % 5 == 0 or o["j"] <= 1:
                print(" %s(%2d) %12.6f %+9.6f %8.4f %8.4f %8.3f %8.3f %+9.4f" % (
                    o["branch"], o["j"], r["nu"], o["nu"] - r["nu"], o["S"] / r["S"], o["A"] / r["A"],
                    o["g_air"] / r["g_air"], o["g_self"] / r["g_self"], o["e_low"] - r["e_low"]))
        dnu = [o["nu"] - r["nu"] for o, r in pairs]
        ratio = [o["S"] / r["S"] for o, r in pairs]
        air = [o["g_air"] / r["g_air"] for o, r in pairs]
        slf = [o["g_self"] / r["g_self"] for o, r in pairs]
        total = sum(o["S"] for o, _ in pairs) / sum(r["S"] for _, r in pairs)
        print(" positions: max |d nu| %.2e cm-1, rms %.2e cm-1" % (
            max(abs(d) for d in dnu), math.sqrt(sum(d * d for d in dnu) / len(dnu))))
        print(" intensities: ratio computed/HITRAN %.4f..%.4f, sum ratio %.4f" % (min(ratio), max(ratio), total))
        print(" air widths: ratio %.3f..%.3f; self widths: ratio %.3f..%.3f" % (
            min(air), max(air), min(slf), max(slf)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
