#!/usr/bin/env python3
"""Draws the application icons (a rounded tile with an "N") as PNG files, light and dark.

Run from the repository root: python3 tools/make_icons.py
"""
import struct
import zlib
from pathlib import Path


def png(width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def draw(size, tile, ink):
    pixels = bytearray(size * size * 4)
    radius = size * 0.2
    stroke = max(1, round(size * 0.12))
    left, right = round(size * 0.28), round(size * 0.72)
    top, bottom = round(size * 0.25), round(size * 0.75)
    for y in range(size):
        for x in range(size):
            cx = min(max(x + 0.5, radius), size - radius)
            cy = min(max(y + 0.5, radius), size - radius)
            inside = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= radius ** 2
            if not inside:
                continue
            colour = tile
            if top <= y < bottom:
                t = (y - top) / max(1, bottom - top)
                diagonal = left + t * (right - left)
                if left <= x < left + stroke or right - stroke <= x < right or abs(x + 0.5 - diagonal - stroke / 2) < stroke / 2:
                    colour = ink
            i = (y * size + x) * 4
            pixels[i:i + 4] = bytes(colour) + b"\xff"
    return png(size, size, pixels)


def main():
    light = ((0x2F, 0x6F, 0xEB), (0xFF, 0xFF, 0xFF))
    dark = ((0xE8, 0xEC, 0xF4), (0x1E, 0x29, 0x3B))
    icons = Path("icons")
    icons.mkdir(exist_ok=True)
    (icons / "32x32.png").write_bytes(draw(32, *light))
    (icons / "128x128.png").write_bytes(draw(128, *light))
    (icons / "128x128@2x.png").write_bytes(draw(256, *light))
    (icons / "icon.png").write_bytes(draw(256, *light))
    (icons / "window-light.png").write_bytes(draw(128, *light))
    (icons / "window-dark.png").write_bytes(draw(128, *dark))
    (icons / "tray-light.png").write_bytes(draw(32, *light))
    (icons / "tray-dark.png").write_bytes(draw(32, *dark))
    static = Path("frontend/static")
    (static / "icons").mkdir(parents=True, exist_ok=True)
    (static / "favicon.png").write_bytes(draw(32, *light))
    (static / "icons" / "icon.png").write_bytes(draw(128, *light))


if __name__ == "__main__":
    main()
