#!/usr/bin/python3
"""Plots a magnitude response table written by `eq_probe response`.

usage: plot_response.py RESPONSE.csv OUT.png TITLE

The measured curve (through the host) is drawn solid and the design's dashed,
on a logarithmic frequency axis from 10 Hz to 24 kHz, with the low split at
150 Hz, the peaking band's centre at 1 kHz and the high split at 3 kHz marked.
"""
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt
import numpy as np

BANDS = ((150, "low split 150 Hz"), (1000, "mid centre 1 kHz"), (3000, "high split 3 kHz"))


def main(table, image, title):
    data = np.genfromtxt(table, delimiter=",", names=True)
    fig, ax = plt.subplots(figsize=(7.2, 3.6), dpi=100)
    ax.semilogx(data["hz"], data["measured_db"], color="tab:blue", linewidth=2.2, label="measured through the host")
    ax.semilogx(data["hz"], data["design_db"], color="black", linewidth=1.0, linestyle="--", label="design")
    for hz, label in BANDS:
        ax.axvline(hz, color="tab:gray", linewidth=0.8, linestyle=":")
        ax.annotate(label, (hz, 1.0), xycoords=("data", "axes fraction"), xytext=(2, -4), rotation=90,
                    textcoords="offset points", fontsize=7, color="tab:gray", va="top")
    low = min(data["measured_db"].min(), data["design_db"].min())
    high = max(data["measured_db"].max(), data["design_db"].max())
    span = max(high - low, 1.0)
    ax.set_ylim(low - 0.1 * span, high + 0.25 * span)
    ax.set_xlim(10, 24000)
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("gain (dB)")
    ax.set_title(title, fontsize=10)
    ax.grid(True, which="both", linewidth=0.3)
    ax.legend(loc="lower right", fontsize=8)
    fig.tight_layout()
    fig.savefig(image)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
