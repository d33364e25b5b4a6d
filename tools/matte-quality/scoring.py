"""Scores of a keyer's output against a shot's truth: PSNR of its composite over the shot's new
backgrounds, over the whole frame and over the edge band, and the alpha SAD."""
import numpy as np
from scipy import ndimage

EDGE_LOW, EDGE_HIGH, EDGE_GROWTH = 0.02, 0.98, 3


def edge_band(alpha):
    """Where the true alpha is partial (between 2 % and 98 %), grown by 3 pixels."""
    partial = (alpha > EDGE_LOW) & (alpha < EDGE_HIGH)
    return ndimage.distance_transform_edt(~partial) <= EDGE_GROWTH


def composite(premultiplied, alpha, background):
    """A premultiplied foreground (0..255) with its alpha (0..1) over a background."""
    return premultiplied + (1 - alpha[..., None]) * background


def psnr(mse):
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def scores(premultiplied, alpha, shot, band=None):
    """{'frame': dB, 'edge': dB, 'sad': sum of |alpha error| / 1000} of one output. The squared
    errors of both backgrounds are pooled into one mean."""
    if band is None:
        band = edge_band(shot.alpha)
    truth = shot.foreground * shot.alpha[..., None]
    frame_errors, edge_errors = [], []
    for background in shot.backgrounds:
        error = (composite(premultiplied, alpha, background) -
                 composite(truth, shot.alpha, background)) ** 2
        frame_errors.append(error.mean())
        edge_errors.append(error[band].mean())
    return {"frame": psnr(np.mean(frame_errors)), "edge": psnr(np.mean(edge_errors)),
            "sad": float(np.abs(alpha - shot.alpha).sum() / 1000)}


def green_left(straight, alpha, shot, band=None):
    """The screen colour left on kept pixels near the edge: the mean, over pixels of the edge
    band that the output keeps (alpha above 0), of the screen's strongest channel minus the
    larger of the other two, in 8-bit levels."""
    if band is None:
        band = edge_band(shot.alpha)
    c = int(np.argmax(shot.screen))
    others = [i for i in range(3) if i != c]
    excess = straight[..., c] - np.maximum(straight[..., others[0]], straight[..., others[1]])
    kept = band & (alpha > 0)
    return float(excess[kept].mean()) if kept.any() else 0.0
