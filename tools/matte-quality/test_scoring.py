"""Self-check of the benchmark's scoring and shots: a perfect keyer scores without error, keyers
known to be bad score low, and the edge band and the spill measure cover what they say."""
import os
import sys
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scoring  # noqa: E402
import shots  # noqa: E402


class Scores(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shot = shots.make(shots.RECIPES[0])

    def test_keyers_known_good_and_bad(self):
        shot = self.shot
        image = shot.image.astype(float)
        ones, zeros = np.ones_like(shot.alpha), np.zeros_like(shot.alpha)
        truth = shot.foreground * shot.alpha[..., None]
        # (name, premultiplied, alpha, lowest frame dB, highest frame dB, lowest SAD, highest SAD)
        cases = [
            ("truth", truth, shot.alpha, float("inf"), float("inf"), 0, 0),
            ("keys nothing", image, ones, 0, 15, 50, None),
            ("keys everything", zeros[..., None] * image, zeros, 0, 15, 50, None),
            ("truth matte, camera colour", image * shot.alpha[..., None], shot.alpha, 25, 45, 0,
             0),
        ]
        for name, premultiplied, alpha, low, high, sad_low, sad_high in cases:
            with self.subTest(name):
                s = scoring.scores(premultiplied, alpha, shot)
                self.assertGreaterEqual(s["frame"], low)
                self.assertLessEqual(s["frame"], high)
                self.assertGreaterEqual(s["sad"], sad_low)
                if sad_high is not None:
                    self.assertLessEqual(s["sad"], sad_high)
                # With the true matte the errors are the screen's colour left in partly
                # transparent pixels: all in the edge band, which scores lower than the frame.
                if name == "truth matte, camera colour":
                    self.assertLess(s["edge"], s["frame"] - 5)

    def test_psnr_of_a_known_error(self):
        # An error of 255 / 10 everywhere is 20 dB.
        self.assertAlmostEqual(scoring.psnr((255 / 10) ** 2), 20.0)
        self.assertEqual(scoring.psnr(0), float("inf"))


class EdgeBand(unittest.TestCase):
    def test_partial_pixels_grown_by_three(self):
        alpha = np.zeros((1, 20))
        alpha[0, 10:] = 1
        alpha[0, 9] = 0.5  # the one partial pixel
        alpha[0, 3] = 0.01  # below 2 %: not partial
        band = scoring.edge_band(alpha)
        self.assertEqual(list(np.flatnonzero(band[0])), list(range(6, 13)))


class GreenLeft(unittest.TestCase):
    def test_screen_excess_of_kept_pixels_in_the_band(self):
        shot = shots.make(shots.RECIPES[0])
        band = scoring.edge_band(shot.alpha)
        screen = np.broadcast_to(np.array(shot.screen, float), shot.image.shape)
        grey = np.full(shot.image.shape, 90.0)
        ones, zeros = np.ones_like(shot.alpha), np.zeros_like(shot.alpha)
        excess = shot.screen[1] - max(shot.screen[0], shot.screen[2])
        for name, straight, alpha, expected in [("screen kept", screen, ones, excess),
                                                ("grey kept", grey, ones, 0.0),
                                                ("screen keyed", screen, zeros, 0.0)]:
            with self.subTest(name):
                self.assertAlmostEqual(scoring.green_left(straight, alpha, shot, band), expected)


class Shot(unittest.TestCase):
    def test_every_shot_is_a_screen_with_a_subject(self):
        for recipe in shots.RECIPES + [shots.NOISY]:
            with self.subTest(recipe.name):
                shot = shots.make(recipe)
                self.assertEqual(shot.image.shape, (shots.HEIGHT, shots.WIDTH, 3))
                self.assertEqual(int(np.argmax(shot.screen)), int(np.argmax(recipe.screen)))
                partial = (shot.alpha > 0.02) & (shot.alpha < 0.98)
                self.assertGreater(partial.mean(), 0.02)
                self.assertGreater((shot.alpha == 0).mean(), 0.3)
                self.assertGreater((shot.alpha == 1).mean(), 0.2)


if __name__ == "__main__":
    unittest.main()
