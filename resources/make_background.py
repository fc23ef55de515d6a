#!/usr/bin/env python3
"""Draws the default background photo: a dim brick wall lit by one warm lamp
from the upper left, 960 x 720, written as a binary PPM. The build turns it
into a progressive JPEG. Everything is seeded, so every build draws the same
wall.

    make_background.py OUT.ppm
"""
import math
import random
import sys

W, H = 960, 720
BRICK_W, BRICK_H, MORTAR = 104, 38, 7
SEED = 1975


def lattice_noise(rng, cells_x, cells_y):
    """A smooth noise field in 0..1 from a coarse random lattice (bilinear)."""
    grid = [[rng.random() for _ in range(cells_x + 2)] for _ in range(cells_y + 2)]
    sx, sy = W / cells_x, H / cells_y
    rows = []
    for y in range(H):
        gy = y / sy
        iy = int(gy)
        ty = gy - iy
        ty = ty * ty * (3 - 2 * ty)
        g0, g1 = grid[iy], grid[iy + 1]
        row = []
        for x in range(W):
            gx = x / sx
            ix = int(gx)
            tx = gx - ix
            tx = tx * tx * (3 - 2 * tx)
            a = g0[ix] + (g0[ix + 1] - g0[ix]) * tx
            b = g1[ix] + (g1[ix + 1] - g1[ix]) * tx
            row.append(a + (b - a) * ty)
        rows.append(row)
    return rows


def main():
    out = sys.argv[1]
    rng = random.Random(SEED)
    stains = lattice_noise(rng, 12, 9)   # large damp patches
    grain = lattice_noise(rng, 240, 180)  # fine surface of the stone

    # One colour and one wear value per brick, rows offset by half a brick.
    rows = H // (BRICK_H + MORTAR) + 2
    cols = W // (BRICK_W + MORTAR) + 3
    bricks = {}
    for r in range(rows):
        for c in range(cols):
            base = rng.uniform(0.75, 1.15)
            hue = rng.uniform(-0.08, 0.08)
            bricks[(r, c)] = (base, hue, rng.uniform(0.0, 1.0))

    lamp_x, lamp_y = W * 0.34, H * -0.12
    pixels = bytearray()
    for y in range(H):
        r_idx = y // (BRICK_H + MORTAR)
        in_row = y % (BRICK_H + MORTAR)
        shift = (BRICK_W + MORTAR) // 2 if r_idx % 2 else 0
        for x in range(W):
            xs = x + shift
            c_idx = xs // (BRICK_W + MORTAR)
            in_col = xs % (BRICK_W + MORTAR)
            n = grain[y][x]
            s = stains[y][x]
            mortar = in_row >= BRICK_H or in_col >= BRICK_W
            if mortar:
                v = 0.62 + 0.22 * n
                red, green, blue = v * 0.78, v * 0.74, v * 0.68
                depth = 0.62
            else:
                base, hue, wear = bricks[(r_idx, c_idx)]
                # Rounded edges: light catches the top, the bottom falls into shade.
                edge_top = min(1.0, in_row / 4.0)
                edge_bottom = min(1.0, (BRICK_H - 1 - in_row) / 5.0)
                edge_side = min(1.0, in_col / 3.0, (BRICK_W - 1 - in_col) / 3.0)
                bevel = 0.78 + 0.22 * edge_bottom + 0.12 * (1.0 - edge_top)
                bevel *= 0.85 + 0.15 * edge_side
                pit = 0.82 if (n > 0.78 and wear > 0.5) else 1.0
                v = base * bevel * pit * (0.78 + 0.38 * n)
                red = v * (0.62 + hue)
                green = v * (0.30 + hue * 0.4)
                blue = v * 0.22
                depth = 1.0
            damp = 0.72 + 0.28 * s
            # Warm lamp from above, falling off with distance; a cool dark corner.
            dx, dy = (x - lamp_x) / W, (y - lamp_y) / H
            light = 1.55 / (1.0 + 5.2 * (dx * dx + dy * dy)) - 0.12
            light = max(0.05, light) * depth * damp
            vignette = 1.0 - 0.55 * (((x - W / 2) / (W / 2)) ** 2 * 0.5 + ((y - H / 2) / (H / 2)) ** 2 * 0.5)
            k = light * vignette * 0.62
            pixels += bytes((
                max(0, min(255, int(255 * red * k * 1.08))),
                max(0, min(255, int(255 * green * k * 0.98))),
                max(0, min(255, int(255 * blue * k * 0.92))),
            ))
    with open(out, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H))
        f.write(pixels)


if __name__ == "__main__":
    main()
