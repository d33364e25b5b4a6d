#!/usr/bin/python3
"""The matte-quality benchmark: Vesperine and its peers on synthetic green- and blue-screen
shots whose true matte is known, each keyer at the best setting of its parameter grid.

  tools/matte-quality/matte_quality.py [--vesperine build/native/bin/vesperine]
      [--ofx-render build/native/bin/vesperine-ofx-render]
      [--chromakeyer DIR/ChromaKeyer.ofx.bundle] [--pik DIR/PIK.ofx.bundle]
      [--work /tmp/matte-quality] [--sheet docs/matte-quality/edges.png] [--jobs 4]

A peer whose program or bundle is missing is left out. Prints the score table as Markdown and
writes every score to WORK/scores.json. See docs/matte-quality.md.
"""
import argparse
import concurrent.futures
import json
import math
import multiprocessing
import os
import sys

sys.dont_write_bytecode = True

import numpy as np
from skimage import io

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keyers as keyer_module  # noqa: E402
import scoring  # noqa: E402
import sheet  # noqa: E402
import shots  # noqa: E402

# Settings a worker renders and scores at once: a command's one by one, a plug-in's in one load
# (their raw frames wait on disk until they are scored).
CHUNK, OFX_CHUNK = 24, 100
_shots = {}
# The keyers of the run by name, set before the workers fork: their grids and command lines
# are functions, which do not pickle.
KEYERS = {}


def shot_named(name):
    """The shot, made once in each worker process."""
    if name not in _shots:
        recipe = next(r for r in shots.RECIPES + [shots.NOISY] if r.name == name)
        _shots[name] = shots.make(recipe)
    return _shots[name]


def score_chunk(keyer_name, shot_name, image_path, settings, folder):
    keyer = KEYERS[keyer_name]
    shot = shot_named(shot_name)
    band = scoring.edge_band(shot.alpha)
    results = []
    for setting, (premultiplied, alpha, straight) in zip(
            settings, keyer.render(image_path, shot, settings, folder)):
        s = scoring.scores(premultiplied, alpha, shot, band)
        s["green"] = scoring.green_left(straight, alpha, shot, band)
        results.append({"setting": setting, **s})
    return results


def best(results, metric):
    """The result of the best setting for a metric: highest PSNR, lowest SAD."""
    sign = -1 if metric == "sad" else 1
    return max(results, key=lambda r: sign * r[metric])


def fmt(value):
    return "inf" if math.isinf(value) else "%.2f" % value


def table(scores, keyers, shot_names):
    """The Markdown score table: each keyer at its best setting for each measure."""
    lines = ["| keyer | " + " | ".join(shot_names) + " | mean |",
             "|---|" + "---|" * (len(shot_names) + 1)]
    for metric, title in (("edge", "edge band PSNR, dB"), ("frame", "whole frame PSNR, dB"),
                          ("sad", "alpha SAD")):
        lines.append("| **%s** |" % title + " |" * (len(shot_names) + 1))
        for k in keyers:
            values = [best(scores[k.name][s], metric)[metric] for s in shot_names]
            lines.append("| %s | %s | %s |" % (k.name, " | ".join(fmt(v) for v in values),
                                                fmt(float(np.mean(values)))))
    return "\n".join(lines)


def goals(scores, keyers, shot_names, ours):
    """The goal's checks for one of our keyers against the best peer on each shot."""
    peers = [k.name for k in keyers if k.peer]
    out, margins = [], []
    for s in shot_names:
        line = []
        for metric in ("edge", "frame"):
            peer = max(peers, key=lambda p: best(scores[p][s], metric)[metric])
            theirs = best(scores[peer][s], metric)[metric]
            mine = best(scores[ours][s], metric)[metric]
            if metric == "edge":
                margins.append(mine - theirs)
            line.append("%s %+.2f dB against %s" % (metric, mine - theirs, peer))
        out.append("%s: %s" % (s, "; ".join(line)))
    out.append("mean edge-band margin: %+.2f dB" % np.mean(margins))
    return out


# The new controls at the values that leave them off.
CONTROLS_OFF = {"balance": 50, "clip_black": 0, "clip_white": 100, "softness": 0, "spill": 0,
                "grow": 0, "feather": 0, "mix_strength": 100,
                "local_screen": 0}


