"""Synthetic green- and blue-screen shots whose true matte and foreground are known.

A shot is built from a photo of python3-skimage's data set as a camera would have filmed it in
front of a screen: a subject with a soft outline, hair strands and a motion-blurred band, laid
over an unevenly lit screen whose light spills onto the subject near its outline, then sensor
noise and 4:2:0 chroma (BT.709, limited range, chroma averaged over 2x2 and interpolated back
as decoders do). The truth is the clean foreground and its matte, before spill, noise and chroma.
"""
import dataclasses
import os

import numpy as np
from scipy import ndimage
from skimage import io, transform

DATA = "/usr/lib/python3/dist-packages/skimage/data"
WIDTH, HEIGHT = 512, 384


@dataclasses.dataclass
class ShotRecipe:
    name: str
    photo: str
    background: str  # photo of the new background the composite is scored over
    screen: tuple  # the screen's colour at full light, 8-bit RGB
    lighting: float  # how uneven the screen light is: 0 flat, 0.3 strongly uneven
    spill: float  # share of screen light on the subject at its outline
    noise: float  # sensor noise, standard deviation in 8-bit levels
    seed: int


@dataclasses.dataclass
class Shot:
    name: str
    image: np.ndarray  # what the camera file holds: HxWx3 uint8
    alpha: np.ndarray  # true matte, HxW float in [0, 1]
    foreground: np.ndarray  # true foreground colour, HxWx3 float in [0, 255]
    backgrounds: list  # new backgrounds, HxWx3 float in [0, 255]
    screen: tuple  # the key colour a user picks: the median of the pure screen


GREEN = (62, 178, 80)
BLUE = (36, 74, 186)

RECIPES = [
    ShotRecipe("green-astronaut", "astronaut.png", "coffee.png", GREEN, 0.18, 0.30, 2.5, 1),
    ShotRecipe("blue-chelsea", "chelsea.png", "rocket.jpg", BLUE, 0.12, 0.25, 3.0, 2),
    ShotRecipe("green-coffee", "coffee.png", "chelsea.png", GREEN, 0.30, 0.35, 3.5, 3),
    ShotRecipe("blue-rocket", "rocket.jpg", "astronaut.png", BLUE, 0.25, 0.30, 2.5, 4),
]
# The frame of the spill measure: the first shot with the noise of a dim, high-gain camera.
NOISY = ShotRecipe("green-noisy", "astronaut.png", "coffee.png", GREEN, 0.18, 0.30, 7.0, 5)


