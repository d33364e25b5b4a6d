"""The keyers under test, each with its parameter grid and the way to run it on a shot.

A keyer renders a shot's camera file (an 8-bit PNG) and gives back its output as premultiplied
colour (0..255) with alpha (0..1). Commands run once a setting; OpenFX plug-ins run through
vesperine-ofx-render, which loads the bundle once and renders a whole grid.
"""
import dataclasses
import itertools
import os
import shutil
import subprocess

import numpy as np
from skimage import io


def hex_colour(rgb):
    return "%02X%02X%02X" % tuple(rgb)


def grid(**axes):
    """Every combination of the axes' values, as dicts."""
    names = list(axes)
    return [dict(zip(names, values)) for values in itertools.product(*axes.values())]


def read_png(path):
    """An RGBA PNG of straight alpha as (premultiplied colour, alpha, straight colour)."""
    rgba = io.imread(path).astype(np.float64)
    alpha = rgba[..., 3] / 255
    return rgba[..., :3] * alpha[..., None], alpha, rgba[..., :3]


def read_raw(path, shape, premultiplied):
    """vesperine-ofx-render's floats (RGBA, top row first) on the same scale."""
    rgba = np.fromfile(path, np.float32).reshape(shape[0], shape[1], 4).astype(np.float64)
    alpha = np.clip(rgba[..., 3], 0, 1)
    colour = np.clip(rgba[..., :3], 0, None) * 255
    if premultiplied:
        straight = np.where(alpha[..., None] > 0, colour / np.maximum(alpha, 1e-9)[..., None], 0)
        return colour, alpha, straight
    return colour * alpha[..., None], alpha, colour


@dataclasses.dataclass
class Keyer:
    name: str
    peer: bool  # False for Vesperine itself
    settings: object  # function of the shot: the grid of settings

    def render(self, image_path, shot, settings, folder):
        """(premultiplied, alpha, straight) for each setting in turn."""
        raise NotImplementedError