def contributions(results, metric):
    """What each control is worth: the best score over the settings with that control off,
    against the best score of all, for each key mode."""
    lines = []
    for mode in ("screen", "match"):
        own = [r for r in results if r["setting"].get("mode") == mode]
        if not own:
            continue
        top = best(own, metric)
        parts = []
        for control, off in CONTROLS_OFF.items():
            if control not in top["setting"]:
                continue
            without = [r for r in own if r["setting"][control] == off]
            if without:
                parts.append("%s %+.2f" % (control, top[metric] - best(without, metric)[metric]))
        lines.append("%s %.2f dB; worth: %s" % (mode, top[metric], ", ".join(parts)))
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--vesperine", default=os.path.join(root, "build/native/bin/vesperine"))
    p.add_argument("--ofx-render",
                   default=os.path.join(root, "build/native/bin/vesperine-ofx-render"))
    p.add_argument("--chromakeyer", help="a built openfx-misc ChromaKeyer.ofx.bundle")
    p.add_argument("--pik", help="a built openfx-misc PIK.ofx.bundle")
    p.add_argument("--work", default="/tmp/matte-quality")
    p.add_argument("--sheet", help="write the picture sheet of zoomed edges here")
    p.add_argument("--jobs", type=int, default=4)
    args = p.parse_args()

    os.makedirs(args.work, exist_ok=True)
    ofx_render = args.ofx_render if os.path.exists(args.ofx_render) else None
    keyers = keyer_module.all_keyers(args.vesperine, ofx_render, args.chromakeyer, args.pik)
    KEYERS.update({k.name: k for k in keyers})
    names = [r.name for r in shots.RECIPES]
    images = {}
    for recipe in shots.RECIPES + [shots.NOISY]:
        images[recipe.name] = os.path.join(args.work, recipe.name + ".png")
        io.imsave(images[recipe.name], shot_named(recipe.name).image, check_contrast=False)

    # The four shots for every keyer; the noisy frame for Vesperine and bluescreen0r.
    runs = [(k, s) for k in keyers for s in names]
    runs += [(k, shots.NOISY.name) for k in keyers if k.name.startswith("vesperine") or
             k.name == "bluescreen0r"]
    scores = {k.name: {} for k in keyers}
    with concurrent.futures.ProcessPoolExecutor(
            args.jobs, mp_context=multiprocessing.get_context("fork")) as pool:
        futures = {}
        for k, s in runs:
            settings = k.settings(s)
            step = OFX_CHUNK if isinstance(k, keyer_module.OfxKeyer) else CHUNK
            for i in range(0, len(settings), step):
                folder = os.path.join(args.work, "%s-%s-%d" % (k.name, s, i))
                os.makedirs(folder, exist_ok=True)
                f = pool.submit(score_chunk, k.name, s, images[s], settings[i:i + step], folder)
                futures[f] = (k.name, s)
        for f in concurrent.futures.as_completed(futures):
            k, s = futures[f]
            scores[k].setdefault(s, []).extend(f.result())
    with open(os.path.join(args.work, "scores.json"), "w") as out:
        json.dump(scores, out, indent=1)

    print(table(scores, keyers, names))
    print()
    for k in keyers:
        if not k.peer:
            print("Goal for %s:" % k.name)
            for line in goals(scores, keyers, names, k.name):
                print("  " + line)
    print()
    print("Best settings (edge band):")
    for k in keyers:
        for s in names:
            b = best(scores[k.name][s], "edge")
            print("  %s %s: %s" % (k.name, s, b["setting"]))
    if "vesperine-new" in scores:
        print()
        print("What each new control is worth to Vesperine (best with it off, against the best):")
        for s in names:
            for metric in ("edge", "frame"):
                for line in contributions(scores["vesperine-new"][s], metric):
                    print("  %s %s, %s" % (s, metric, line))
    print()
    noisy = shots.NOISY.name
    print("Screen colour left on kept pixels near the edge, %s (mean of G - max(R, B)):" % noisy)
    for k in keyers:
        if noisy not in scores[k.name]:
            continue
        chosen = {"bluescreen0r": {"distance": 0.288}}.get(k.name)
        for r in scores[k.name][noisy]:
            if chosen is None and k.name == "vesperine-today" and \
                    r["setting"] in ({"similarity": 15, "smoothing": "none"},
                                     {"similarity": 30, "smoothing": "high"}):
                print("  %s %s: %.1f" % (k.name, r["setting"], r["green"]))
            elif r["setting"] == chosen:
                print("  %s at its defaults: %.1f" % (k.name, r["green"]))
        if k.name.startswith("vesperine"):
            b = best(scores[k.name][noisy], "edge")
            print("  %s at its best edge setting %s: %.1f (edge %.2f dB)" % (
                k.name, b["setting"], b["green"], b["edge"]))

    if args.sheet:
        sheet.write(args.sheet, scores, keyers, shot_named, images, args.work)


if __name__ == "__main__":
    main()
