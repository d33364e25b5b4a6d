"""The picture sheet: for each shot, its most detailed edge zoomed in, composited over the new
photo background: the truth, Vesperine before (today's keyer), Vesperine with the new controls,
and the best peer, each at its best edge-band setting."""
import os

import numpy as np
from PIL import Image, ImageDraw
from scipy import ndimage

import scoring

CROP_W, CROP_H, ZOOM = 96, 72, 3
LABEL = 16


def detailed_crop(alpha):
    """The top-left corner of the crop holding the most partial-alpha pixels."""
    partial = ((alpha > 0.02) & (alpha < 0.98)).astype(float)
    density = ndimage.uniform_filter(partial, (CROP_H, CROP_W), mode="constant")
    h, w = alpha.shape
    density[:CROP_H // 2] = density[h - CROP_H // 2:] = 0
    density[:, :CROP_W // 2] = density[:, w - CROP_W // 2:] = 0
    y, x = np.unravel_index(np.argmax(density), density.shape)
    return y - CROP_H // 2, x - CROP_W // 2


def tile(premultiplied, alpha, background, y, x):
    picture = scoring.composite(premultiplied, alpha, background)[y:y + CROP_H, x:x + CROP_W]
    picture = np.clip(np.round(picture), 0, 255).astype(np.uint8)
    return Image.fromarray(picture).resize((CROP_W * ZOOM, CROP_H * ZOOM), Image.NEAREST)


def write(path, scores, keyers, shot_named, images, work):
    from matte_quality import best  # the same choice of setting as the table
    names = [n for n in scores[keyers[0].name] if n != "green-noisy"]
    columns = ["truth"] + [k.name for k in keyers if not k.peer] + ["best peer"]
    width, height = CROP_W * ZOOM, CROP_H * ZOOM + LABEL
    sheet = Image.new("RGB", (width * len(columns), height * len(names)), "white")
    draw = ImageDraw.Draw(sheet)
    peers = [k for k in keyers if k.peer]
    for row, name in enumerate(names):
        shot = shot_named(name)
        y, x = detailed_crop(shot.alpha)
        background = shot.backgrounds[1]
        peer = max(peers, key=lambda k: best(scores[k.name][name], "edge")["edge"])
        chosen = [k for k in keyers if not k.peer] + [peer]
        tiles = [(tile(shot.foreground * shot.alpha[..., None], shot.alpha, background, y, x),
                  "%s: truth" % name)]
        for k in chosen:
            b = best(scores[k.name][name], "edge")
            folder = os.path.join(work, "sheet")
            os.makedirs(folder, exist_ok=True)
            premultiplied, alpha, _ = next(k.render(images[name], shot, [b["setting"]], folder))
            tiles.append((tile(premultiplied, alpha, background, y, x),
                          "%s: %.1f dB" % ("Vesperine before" if k.name == "vesperine-today"
                                           else "Vesperine new" if k.name == "vesperine-new"
                                           else k.name, b["edge"])))
        for column, (picture, label) in enumerate(tiles):
            sheet.paste(picture, (column * width, row * height + LABEL))
            draw.text((column * width + 4, row * height + 2), label, fill="black")
    sheet.save(path)