class CommandKeyer(Keyer):
    def __init__(self, name, peer, settings, command):
        super().__init__(name, peer, settings)
        self.command = command  # (input, output, key, setting) -> argv

    def render(self, image_path, shot, settings, folder):
        for i, setting in enumerate(settings):
            out = os.path.join(folder, "%s-%d.png" % (self.name, i))
            subprocess.run(self.command(image_path, out, shot.screen, setting), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            picture = read_png(out)
            os.remove(out)
            yield picture


class OfxKeyer(Keyer):
    def __init__(self, name, settings, tool, bundle, input_clip, values):
        super().__init__(name, True, settings)
        self.tool, self.bundle, self.input_clip = tool, bundle, input_clip
        self.values = values  # (key, setting) -> {parameter: value or tuple}

    def render(self, image_path, shot, settings, folder):
        lines, paths = [], []
        for i, setting in enumerate(settings):
            path = os.path.join(folder, "%s-%d.raw" % (self.name, i))
            words = [path]
            for name, value in self.values(shot.screen, setting).items():
                value = value if isinstance(value, tuple) else (value,)
                words.append("%s=%s" % (name, ",".join(repr(float(v)) for v in value)))
            lines.append(" ".join(words))
            paths.append(path)
        done = subprocess.run([self.tool, "--depth", "float", "--input", self.input_clip,
                               self.bundle, image_path], input="\n".join(lines) + "\n",
                              capture_output=True, text=True, check=True)
        premultiplied = {}
        for line in done.stdout.splitlines():
            path, state = line.rsplit(" ", 1)
            premultiplied[path] = state == "premultiplied"
        for path in paths:
            picture = read_raw(path, shot.alpha.shape, premultiplied[path])
            os.remove(path)
            yield picture


def ffmpeg(filters):
    return lambda image, out, key, s: ["ffmpeg", "-v", "error", "-y", "-i", image, "-vf",
                                       filters(key, s), "-frames:v", "1", out]


def screen_type(key):
    return "green" if key[1] >= key[2] else "blue"


def despill(key):
    return ",despill=type=%s" % screen_type(key)


COLORKEY = grid(similarity=[0.01, 0.02, 0.05, 0.08, 0.12, 0.16, 0.2, 0.25, 0.3, 0.4],
                blend=[0, 0.02, 0.05, 0.1, 0.2, 0.3])
CHROMAKEY = grid(similarity=[0.01, 0.02, 0.04, 0.06, 0.08, 0.1, 0.13, 0.16, 0.2],
                 blend=[0, 0.01, 0.02, 0.04, 0.08, 0.15, 0.25])
BLUESCREEN0R = grid(distance=[0.05, 0.1, 0.15, 0.2, 0.25, 0.288, 0.35, 0.4, 0.5, 0.6])
VESPERINE_TODAY = grid(similarity=[4, 6, 8, 10, 12, 15, 18, 22, 26, 30, 35, 40, 50],
                       smoothing=["none", "low", "high"])
# The new controls: Screen difference with its clips and the refinements after it, and Colour
# match with Softness, each with Spill.
VESPERINE_SCREEN = grid(mode=["screen"], balance=[0, 50, 100], clip_black=[0, 10, 20, 30],
                        clip_white=[50, 60, 75, 90, 100], spill=[0, 50, 100], grow=[0, -1],
                        feather=[0, 1], mix_strength=[100], local_screen=[0])
# Mix strength below 100 with Spill on, on a smaller grid of the rest (Shrink/Grow was worth
# nothing at the edge), to keep the run to a few minutes.
VESPERINE_MIX = grid(mode=["screen"], balance=[0, 50, 100], clip_black=[0, 10, 20, 30],
                     clip_white=[50, 60, 75, 90, 100], spill=[50, 100], grow=[0],
                     feather=[0, 1], mix_strength=[70, 80, 90], local_screen=[0])
# Local screen at two radii, with Mix strength and full Spill (which the two grids above find
# best on every shot), and the gentler clips it asks for.
VESPERINE_LOCAL = grid(mode=["screen"], balance=[0, 25, 50, 100], clip_black=[0, 3, 5, 10],
                       clip_white=[60, 70, 75, 90], spill=[100], grow=[0], feather=[0],
                       mix_strength=[70, 80, 85, 90, 100], local_screen=[24, 50])
VESPERINE_MATCH = grid(mode=["match"], similarity=[1, 2, 4, 8, 12, 16, 20, 25],
                       softness=[0, 10, 20, 40, 60, 80], spill=[0, 50, 100])
CHROMAKEYER = grid(acceptance=[60, 90, 120, 150, 170], suppression=[0, 10, 20, 40],
                   lift=[0, 0.1, 0.2, 0.4], gain=[0.5, 1, 1.5, 2])
PIK = grid(red=[0, 0.1, 0.2, 0.3, 0.5], blue_green=[0.3, 0.5, 0.7, 1], clip_min=[0, 0.05, 0.1, 0.2],
           clip_max=[0.4, 0.5, 0.6, 0.75, 1], ss=[0, 1])


def vesperine_line(binary):
    def line(image, out, key, s):
        argv = [binary, "key", image, out, "--color", hex_colour(key)]
        for name, value in s.items():
            argv += ["--" + name.replace("_", "-"), str(value)]
        return argv
    return line


def has_new_controls(binary):
    text = subprocess.run([binary, "key", "--help"], capture_output=True, text=True).stdout
    return all(o in text for o in ("--mode", "--clip-black", "--spill", "--grow", "--feather",
                                   "--mix-strength", "--local-screen"))


def has_frei0r(name):
    """Whether ffmpeg's frei0r filter finds the plug-in (Debian's frei0r-plugins)."""
    folders = os.environ.get("FREI0R_PATH", "").split(":") + [
        "/usr/lib/frei0r-1", "/usr/local/lib/frei0r-1", os.path.expanduser("~/.frei0r-1/lib")]
    return any(os.path.exists(os.path.join(f, name + ".so")) for f in folders if f)


def ofx_colour(key):
    return tuple(v / 255 for v in key)


def all_keyers(vesperine, ofx_render, chromakeyer, pik):
    """The keyers of one run: Vesperine today, with its new controls when the command has them,
    and the peers whose programs are there."""
    colorkey = lambda k, s: "format=rgba,colorkey=0x%s:%g:%g" % (hex_colour(k), s["similarity"],
                                                                  s["blend"])
    chroma = lambda k, s: "format=yuva444p,chromakey=0x%s:%g:%g,format=rgba" % (
        hex_colour(k), s["similarity"], s["blend"])
    frei0r = lambda k, s: "format=rgba,frei0r=bluescreen0r:%s|%g,format=rgba" % (
        "/".join("%.6f" % c for c in ofx_colour(k)), s["distance"])
    keyers = [
        CommandKeyer("vesperine-today", False, lambda shot: VESPERINE_TODAY,
                     vesperine_line(vesperine)),
    ]
    if has_new_controls(vesperine):
        keyers.append(CommandKeyer("vesperine-new", False,
                                   lambda shot: VESPERINE_TODAY + VESPERINE_SCREEN +
                                   VESPERINE_MIX + VESPERINE_LOCAL + VESPERINE_MATCH,
                                   vesperine_line(vesperine)))
    if shutil.which("ffmpeg") is None:
        return keyers
    keyers += [
        CommandKeyer("colorkey", True, lambda shot: COLORKEY, ffmpeg(colorkey)),
        CommandKeyer("colorkey+despill", True, lambda shot: COLORKEY,
                     ffmpeg(lambda k, s: colorkey(k, s) + despill(k))),
        CommandKeyer("chromakey", True, lambda shot: CHROMAKEY, ffmpeg(chroma)),
        CommandKeyer("chromakey+despill", True, lambda shot: CHROMAKEY,
                     ffmpeg(lambda k, s: chroma(k, s).replace(",format=rgba", "") + despill(k)
                            + ",format=rgba")),
    ]
    if has_frei0r("bluescreen0r"):
        keyers.append(CommandKeyer("bluescreen0r", True, lambda shot: BLUESCREEN0R,
                                   ffmpeg(frei0r)))
    if ofx_render and chromakeyer and os.path.isdir(chromakeyer):
        keyers.append(OfxKeyer(
            "ChromaKeyer", lambda shot: CHROMAKEYER, ofx_render, chromakeyer, "Source",
            lambda k, s: {"keyColor": ofx_colour(k), "acceptanceAngle": s["acceptance"],
                          "suppressionAngle": s["suppression"], "keyLift": s["lift"],
                          "keyGain": s["gain"], "show": 2}))
    if ofx_render and pik and os.path.isdir(pik):
        # Pick: the screen colour is the key colour, no clean plate; output unpremultiplied.
        keyers.append(OfxKeyer(
            "PIK", lambda shot: PIK, ofx_render, pik, "Fg",
            lambda k, s: {"screenType": 2, "color": ofx_colour(k), "redWeight": s["red"],
                          "blueGreenWeight": s["blue_green"], "screenClipMin": s["clip_min"],
                          "screenClipMax": s["clip_max"], "ss": s["ss"], "show": 10}))
    return keyers