def photo(name):
    """A photo of the data set cropped to the shot's aspect and scaled to its size, 0..255."""
    image = io.imread(os.path.join(DATA, name))[..., :3].astype(np.float64)
    h, w = image.shape[:2]
    if w * HEIGHT > h * WIDTH:
        cw = h * WIDTH // HEIGHT
        image = image[:, (w - cw) // 2:(w - cw) // 2 + cw]
    else:
        ch = w * HEIGHT // WIDTH
        image = image[(h - ch) // 2:(h - ch) // 2 + ch]
    return transform.resize(image, (HEIGHT, WIDTH), order=1, anti_aliasing=True,
                            preserve_range=True)


def without_screen_colour(image, screen):
    """The subject holds no colour of the screen, as a subject dressed for the shot: the
    screen's strongest channel is held at the larger of the other two."""
    out = image.copy()
    c = int(np.argmax(screen))
    others = [i for i in range(3) if i != c]
    out[..., c] = np.minimum(out[..., c], np.maximum(out[..., others[0]], out[..., others[1]]))
    return out


def body_shape(rng):
    """A subject's silhouette: overlapping ellipses, True inside."""
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    inside = np.zeros((HEIGHT, WIDTH), bool)
    centres = [(0.5, 0.62, 0.26, 0.36), (0.5, 0.3, 0.13, 0.16), (0.33, 0.8, 0.18, 0.22),
               (0.67, 0.8, 0.18, 0.22)]
    for cx, cy, rx, ry in centres:
        cx += rng.uniform(-0.04, 0.04)
        cy += rng.uniform(-0.03, 0.03)
        inside |= ((xx / WIDTH - cx) / rx) ** 2 + ((yy / HEIGHT - cy) / ry) ** 2 < 1
    return inside


def soft_alpha(inside, width):
    """A soft outline: alpha ramps over `width` pixels across the silhouette's edge, and the
    ramp's width varies along the outline as a focus does over depth."""
    distance = ndimage.distance_transform_edt(inside) - ndimage.distance_transform_edt(~inside)
    yy = np.mgrid[0:HEIGHT, 0:WIDTH][0]
    local = width * (0.6 + 0.9 * yy / HEIGHT)
    return np.clip(0.5 + distance / local, 0, 1), distance


def hair(rng, roots, colour, count=70):
    """Hair strands from the given root points: thin curves drawn at 4x and averaged down, so
    that a strand covers part of a pixel. Returns premultiplied colour and alpha."""
    scale = 4
    canvas = np.zeros((HEIGHT * scale, WIDTH * scale))
    for _ in range(count):
        y, x = roots[rng.integers(len(roots))]
        angle = rng.uniform(-np.pi * 0.95, -np.pi * 0.05)
        length = rng.uniform(18, 55)
        bend = rng.uniform(-0.05, 0.05)
        px, py = x * scale, y * scale
        for _ in range(int(length * scale)):
            angle += bend / scale
            px += np.cos(angle)
            py += np.sin(angle)
            ix, iy = int(px), int(py)
            if 0 <= iy < canvas.shape[0] - 1 and 0 <= ix < canvas.shape[1] - 1:
                canvas[iy:iy + 2, ix:ix + 2] = np.maximum(canvas[iy:iy + 2, ix:ix + 2],
                                                          rng.uniform(0.6, 1.0))
    alpha = canvas.reshape(HEIGHT, scale, WIDTH, scale).mean(axis=(1, 3))
    alpha = np.clip(alpha * 1.5, 0, 1)
    tint = colour * (1 + 0.15 * rng.standard_normal((HEIGHT, WIDTH, 1)))
    return np.clip(tint, 0, 255) * alpha[..., None], alpha


def motion_band(rng, image):
    """A band moving fast sideways: an opaque strip of the photo blurred along x, alpha too."""
    alpha = np.zeros((HEIGHT, WIDTH))
    top = int(HEIGHT * rng.uniform(0.12, 0.2))
    left = int(WIDTH * rng.uniform(0.05, 0.12))
    alpha[top:top + 26, left:left + 150] = 1
    premultiplied = image * alpha[..., None]
    length = int(rng.integers(18, 30))
    blur = lambda a: ndimage.uniform_filter1d(a, length, axis=1, mode="constant")
    return np.stack([blur(premultiplied[..., c]) for c in range(3)], -1), blur(alpha)


def over(front, back):
    """Premultiplied `front` over `back`, each a (colour, alpha) pair."""
    (pf, af), (pb, ab) = front, back
    return pf + (1 - af[..., None]) * pb, af + (1 - af) * ab


def screen_light(recipe, rng):
    """The screen as the camera sees it: its colour under uneven light, a broad gradient,
    falloff towards the corners and a soft hot spot."""
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH] / np.array([HEIGHT, WIDTH])[:, None, None]
    u = recipe.lighting
    light = 1 + u * (0.5 - xx) * 0.8 + u * (0.5 - yy) * 0.4
    light -= u * 0.8 * ((xx - 0.5) ** 2 + (yy - 0.5) ** 2)
    hx, hy = rng.uniform(0.2, 0.8, 2)
    light += u * 0.5 * np.exp(-((xx - hx) ** 2 + (yy - hy) ** 2) / 0.02)
    return np.clip(np.array(recipe.screen, float) * light[..., None], 0, 255)


def camera(rgb, noise, rng):
    """Sensor noise, then 8-bit BT.709 limited-range YCbCr with 4:2:0 chroma, back to RGB."""
    rgb = rgb + noise * rng.standard_normal(rgb.shape)
    r, g, b = (rgb[..., c] / 255 for c in range(3))
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    cb = (b - y) / 1.8556
    cr = (r - y) / 1.5748
    y8 = np.clip(np.round(16 + 219 * y), 0, 255)
    chroma = []
    for c in (cb, cr):
        c8 = np.clip(np.round(128 + 224 * c), 0, 255)
        sub = c8.reshape(HEIGHT // 2, 2, WIDTH // 2, 2).mean(axis=(1, 3))
        sub = np.round(sub)
        # Decoders interpolate the half-size chroma back between its sample positions.
        chroma.append(ndimage.zoom(sub, 2, order=1, mode="nearest", grid_mode=True))
    y = (y8 - 16) / 219
    cb, cr = ((c - 128) / 224 for c in chroma)
    r = y + 1.5748 * cr
    b = y + 1.8556 * cb
    g = (y - 0.2126 * r - 0.0722 * b) / 0.7152
    return np.clip(np.round(np.stack([r, g, b], -1) * 255), 0, 255).astype(np.uint8)


def make(recipe):
    rng = np.random.default_rng(recipe.seed)
    subject = without_screen_colour(photo(recipe.photo), recipe.screen)
    inside = body_shape(rng)
    body_alpha, distance = soft_alpha(inside, rng.uniform(2.0, 3.5))
    layers = (subject * body_alpha[..., None], body_alpha)
    # Strands rooted along the upper outline.
    outline = np.argwhere((np.abs(distance) < 1.5) & (np.mgrid[0:HEIGHT, 0:WIDTH][0] < HEIGHT * 0.7))
    hair_colour = np.array(rng.choice([[70, 45, 30], [200, 170, 120], [120, 80, 50]]), float)
    layers = over(hair(rng, outline, hair_colour), layers)
    layers = over(motion_band(rng, subject), layers)
    premultiplied, alpha = layers
    safe = np.maximum(alpha, 1e-6)[..., None]
    foreground = np.where(alpha[..., None] > 0, premultiplied / safe, 0)

    screen = screen_light(recipe, rng)
    # Spill: screen light on the subject, strongest at its outline, fading inwards.
    reach = np.exp(-np.maximum(distance, 0) / 6.0)
    spill = recipe.spill * reach[..., None]
    seen = foreground * (1 - spill) + screen * spill
    filmed = seen * alpha[..., None] + screen * (1 - alpha[..., None])
    image = camera(filmed, recipe.noise, rng)

    pure = alpha == 0
    key = tuple(int(v) for v in np.median(image[pure], axis=0))
    grey = np.full((HEIGHT, WIDTH, 3), 128.0)
    backdrop = photo(recipe.background)
    return Shot(recipe.name, image, alpha, foreground, [grey, backdrop], key)
