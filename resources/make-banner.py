#!/usr/bin/env python3
"""Draws the progress page's banner (banner.gif) and the program icon (icon.png).

ImageMagick's convert renders the artwork (gradients, shapes, text) and reduces it to at most 255
colours; this script then writes the GIF itself, with its own LZW encoder, so that the file has exactly
the structure the program expects of its banner:

  signature "GIF87a", logical screen 465 x 173, a global colour table of 256 entries, one graphic
  control extension (transparency flag set, transparent index 255, delay 0), and one image of
  465 x 173 at (0, 0), not interlaced, without a local colour table. Index 255 is never used by a
  pixel, so the banner draws fully opaque.

Run from anywhere:  python3 resources/make-banner.py
Needs python3 (standard library only) and ImageMagick's convert with the DejaVu fonts.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 465, 173
TRANSPARENT_INDEX = 255
HERE = os.path.dirname(os.path.abspath(__file__))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONT_BOLD = os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")
FONT_BOOK = os.path.join(FONT_DIR, "DejaVuSans.ttf")

# The house colours: a deep night blue fading to a clear sky blue, with an amber accent.
NAVY = "#0a1c36"
BLUE = "#1b6fb0"
SKY = "#8fd3ff"
AMBER = "#ffb347"


def convert_binary():
    # Some machines put a thin stand-in for convert first on PATH; the real program is preferred.
    for candidate in ("/usr/bin/convert", shutil.which("convert")):
        if candidate and os.path.exists(candidate):
            return candidate
    sys.exit("make-banner: ImageMagick's convert is needed")


def banner_commands():
    """convert arguments that draw the banner artwork (before colour reduction)."""
    return [
        "-size", f"{WIDTH}x{HEIGHT}",
        "-define", "gradient:angle=120", f"gradient:{NAVY}-{BLUE}",
        # soft glow behind the emblem and large faint rings on the right: depth without clutter
        "(", "-size", f"{WIDTH}x{HEIGHT}", "xc:none",
        "-fill", "rgba(143,211,255,0.20)", "-draw", "circle 78,86 78,20",
        "-fill", "none", "-stroke", "rgba(255,255,255,0.10)", "-strokewidth", "14",
        "-draw", "circle 430,40 430,150",
        "-stroke", "rgba(255,255,255,0.07)", "-strokewidth", "8",
        "-draw", "circle 430,40 430,200",
        "-blur", "0x2", ")", "-composite",
        # a gentle wave across the bottom
        "-fill", "rgba(255,255,255,0.08)", "-stroke", "none",
        "-draw", "path 'M 0,150 C 120,120 240,180 465,138 L 465,173 L 0,173 Z'",
        "-fill", "rgba(255,255,255,0.06)",
        "-draw", "path 'M 0,160 C 150,140 300,185 465,152 L 465,173 L 0,173 Z'",
        # the emblem: a rounded tile with a download arrow
        "-fill", "rgba(0,0,0,0.25)", "-draw", "roundrectangle 37,49 121,133 18,18",
        "-fill", "white", "-draw", "roundrectangle 34,45 118,129 18,18",
        "-fill", BLUE, "-draw", "polygon 66,62 86,62 86,86 99,86 76,109 53,86 66,86",
        "-fill", AMBER, "-draw", "roundrectangle 52,113 100,119 3,3",
        # the product name and a line under it
        "-font", FONT_BOLD, "-pointsize", "40",
        "-fill", "rgba(0,0,0,0.35)", "-annotate", "+142+89", "Pelidrov DTF",
        "-fill", "white", "-annotate", "+140+86", "Pelidrov DTF",
        "-fill", AMBER, "-stroke", "none", "-draw", "roundrectangle 141,100 201,104 2,2",
        "-font", FONT_BOOK, "-pointsize", "15",
        "-fill", SKY, "-annotate", "+141+128", "Downloading your installer\u2026",
    ]


def icon_commands(size):
    s = size / 64.0

    def sc(*values):
        return ",".join(str(round(v * s)) for v in values)

    return [
        "-size", f"{size}x{size}", "xc:none",
        "(", "-size", f"{size}x{size}", "-define", "gradient:angle=120", f"gradient:{NAVY}-{BLUE}", ")",
        "(", "-size", f"{size}x{size}", "xc:none", "-fill", "white",
        "-draw", f"roundrectangle 1,1 {size - 2},{size - 2} {round(12 * s)},{round(12 * s)}", ")",
        "-compose", "over", "-delete", "0", "-compose", "CopyOpacity", "-composite", "-compose", "over",
        "-fill", "white",
        "-draw", "polygon " + " ".join(sc(x, y) for x, y in
                                        ((25, 10), (39, 10), (39, 29), (49, 29), (32, 47), (15, 29), (25, 29))),
        "-fill", AMBER, "-draw", f"roundrectangle {sc(14, 51)} {sc(50, 56)} {round(2 * s)},{round(2 * s)}",
    ]


def read_ppm(data):
    """Width, height and the RGB bytes of a binary PPM (P6, maxval 255)."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1  # the single blank after maxval
    if fields[0] != b"P6" or int(fields[3]) != 255:
        sys.exit("make-banner: convert did not give an 8-bit P6 image")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos:pos + width * height * 3]


