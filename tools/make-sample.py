#!/usr/bin/env python3
"""Writes a sample frame for the keyer: objects with soft edges in front of an uneven green
screen. Standard library only: python3 tools/make-sample.py OUTPUT.png"""
import math
import random
import struct
import sys
import zlib

WIDTH, HEIGHT, SAMPLES = 480, 320, 3
SCREEN = (24, 178, 72)  # red, green, blue


def inside(x, y):
    """The colour of the object covering (x, y), or None for the green screen."""
    # A warm disc.
    if (x - 150) ** 2 + (y - 150) ** 2 < 85 ** 2:
        shade = 1.0 - 0.45 * math.hypot(x - 120, y - 120) / 120
        return (int(235 * shade), int(110 * shade), int(40 * shade))
    # A tilted bar fading from blue to white.
    u = (x - 330) * math.cos(0.5) + (y - 170) * math.sin(0.5)
    v = -(x - 330) * math.sin(0.5) + (y - 170) * math.cos(0.5)
    if abs(u) < 95 and abs(v) < 30:
        t = (u + 95) / 190
        return (int(40 + 200 * t), int(70 + 170 * t), int(200 + 50 * t))
    # A five-petalled flower.
    dx, dy = x - 390, y - 70
    r, a = math.hypot(dx, dy), math.atan2(dy, dx)
    if r < 52 * (0.55 + 0.45 * abs(math.cos(2.5 * a))):
        return (250, 214, 60)
    # Thin dark stripes near the bottom: fine detail for the edge smoothing.
    if 255 < y < 300 and 40 < x < 250 and (x // 6) % 2 == 0:
        return (50, 44, 60)
    return None


def main():
    random.seed(7)
    rows = []
    for y in range(HEIGHT):
        row = bytearray([0])  # PNG filter type: none
        light = 0.95 + 0.07 * math.sin(y / HEIGHT * math.pi)  # uneven lighting of the screen
        for x in range(WIDTH):
            acc = [0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = inside(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
                    if c is None:
                        c = tuple(min(255, v * light) for v in SCREEN)
                    for i in range(3):
                        acc[i] += c[i]
            n = SAMPLES * SAMPLES
            noise = random.randint(-2, 2)
            row += bytes(max(0, min(255, int(v / n) + noise)) for v in acc)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
