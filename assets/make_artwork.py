#!/usr/bin/env python3
"""Makes the first versions of palette.txt and scroller.png (standard library and zlib only).

Both files are the editable sources afterwards: change the palette in a text editor and the
scroller sheet in any paint program that keeps 8-bit indexed PNGs. Run this again only to
start over:  python3 assets/make_artwork.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def ramp(stops, n):
    """n colours along the (position 0..1, colour) stops."""
    out = []
    for i in range(n):
        t = i / (n - 1)
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if p0 <= t <= p1:
                out.append(lerp(c0, c1, (t - p0) / (p1 - p0) if p1 > p0 else 0))
                break
    return out


def clamp(v):
    return max(0, min(63, round(v)))


# Palette -----------------------------------------------------------------------------------
palette = [(0, 0, 0)] * 256
# 0-115: the flames' intensities, black through dark red, red, orange, yellow to near white.
for i in range(116):
    palette[i] = (clamp(i * 63 / 48), clamp((i - 40) * 63 / 55), clamp((i - 88) * 56 / 27))
# 116-126: text-like colours.
palette[116:127] = [(0, 0, 42), (0, 42, 0), (0, 42, 42), (42, 0, 0), (42, 0, 42), (42, 21, 0),
                    (42, 42, 42), (21, 21, 21), (21, 21, 63), (21, 63, 21), (63, 63, 63)]
# 127 and 128 black (128 is the invitation colour, set while the show runs).
OUTLINE = 129
FACE, LIGHT, DARK = 130, 162, 194  # 32-step chrome gradients, top of the letter to bottom
STAR = 226                         # 226-233: the faint space glyphs
SHADOW = 242
chrome = [(0.0, (63, 63, 63)), (0.42, (28, 44, 63)), (0.5, (6, 10, 32)), (0.62, (18, 26, 50)),
          (1.0, (52, 58, 63))]
face = ramp(chrome, 32)
palette[OUTLINE] = (2, 2, 12)
for k, c in enumerate(face):
    palette[FACE + k] = c
    palette[LIGHT + k] = tuple(clamp(v + (63 - v) * 0.55) for v in c)
    palette[DARK + k] = tuple(clamp(v * 0.55) for v in c)
for k, c in enumerate(ramp([(0, (8, 10, 20)), (1, (34, 38, 52))], 8)):
    palette[STAR + k] = c
palette[SHADOW] = (4, 4, 10)
for k in range(SHADOW + 1, 256):  # spare: a dim violet ramp
    palette[k] = lerp((10, 4, 20), (40, 20, 60), (k - SHADOW - 1) / (255 - SHADOW - 1))

with open(os.path.join(HERE, 'palette.txt'), 'w') as f:
    f.write('# karvonia palette: 256 lines "red green blue", 6-bit levels 0-63, entry 0 first.\n'
            '# 0-115 flame intensities, 116-126 text colours, 127 and 128 black,\n'
            '# 129-255 the scroller artwork (they fade in from black).\n')
    for i, (r, g, b) in enumerate(palette):
        f.write(f'{r:2d} {g:2d} {b:2d}  # {i}\n')

# Scroller letters ----------------------------------------------------------------------------
# 6 x 6 designs, scaled three times and rounded off.
LETTERS = """
.####. #####. .####. ####.. ###### ###### .####. #....# .####. ....## #...## #..... #....#
#....# #....# #..... #...#. #..... #..... #..... #....# ..##.. .....# #..##. #..... ##..##
###### #####. #..... #....# ####.. ####.. #..### ###### ..##.. .....# ####.. #..... #.##.#
#....# #....# #..... #....# #..... #..... #....# #....# ..##.. #....# #..##. #..... #....#
#....# #....# #..... #...#. #..... #..... #....# #....# ..##.. #....# #...#. #..... #....#
#....# #####. .####. ####.. ###### #..... .####. #....# .####. .####. #....# ###### #....#
#....# .####. #####. .####. #####. .####. ###### #....# #....# ...... #....# #....# ......
##...# #....# #....# #....# #....# #..... ..##.. #....# #....# ...... .#..#. .#..#. ......
#.#..# #....# #####. #....# #####. .####. ..##.. #....# .#..#. ...... ..##.. ..##.. ......
#..#.# #....# #..... #..#.# #..#.. .....# ..##.. #....# .#..#. ...... .#..#. ..##.. ......
#...## #....# #..... #...#. #...#. .....# ..##.. #....# ..##.. ...... #....# ..##.. ......
#....# .####. #..... .###.# #....# #####. ..##.. .####. ..##.. ...... #....# ..##.. ......
"""


def designs():
    rows = [r.split() for r in LETTERS.strip().split('\n')]
    out = {}
    for n in range(13):
        out['ABCDEFGHIJKLM'[n]] = [rows[r][n] for r in range(6)]
        out['NOPQRSTUVWXYZ'[n]] = [rows[6 + r][n] for r in range(6)]
    return out


def scaled(design, size=18):
    """Bilinear upscale of a 6 x 6 design to size x size, thresholded: bold rounded strokes."""
    def at(x, y):
        return 1.0 if 0 <= x < 6 and 0 <= y < 6 and design[y][x] == '#' else 0.0
    ink = set()
    for ty in range(size):
        for tx in range(size):
            sx = (tx + 0.5) * 6 / size - 0.5
            sy = (ty + 0.5) * 6 / size - 0.5
            x0, y0 = int(sx // 1), int(sy // 1)
            fx, fy = sx - x0, sy - y0
            v = (at(x0, y0) * (1 - fx) * (1 - fy) + at(x0 + 1, y0) * fx * (1 - fy) +
                 at(x0, y0 + 1) * (1 - fx) * fy + at(x0 + 1, y0 + 1) * fx * fy)
            if v >= 0.45:
                ink.add((tx, ty))
    # Diagonal steps of the design would come out thin: draw each as a stroke as wide as the rest.
    scale = size / 6
    for y in range(5):
        for x in range(6):
            for dx in (-1, 1):
                if not (0 <= x + dx < 6) or design[y][x] != '#' or design[y + 1][x + dx] != '#':
                    continue
                if design[y][x + dx] == '#' or design[y + 1][x] == '#':
                    continue
                ax, ay = (x + 0.5) * scale, (y + 0.5) * scale
                bx, by = (x + dx + 0.5) * scale, (y + 1.5) * scale
                for ty in range(size):
                    for tx in range(size):
                        px, py = tx + 0.5, ty + 0.5
                        t = ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)
                        t = max(0.0, min(1.0, t))
                        if (px - ax - t * (bx - ax)) ** 2 + (py - ay - t * (by - ay)) ** 2 <= 1.9 ** 2:
                            ink.add((tx, ty))
    return ink


W, H = 320, 50
sheet = [0] * (W * H)


def put(x, y, v):
    if 0 <= x < W and 0 <= y < H:
        sheet[y * W + x] = v


def cell_origin(letter):
    i = ord(letter) - ord('A')
    return (1 + 24 * (i % 13), 1 if i < 13 else 25)


def draw_letter(letter, design):
    x0, y0 = cell_origin(letter)
    # Shown area: columns x0..x0+22, rows y0+1..y0+22. Letter box 18 x 18 at (x0+2, y0+2).
    bx, by = x0 + 2, y0 + 2
    ink = scaled(design)
    outline = {(x + dx, y + dy) for (x, y) in ink for dx in (-1, 0, 1) for dy in (-1, 0, 1)} - ink
    shadow = {(x + 2, y + 2) for (x, y) in ink | outline} - ink - outline
    for (x, y) in shadow:
        put(bx + x, by + y, SHADOW)
    for (x, y) in outline:
        put(bx + x, by + y, OUTLINE)
    for (x, y) in ink:
        level = min(31, y * 32 // 18)
        if (x - 1, y - 1) not in ink or (x, y - 1) not in ink:
            colour = LIGHT + level
        elif (x + 1, y + 1) not in ink or (x + 1, y) not in ink:
            colour = DARK + level
        else:
            colour = FACE + level
        put(bx + x, by + y, colour)


def draw_space(letter, star):
    x0, y0 = cell_origin(letter)
    cx, cy = x0 + 11, y0 + 12
    if star:  # a faint four-pointed star
        for d, c in ((0, 7), (1, 4), (2, 1)):
            for (dx, dy) in ((d, 0), (-d, 0), (0, d), (0, -d)):
                put(cx + dx, cy + dy, STAR + c)
    else:  # a dim dot
        for (dx, dy) in ((0, 0), (1, 0), (0, 1), (1, 1)):
            put(cx + dx, cy + dy, STAR + (3 if (dx, dy) == (0, 0) else 1))


for letter, design in designs().items():
    if letter == 'W':
        draw_space('W', star=True)
    elif letter == 'Z':
        draw_space('Z', star=False)
    else:
        draw_letter(letter, design)


def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)


def expand(v):
    return (v << 2) | (v >> 4)


raw = b''.join(b'\0' + bytes(sheet[y * W:(y + 1) * W]) for y in range(H))
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 3, 0, 0, 0)) +
       chunk(b'PLTE', bytes(expand(v) for c in palette for v in c)) +
       chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
with open(os.path.join(HERE, 'scroller.png'), 'wb') as f:
    f.write(png)