def index_pixels(rgb):
    """Palette (list of RGB triples in first-use order) and one index per pixel."""
    palette = {}
    indices = bytearray(len(rgb) // 3)
    for i in range(len(indices)):
        colour = rgb[3 * i:3 * i + 3]
        index = palette.get(colour)
        if index is None:
            index = len(palette)
            palette[colour] = index
        indices[i] = index
    if len(palette) > TRANSPARENT_INDEX:
        sys.exit(f"make-banner: {len(palette)} colours after reduction; at most {TRANSPARENT_INDEX} fit")
    return list(palette), indices


def lzw_encode(indices, min_code_size=8):
    """GIF LZW: variable-length codes from min_code_size + 1 up to 12 bits, packed LSB first."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bit_buffer = 0
    bit_count = 0

    def emit(code, size):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += size
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    code_size = min_code_size + 1
    table = {}
    last_code = end  # the highest code in use
    emit(clear, code_size)
    current = indices[0]
    for value in indices[1:]:
        key = (current, value)
        found = table.get(key)
        if found is not None:
            current = found
            continue
        emit(current, code_size)
        last_code += 1
        table[key] = last_code
        if last_code >= (1 << code_size) and code_size < 12:
            code_size += 1
        if last_code == 4095:
            # The table is full: start a fresh one, as the decoder will on reading the clear code.
            emit(clear, code_size)
            table.clear()
            code_size = min_code_size + 1
            last_code = end
        current = value
    emit(current, code_size)
    emit(end, code_size)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for start in range(0, len(data), 255):
        chunk = data[start:start + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def write_gif(width, height, palette, indices):
    colour_table = bytearray(768)
    for i, colour in enumerate(palette):
        colour_table[3 * i:3 * i + 3] = colour
    # Entry 255 is the transparent one; no pixel uses it. A colour that shows if a viewer ignores that.
    colour_table[765:768] = bytes((0, 0, 0))
    gif = bytearray(b"GIF87a")
    # logical screen: global table present, 8 bits of colour resolution, unsorted, 2^(7+1) entries
    gif += struct.pack("<HHBBB", width, height, 0xF7, 0, 0)
    gif += colour_table
    # graphic control extension: no disposal, no user input, transparent flag; delay 0; index 255
    gif += bytes((0x21, 0xF9, 4, 0x01, 0, 0, TRANSPARENT_INDEX, 0))
    # the one image at (0, 0): no local table, not interlaced
    gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    gif.append(8)
    gif += sub_blocks(lzw_encode(indices, 8))
    gif.append(0x3B)
    return bytes(gif)


def main():
    convert = convert_binary()
    with tempfile.TemporaryDirectory() as work:
        ppm = os.path.join(work, "banner.ppm")
        subprocess.run([convert, *banner_commands(), "-alpha", "off", "-dither", "FloydSteinberg",
                        "-colors", str(TRANSPARENT_INDEX), "-depth", "8", f"ppm:{ppm}"], check=True)
        with open(ppm, "rb") as f:
            width, height, rgb = read_ppm(f.read())
    if (width, height) != (WIDTH, HEIGHT):
        sys.exit(f"make-banner: rendered {width}x{height}, expected {WIDTH}x{HEIGHT}")
    palette, indices = index_pixels(rgb)
    gif = write_gif(width, height, palette, indices)
    with open(os.path.join(HERE, "banner.gif"), "wb") as f:
        f.write(gif)

    subprocess.run([convert, *icon_commands(64), "-strip", os.path.join(HERE, "icon.png")], check=True)
    print(f"banner.gif: {len(gif)} bytes, {len(palette)} colours; icon.png: 64x64")


if __name__ == "__main__":
    main()
