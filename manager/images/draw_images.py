#!/usr/bin/python3
"""Draws the application's icons (32x32 PNG files and the window icon as .ico).

Run from anywhere: ./draw_images.py [output folder]; the default is this script's folder.
Shapes are rasterised at 4x and averaged down, so edges are smooth.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 32
SCALE = 4
FULL = SIZE * SCALE


class Canvas:
    def __init__(self):
        self.px = [[(0, 0, 0, 0)] * FULL for _ in range(FULL)]

    def fill(self, inside, color):
        """Paints every sample whose centre (in 0..32 units) satisfies inside(x, y)."""
        for j in range(FULL):
            y = (j + 0.5) / SCALE
            row = self.px[j]
            for i in range(FULL):
                if inside((i + 0.5) / SCALE, y):
                    row[i] = color

    def circle(self, cx, cy, r, color):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, color)

    def ring(self, cx, cy, r, width, color, gap=None):
        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            if abs(d - r) > width / 2:
                return False
            if gap is None:
                return True
            a = math.degrees(math.atan2(cy - y, x - cx)) % 360
            lo, hi = gap
            return not (lo <= a <= hi)
        self.fill(inside, color)

    def rect(self, x0, y0, x1, y1, color):
        self.fill(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, color)

    def polygon(self, pts, color):
        def inside(x, y):
            c = False
            n = len(pts)
            for k in range(n):
                (xa, ya), (xb, yb) = pts[k], pts[(k + 1) % n]
                if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                    c = not c
            return c
        self.fill(inside, color)

    def line(self, x0, y0, x1, y1, width, color):
        dx, dy = x1 - x0, y1 - y0
        n = math.hypot(dx, dy)
        ox, oy = -dy / n * width / 2, dx / n * width / 2
        self.polygon([(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)],
                     color)

    def pixels(self):
        """Averages each 4x4 block into one pixel (premultiplied), top row first."""
        out = []
        for j in range(SIZE):
            row = []
            for i in range(SIZE):
                r = g = b = a = 0
                for jj in range(j * SCALE, (j + 1) * SCALE):
                    for ii in range(i * SCALE, (i + 1) * SCALE):
                        pr, pg, pb, pa = self.px[jj][ii]
                        r += pr * pa
                        g += pg * pa
                        b += pb * pa
                        a += pa
                if a:
                    row.append((r // a, g // a, b // a, a // (SCALE * SCALE)))
                else:
                    row.append((0, 0, 0, 0))
            out.append(row)
        return out


def png_bytes(pixels):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bytes(pixels):
    """One 32x32 entry as a 32-bit DIB (bottom-up BGRA, then an all-zero AND mask)."""
    xor = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(pixels) for p in row)
    mask = b"\0" * (SIZE * 4)  # 32 bits per row, already 4-byte aligned
    dib = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = dib + xor + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


BLUE = (40, 110, 210, 255)
GREEN = (40, 160, 70, 255)
RED = (210, 50, 40, 255)
ORANGE = (235, 140, 30, 255)
YELLOW = (240, 200, 40, 255)
GREY = (130, 130, 130, 255)
DARK = (60, 60, 70, 255)
WHITE = (255, 255, 255, 255)
BROWN = (190, 140, 80, 255)
LIGHT = (225, 190, 130, 255)


def box(c, x0=6, y0=10, x1=26, y1=28):
    """A parcel: a brown box with a lighter lid and a tape stripe."""
    c.rect(x0, y0, x1, y1, BROWN)
    c.rect(x0, y0, x1, y0 + 4, LIGHT)
    c.rect((x0 + x1) / 2 - 1.5, y0, (x0 + x1) / 2 + 1.5, y1, LIGHT)


def arrow(c, cx, top, bottom, color, up, width=6):
    head = width * 1.6
    if up:
        c.rect(cx - width / 2, top + head - 0.5, cx + width / 2, bottom, color)
        c.polygon([(cx - head, top + head), (cx, top), (cx + head, top + head)], color)
    else:
        c.rect(cx - width / 2, top, cx + width / 2, bottom - head + 0.5, color)
        c.polygon([(cx - head, bottom - head), (cx, bottom), (cx + head, bottom - head)], color)


def cross(c, cx, cy, r, width, color):
    c.line(cx - r, cy - r, cx + r, cy + r, width, color)
    c.line(cx - r, cy + r, cx + r, cy - r, width, color)


def pause_bars(c, color, x0=9, y0=7, x1=23, y1=25):
    w = (x1 - x0) / 3
    c.rect(x0, y0, x0 + w, y1, color)
    c.rect(x1 - w, y0, x1, y1, color)


def circular_arrow(c, cx, cy, r, color):
    c.ring(cx, cy, r, 3.5, color, gap=(60, 110))
    a = math.radians(60)
    tx, ty = cx + r * math.cos(a), cy - r * math.sin(a)
    c.polygon([(tx - 5, ty - 3), (tx + 4, ty - 5), (tx + 1, ty + 4)], color)


def server(c, x0, y0, x1, y1):
    c.rect(x0, y0, x1, y1, DARK)
    for k in range(3):
        yy = y0 + 2 + k * (y1 - y0 - 2) / 3
        c.rect(x0 + 2, yy, x1 - 2, yy + (y1 - y0 - 2) / 3 - 2, GREY)
        c.circle(x1 - 4, yy + 2.5, 1.2, GREEN)


def gear(c, cx, cy, r, color):
    for k in range(8):
        a = k * math.pi / 4
        c.line(cx, cy, cx + (r + 3) * math.cos(a), cy + (r + 3) * math.sin(a), 4.5, color)
    c.circle(cx, cy, r, color)
    c.circle(cx, cy, r * 0.4, (0, 0, 0, 0))


def question(c, color):
    c.circle(16, 16, 14, color)
    c.ring(16, 12, 5, 3, WHITE, gap=(200, 300))
    c.rect(14.5, 16, 17.5, 21, WHITE)
    c.circle(16, 25, 2, WHITE)


def status(c, fg):
    box(c, 4, 12, 24, 29)
    return fg


def draw(name):
    c = Canvas()
    if name == "package_manager_Disconnected.png":
        box(c, 4, 12, 24, 29)
        c.circle(24, 9, 7.5, RED)
        cross(c, 24, 9, 3.5, 2.5, WHITE)
    elif name == "package_manager_Idle.png":
        box(c, 4, 12, 24, 29)
        c.circle(24, 9, 7.5, GREEN)
    elif name == "package_manager_Connected.png":
        box(c, 4, 12, 24, 29)
        c.circle(24, 9, 7.5, GREEN)
        c.line(20.5, 9, 23, 12, 2.5, WHITE)
        c.line(23, 12, 28, 6, 2.5, WHITE)
    elif name == "package_manager_Downloading.png":
        box(c, 4, 12, 24, 29)
        arrow(c, 25, 1, 18, BLUE, up=False, width=4)
    elif name == "package_manager_Uploading.png":
        box(c, 4, 12, 24, 29)
        arrow(c, 25, 1, 18, ORANGE, up=True, width=4)
    elif name == "package_manager_Paused.png":
        box(c, 4, 12, 24, 29)
        pause_bars(c, YELLOW, 19, 1, 31, 15)
    elif name == "package_manager_Warning.png":
        box(c, 4, 12, 24, 29)
        c.polygon([(24, 0), (32, 15), (16, 15)], YELLOW)
        c.rect(23, 4, 25, 10, DARK)
        c.rect(23, 11.5, 25, 13.5, DARK)
    elif name == "StateDownloading.png":
        arrow(c, 16, 3, 29, BLUE, up=False)
    elif name == "StateDownloadingFailed.png":
        arrow(c, 16, 3, 29, BLUE, up=False)
        cross(c, 23, 23, 5, 3, RED)
    elif name == "StateUploading.png":
        arrow(c, 16, 3, 29, GREEN, up=True)
    elif name == "StateUploadingFailed.png":
        arrow(c, 16, 3, 29, GREEN, up=True)
        cross(c, 23, 23, 5, 3, RED)
    elif name == "QueryPackage.png":
        c.ring(13, 13, 8, 3.5, DARK)
        c.circle(13, 13, 6, (170, 210, 250, 255))
        c.line(19, 19, 28, 28, 4.5, DARK)
    elif name == "AddDownload.png":
        box(c, 4, 14, 28, 30)
        arrow(c, 16, 1, 22, BLUE, up=False, width=5)
    elif name == "AddUpload.png":
        box(c, 4, 14, 28, 30)
        arrow(c, 16, 1, 22, GREEN, up=True, width=5)
    elif name == "Configure Server.png":
        server(c, 3, 3, 19, 29)
        gear(c, 24, 23, 4, ORANGE)
    elif name == "Refresh Server Config.png":
        server(c, 3, 3, 19, 29)
        circular_arrow(c, 24, 22, 6, BLUE)
    elif name == "Refresh.png":
        circular_arrow(c, 16, 17, 10, GREEN)
    elif name == "Cancel.png":
        c.circle(16, 16, 14, RED)
        cross(c, 16, 16, 6, 4, WHITE)
    elif name == "Connect.png":
        c.rect(3, 12, 12, 20, DARK)
        c.rect(12, 13.5, 16, 15, GREY)
        c.rect(12, 17, 16, 18.5, GREY)
        c.rect(18, 11, 29, 21, GREEN)
        c.line(29, 16, 31.5, 16, 2, GREEN)
        c.line(0.5, 16, 3, 16, 2, DARK)
    elif name == "Quit.png":
        c.ring(16, 17, 11, 4, RED, gap=(60, 120))
        c.rect(14, 2, 18, 16, RED)
    elif name == "Help.png":
        question(c, BLUE)
    elif name == "Resume.png":
        c.polygon([(8, 5), (27, 16), (8, 27)], GREEN)
    elif name == "Pause.png":
        pause_bars(c, BLUE)
    elif name == "Settings.png":
        gear(c, 16, 16, 9, GREY)
    elif name == "sx45.ico":
        box(c, 3, 11, 29, 30)
        arrow(c, 11, 1, 19, BLUE, up=False, width=4)
        arrow(c, 22, 1, 19, GREEN, up=True, width=4)
    else:
        raise ValueError(name)
    return c.pixels()


NAMES = [
    "package_manager_Uploading.png", "StateUploading.png", "QueryPackage.png", "AddDownload.png",
    "package_manager_Disconnected.png", "package_manager_Paused.png", "Configure Server.png",
    "StateUploadingFailed.png", "StateDownloadingFailed.png", "package_manager_Connected.png",
    "Refresh Server Config.png", "package_manager_Idle.png", "Cancel.png", "AddUpload.png",
    "StateDownloading.png", "Connect.png", "sx45.ico", "Quit.png", "Refresh.png", "Help.png",
    "Resume.png", "Pause.png", "package_manager_Downloading.png", "package_manager_Warning.png",
    "Settings.png",
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name in NAMES:
        pixels = draw(name)
        data = ico_bytes(pixels) if name.endswith(".ico") else png_bytes(pixels)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
