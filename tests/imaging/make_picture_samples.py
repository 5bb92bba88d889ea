#!/usr/bin/env python3
"""Makes a sample of every picture family the decoders read, and beside each sample
"<name>.ref.png": the same picture as another reader decodes it (ImageMagick, DCMTK's
dcm2pnm, dcraw, libheif's heif-convert, librsvg over the metafile converters' SVG), or the
lossless source it was made from.

Usage: make_picture_samples.py FOLDER
       make_picture_samples.py --dng-from-rgb RGB-FILE WIDTH HEIGHT TARGET.dng

The tools come from Debian packages (scripts/install-deps); what no tool writes (TGA variants,
a DNG, the metafiles, the ANI container) is written here with the standard library.
"""
import os
import struct
import subprocess
import sys
import zlib

OUT = sys.argv[1] if len(sys.argv) == 2 else os.path.dirname(sys.argv[-1])
W, H = 96, 64


def path(name):
    return os.path.join(OUT, name)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# ---- the base pictures -------------------------------------------------------------------------

def pixel(x, y):
    """An asymmetric pattern: gradients, and a red block near the top left (so a turn or a mirror shows)."""
    if 8 <= x < 24 and 6 <= y < 18:
        return (220, 30, 40)
    if 60 <= x < 88 and 40 <= y < 58:
        return (30, 60, 200)
    return ((x * 255) // (W - 1), (y * 255) // (H - 1), ((x + y) * 3) % 256)


def alpha(x, y):
    """Opaque on the left, a ramp in the middle, transparent on the right."""
    if x < 32:
        return 255
    if x >= 80:
        return 0
    return 255 - (x - 32) * 255 // 48


def write_png(name, width, height, rows, mode):
    """rows: list of bytes; mode 2 = RGB, 6 = RGBA, 0 = grey."""
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, mode, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path(name), "wb") as f:
        f.write(png)


def rgb_rows():
    return [bytes(c for x in range(W) for c in pixel(x, y)) for y in range(H)]


def rgba_rows():
    return [bytes(c for x in range(W) for c in pixel(x, y) + (alpha(x, y),)) for y in range(H)]


def grey_rows():
    return [bytes((sum(pixel(x, y)) // 3) for x in range(W)) for y in range(H)]


def magick(source, target, *options):
    run("convert", source, *options, target)


def reference_from(source, name):
    """ImageMagick's decode of source, as the sample's reference."""
    magick(source, path(name + ".ref.png"), "-auto-orient")


# ---- TGA ---------------------------------------------------------------------------------------

def tga_rle(pixels, bpp):
    """Run-length packets over a flat list of pixel values (bytes each)."""
    out = bytearray()
    i = 0
    while i < len(pixels):
        run_len = 1
        while i + run_len < len(pixels) and run_len < 128 and pixels[i + run_len] == pixels[i]:
            run_len += 1
        if run_len > 1:
            out += bytes([0x80 | (run_len - 1)]) + pixels[i]
            i += run_len
            continue
        lit = 1
        while i + lit < len(pixels) and lit < 128 and (i + lit + 1 >= len(pixels) or pixels[i + lit] != pixels[i + lit + 1]):
            lit += 1
        out += bytes([lit - 1]) + b"".join(pixels[i:i + lit])
        i += lit
    return bytes(out)


def write_tga(name, kind, top_down, rle, footer):
    """kind: rgb24, rgba32, rgb16, grey8, mapped8."""
    cmap = b""
    map_type, map_len, map_bits = 0, 0, 0
    if kind == "mapped8":
        # A palette of the pattern's colours, quantised to 6 levels a channel.
        def q(c):
            return tuple(min(255, round(v / 51) * 51) for v in c)
        palette = sorted({q(pixel(x, y)) for y in range(H) for x in range(W)})
        index = {c: i for i, c in enumerate(palette)}
        values = [bytes([index[q(pixel(x, y))]]) for y in range(H) for x in range(W)]
        cmap = b"".join(bytes([b, g, r]) for r, g, b in palette)
        map_type, map_len, map_bits = 1, len(palette), 24
        image_type, depth, desc = 1, 8, 0
    elif kind == "grey8":
        values = [bytes([sum(pixel(x, y)) // 3]) for y in range(H) for x in range(W)]
        image_type, depth, desc = 3, 8, 0
    elif kind == "rgb16":
        def p16(c):
            r, g, b = (v >> 3 for v in c)
            return struct.pack("<H", 0x8000 | (r << 10) | (g << 5) | b)
        values = [p16(pixel(x, y)) for y in range(H) for x in range(W)]
        image_type, depth, desc = 2, 16, 0
    elif kind == "rgba32":
        values = [bytes([b, g, r, alpha(x, y)]) for y in range(H) for x in range(W) for (r, g, b) in [pixel(x, y)]]
        image_type, depth, desc = 2, 32, 8
    else:
        values = [bytes([b, g, r]) for y in range(H) for x in range(W) for (r, g, b) in [pixel(x, y)]]
        image_type, depth, desc = 2, 24, 0
    if not top_down:  # rows stored from the bottom
        values = [v for y in reversed(range(H)) for v in values[y * W:(y + 1) * W]]
    else:
        desc |= 0x20
    data = tga_rle(values, depth // 8) if rle else b"".join(values)
    ident = b"OrvoPrint sample"
    header = struct.pack("<BBBHHBHHHHBB", len(ident), map_type, image_type + (8 if rle else 0), 0, map_len, map_bits,
                         0, 0, W, H, depth, desc)
    body = header + ident + cmap + data
    if footer:
        body += struct.pack("<II", 0, 0) + b"TRUEVISION-XFILE.\0"
    with open(path(name + ".tga"), "wb") as f:
        f.write(body)
    reference_from(path(name + ".tga"), name)


# ---- DNG ---------------------------------------------------------------------------------------

def srgb_to_cells(v):
    """An sRGB level (0..255) as the linear 12-bit count a sensor would give, above a black of 256."""
    v /= 255.0
    lin = v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    return 256 + int(lin * 3800)


def write_dng(name, width, height, orientation):
    """A small DNG of the pattern scaled up: see dng_file."""
    cells = bytearray()
    for y in range(height):
        for x in range(width):
            c = pixel(x * W // width, y * H // height)
            channel = (0 if x % 2 == 0 else 1) if y % 2 == 0 else (1 if x % 2 == 0 else 2)
            cells += struct.pack("<H", srgb_to_cells(c[channel]))
    dng_file(path(name + ".dng"), width, height, bytes(cells), orientation)


def dng_from_rgb(rgb_file, width, height, target):
    """A DNG of an 8-bit RGB picture (raw bytes, width x height): each cell takes its colour's
    channel, made linear, in the RGGB pattern. Built with byte slicing, so 24 megapixels take
    seconds."""
    with open(rgb_file, "rb") as f:
        rgb = f.read()
    table = [srgb_to_cells(v) for v in range(256)]
    low = bytes(t & 0xFF for t in table)
    high = bytes(t >> 8 for t in table)
    cells = bytearray(width * height * 2)
    row8 = bytearray(width)
    for y in range(height):
        line = rgb[y * width * 3:(y + 1) * width * 3]
        first, second = (0, 1) if y % 2 == 0 else (1, 2)  # RG on even rows, GB on odd ones
        row8[0::2] = line[first::6]
        row8[1::2] = line[3 + second::6]
        at = y * width * 2
        cells[at:at + width * 2:2] = row8.translate(low)
        cells[at + 1:at + width * 2:2] = row8.translate(high)
    dng_file(target, width, height, bytes(cells), 1)


def dng_file(target, width, height, cells, orientation):
    """A TIFF of 16-bit Bayer cells (RGGB) with the DNG tags, whose camera colours are linear sRGB."""
    entries = []

    def tag(t, kind, count, value):
        entries.append((t, kind, count, value))

    SHORT, LONG, RATIONAL, SRATIONAL, ASCII, BYTE = 3, 4, 5, 10, 2, 1
    # XYZ (D65) to linear sRGB: the camera sees sRGB.
    m = [3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434, -0.2040259, 1.0572252]
    tag(254, LONG, 1, 0)
    tag(256, LONG, 1, width)
    tag(257, LONG, 1, height)
    tag(258, SHORT, 1, 16)
    tag(259, SHORT, 1, 1)
    tag(262, SHORT, 1, 32803)
    tag(271, ASCII, 0, b"OrvoPrint\0")
    tag(272, ASCII, 0, b"Sample camera\0")
    tag(273, LONG, 1, "DATA")
    tag(274, SHORT, 1, orientation)
    tag(277, SHORT, 1, 1)
    tag(278, LONG, 1, height)
    tag(279, LONG, 1, len(cells))
    tag(284, SHORT, 1, 1)
    tag(33421, SHORT, 2, [2, 2])
    tag(33422, BYTE, 4, [0, 1, 1, 2])
    tag(50706, BYTE, 4, [1, 4, 0, 0])
    tag(50707, BYTE, 4, [1, 1, 0, 0])
    tag(50708, ASCII, 0, b"OrvoPrint sample camera\0")
    tag(50714, SHORT, 1, 256)
    tag(50717, SHORT, 1, 4095)
    tag(50721, SRATIONAL, 9, [(round(v * 10000), 10000) for v in m])
    tag(50728, RATIONAL, 3, [(1, 1), (1, 1), (1, 1)])
    tag(50778, SHORT, 1, 21)
    entries.sort()

    sizes = {SHORT: 2, LONG: 4, RATIONAL: 8, SRATIONAL: 8, ASCII: 1, BYTE: 1}
    ifd_at = 8
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    extra = bytearray()
    data_at = None
    ifd = struct.pack("<H", len(entries))
    for t, kind, count, value in entries:
        if kind == ASCII:
            count = len(value)
            raw = value
        elif kind in (RATIONAL, SRATIONAL):
            raw = b"".join(struct.pack("<ii" if kind == SRATIONAL else "<II", a, b) for a, b in value)
        elif value == "DATA":
            raw = None
        else:
            vals = value if isinstance(value, list) else [value]
            fmt = {SHORT: "<H", LONG: "<I", BYTE: "<B"}[kind]
            raw = b"".join(struct.pack(fmt, v) for v in vals)
        if raw is None:
            ifd += struct.pack("<HHII", t, kind, count, 0)
            data_at = len(ifd) - 4
            continue
        if len(raw) <= 4:
            ifd += struct.pack("<HHI", t, kind, count) + raw.ljust(4, b"\0")
        else:
            ifd += struct.pack("<HHII", t, kind, count, extra_at + len(extra))
            extra += raw + (b"\0" if len(raw) % 2 else b"")
    ifd += struct.pack("<I", 0)
    cells_at = extra_at + len(extra)
    ifd = ifd[:data_at] + struct.pack("<I", cells_at) + ifd[data_at + 4:]
    with open(target, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_at) + ifd + extra + cells)


def dcraw_reference(name, half):
    """dcraw's own decode: camera white balance, sRGB, as a TIFF turned upright."""
    with open(path(name + (".half" if half else "") + ".tiff"), "wb") as f:
        subprocess.run(["dcraw", "-w", "-o", "1", "-T", *(["-h"] if half else []), "-c", path(name + ".dng")],
                       check=True, stdout=f, stderr=subprocess.DEVNULL)
    reference_from(path(name + (".half" if half else "") + ".tiff"), name + (".half" if half else ""))


# ---- metafiles ---------------------------------------------------------------------------------

def write_wmf(name):
    """A placeable WMF of 4 x 3 inches (1440 units an inch): a red rectangle, a blue ellipse and
    a green triangle on nothing."""
    records = []

    def rec(function, *words):
        records.append(struct.pack("<IH", 3 + len(words), function) + b"".join(struct.pack("<H", w & 0xFFFF) for w in words))

    def brush(r, g, b):  # CreateBrushIndirect: a solid brush of COLORREF 0x00BBGGRR
        rec(0x02FC, 0, (g << 8) | r, b, 0)

    rec(0x020B, 0, 0)                  # SetWindowOrg
    rec(0x020C, 4320, 5760)            # SetWindowExt (y, x)
    brush(0xD0, 0x20, 0x20)            # red
    rec(0x012D, 0)                     # SelectObject 0
    rec(0x02FA, 5, 0, 0, 0, 0)         # CreatePenIndirect: null pen
    rec(0x012D, 1)
    rec(0x041B, 2000, 2400, 400, 400)  # Rectangle (bottom, right, top, left)
    brush(0x30, 0x20, 0xC8)            # blue
    rec(0x012D, 2)
    rec(0x0418, 3800, 5400, 1600, 3000)  # Ellipse
    brush(0x20, 0xA0, 0x30)            # green
    rec(0x012D, 3)
    rec(0x0324, 3, 600, 4000, 1800, 2600, 3000, 4000)  # Polygon: 3 points (x, y)
    rec(0x0000)                        # EOF
    body = b"".join(records)
    max_record = max(len(r) for r in records) // 2
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, (18 + len(body)) // 2, 4, max_record, 0)
    placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, 5760, 4320, 1440, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack("<H", placeable[i:i + 2])[0]
    placeable += struct.pack("<H", checksum)
    with open(path(name + ".wmf"), "wb") as f:
        f.write(placeable + header + body)
    # No reader outside libwmf draws a WMF, so the reference is the drawing itself, sampled at
    # every pixel's middle at 96 dpi (4 x 3 inches: 384 x 288): transparent where nothing is drawn.
    scale = 5760 / 384

    def colour(lx, ly):
        found = (0, 0, 0, 0)
        if 400 <= lx < 2400 and 400 <= ly < 2000:
            found = (0xD0, 0x20, 0x20, 255)
        if ((lx - 4200) / 1200) ** 2 + ((ly - 2700) / 1100) ** 2 <= 1:
            found = (0x30, 0x20, 0xC8, 255)
        # the triangle (600, 4000), (1800, 2600), (3000, 4000)
        if ly <= 4000 and ly >= 2600 + abs(lx - 1800) * 1400 / 1200:
            found = (0x20, 0xA0, 0x30, 255)
        return found

    rows = [bytes(c for x in range(384) for c in colour((x + 0.5) * scale, (y + 0.5) * scale)) for y in range(288)]
    write_png(name + ".ref.png", 384, 288, rows, 6)


def write_emf(name):
    """An EMF of 100 x 75 mm: the same three shapes."""
    records = []

    def rec(kind, payload):
        records.append(struct.pack("<II", kind, 8 + len(payload)) + payload)

    rec(39, struct.pack("<IIBBBB I", 1, 0, 0xD0, 0x20, 0x20, 0, 0))   # CREATEBRUSHINDIRECT 1: red
    rec(37, struct.pack("<I", 1))                                   # SELECTOBJECT
    rec(37, struct.pack("<I", 0x80000008))                          # SELECTOBJECT NULL_PEN
    rec(43, struct.pack("<iiii", 40, 40, 240, 200))                 # RECTANGLE
    rec(39, struct.pack("<IIBBBB I", 2, 0, 0x30, 0x20, 0xC8, 0, 0))   # blue
    rec(37, struct.pack("<I", 2))
    rec(42, struct.pack("<iiii", 300, 160, 540, 380))               # ELLIPSE
    rec(39, struct.pack("<IIBBBB I", 3, 0, 0x20, 0xA0, 0x30, 0, 0))   # green
    rec(37, struct.pack("<I", 3))
    rec(86, struct.pack("<iiiiI", 60, 260, 400, 400, 3) + struct.pack("<hhhhhh", 60, 400, 260, 300, 400, 400))  # POLYGON16
    rec(14, struct.pack("<III", 0, 16, 20))                         # EOF
    body = b"".join(records)
    header_size = 108
    total = header_size + len(body)
    header = struct.pack("<II", 1, header_size)
    header += struct.pack("<iiii", 0, 0, 599, 449)                    # bounds, device units
    header += struct.pack("<iiii", 0, 0, 10000, 7500)                 # frame, 0.01 mm
    header += struct.pack("<IIIIHHIII", 0x464D4520, 0x10000, total, len(records) + 2, 4, 0, 0, 0, 0)
    header += struct.pack("<iiii", 600, 450, 100, 75)                 # device pixels and millimetres
    header += struct.pack("<III", 0, 0, 0)                            # pixel format, OpenGL
    header += struct.pack("<ii", 100000, 75000)                       # micrometres
    assert len(header) == header_size
    with open(path(name + ".emf"), "wb") as f:
        f.write(header + body)
    run("emf2svg-conv", "-i", path(name + ".emf"), "-o", path(name + ".svg"))


def svg_reference(name, width, height):
    """librsvg's drawing of the converter's SVG at the size the loader draws."""
    run("rsvg-convert", "-w", str(width), "-h", str(height), "-o", path(name + ".ref.png"), path(name + ".svg"))


# ---- ANI ---------------------------------------------------------------------------------------

def write_ani(name):
    """Two 32 x 32 frames as icon files in a RIFF container; the first is shown first."""
    magick(path("base-rgba.png"), path(name + "-1.ico"), "-resize", "32x32!")
    magick(path("base-rgb.png"), path(name + "-2.ico"), "-resize", "32x32!", "-negate")
    frames = []
    for i in (1, 2):
        with open(path(f"{name}-{i}.ico"), "rb") as f:
            frames.append(f.read())

    def chunk(kind, data):
        return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")

    anih = struct.pack("<IIIIIIIII", 36, 2, 2, 32, 32, 32, 1, 10, 1)
    fram = b"fram" + b"".join(chunk(b"icon", f) for f in frames)
    body = b"ACON" + chunk(b"anih", anih) + chunk(b"LIST", fram)
    with open(path(name + ".ani"), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
    reference_from(path(name + "-1.ico"), name)


# ---- DICOM -------------------------------------------------------------------------------------

def write_dicom_16(name, window):
    """A 16-bit grey picture (12 bits stored) through dump2dcm, with a window or without."""
    raw = bytearray()
    for y in range(H):
        for x in range(W):
            raw += struct.pack("<H", min(4095, (sum(pixel(x, y)) // 3) * 16 + x))
    with open(path(name + ".raw"), "wb") as f:
        f.write(raw)
    dump = [
        "(0008,0016) UI =SecondaryCaptureImageStorage",
        "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.1]",
        "(0008,0060) CS [OT]",
        "(0010,0010) PN [Sample^Picture]",
        "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.2]",
        "(0020,000e) UI [1.2.826.0.1.3680043.2.1143.3]",
        "(0028,0002) US 1",
        "(0028,0004) CS [MONOCHROME2]",
        f"(0028,0010) US {H}",
        f"(0028,0011) US {W}",
        "(0028,0100) US 16",
        "(0028,0101) US 12",
        "(0028,0102) US 11",
        "(0028,0103) US 0",
    ]
    if window:
        dump += ["(0028,1050) DS [1800]", "(0028,1051) DS [2400]"]
        # A sequence of one item, as an image that refers to another carries it.
        dump += ["(0008,1140) SQ (Sequence with undefined length)",
                 "(fffe,e000) na (Item with undefined length)",
                 "(0008,1150) UI =SecondaryCaptureImageStorage",
                 "(0008,1155) UI [1.2.826.0.1.3680043.2.1143.4]",
                 "(fffe,e00d) na (ItemDelimitationItem)",
                 "(fffe,e0dd) na (SequenceDelimitationItem)"]
    dump.append(f"(7fe0,0010) OW ={path(name + '.raw')}")
    with open(path(name + ".dump"), "w") as f:
        f.write("\n".join(dump) + "\n")
    run("dump2dcm", "--write-file", path(name + ".dump"), path(name + ".dcm"))
    run("dcm2pnm", "+Wi" if window else "+Wm", *(["1"] if window else []), "+on", path(name + ".dcm"), path(name + ".ref.png"))


def write_heic_grid(tile_file, name, columns, rows, claimed=None):
    """A HEIC whose primary image is a grid of columns x rows copies of the one image of
    tile_file (as phones store photos: tiles of a grid), the grid's data in an "idat" box.
    claimed: another size for the grid's data than its header (ispe) gives."""
    data = open(tile_file, "rb").read()

    def box(kind, payload):
        return struct.pack(">I", 8 + len(payload)) + kind + payload

    def full(kind, version, flags, payload):
        return box(kind, bytes([version]) + flags.to_bytes(3, "big") + payload)

    def find(start, end, kind):
        at = start
        while at + 8 <= end:
            length = struct.unpack(">I", data[at:at + 4])[0]
            if data[at + 4:at + 8] == kind:
                return at, at + length
            at += length
        raise ValueError(kind)

    meta = find(0, len(data), b"meta")
    hdlr = data[slice(*find(meta[0] + 12, meta[1], b"hdlr"))]
    iprp = find(meta[0] + 12, meta[1], b"iprp")
    ipco = find(iprp[0] + 8, iprp[1], b"ipco")
    ispe = find(ipco[0] + 8, ipco[1], b"ispe")
    tile_w, tile_h = struct.unpack(">II", data[ispe[0] + 12:ispe[0] + 20])
    mdat = find(0, len(data), b"mdat")
    coded = data[mdat[0] + 8:mdat[1]]
    width, height = columns * tile_w, rows * tile_h
    grid = bytes([0, 0, rows - 1, columns - 1]) + struct.pack(">HH", *(claimed or (width, height)))

    def meta_box(tile_offset):
        iloc = full(b"iloc", 1, 0, bytes([0x44, 0x40]) + struct.pack(">H", 2)
                    + struct.pack(">HHHIHII", 1, 0, 0, 0, 1, tile_offset, len(coded))
                    + struct.pack(">HHHIHII", 2, 1, 0, 0, 1, 0, len(grid)))  # item 2 lies in idat
        iinf = full(b"iinf", 0, 0, struct.pack(">H", 2)
                    + full(b"infe", 2, 1, struct.pack(">HH", 1, 0) + b"hvc1\0")  # the tile, hidden
                    + full(b"infe", 2, 0, struct.pack(">HH", 2, 0) + b"grid\0"))
        iref = full(b"iref", 0, 0, box(b"dimg", struct.pack(">HH", 2, rows * columns) + struct.pack(">H", 1) * (rows * columns)))
        ipco_grid = box(b"ipco", data[ipco[0] + 8:ipco[1]] + full(b"ispe", 0, 0, struct.pack(">II", width, height)))
        ipma = full(b"ipma", 0, 0, struct.pack(">I", 2) + struct.pack(">HB", 1, 3) + bytes([0x81, 0x02, 0x83])
                    + struct.pack(">HB", 2, 1) + bytes([0x04]))
        return full(b"meta", 0, 0, hdlr + full(b"pitm", 0, 0, struct.pack(">H", 2)) + iloc + iinf + iref
                    + box(b"iprp", ipco_grid + ipma) + box(b"idat", grid))

    head = data[:meta[0]]
    body = meta_box(len(head) + len(meta_box(0)) + 8)
    with open(path(name), "wb") as f:
        f.write(head + body + box(b"mdat", coded))


def main():
    os.makedirs(OUT, exist_ok=True)
    write_png("base-rgb.png", W, H, rgb_rows(), 2)
    write_png("base-rgba.png", W, H, rgba_rows(), 6)
    write_png("base-grey.png", W, H, grey_rows(), 0)

    # TGA: every kind, both origins, raw and run-length, with and without the footer.
    write_tga("tga-rgb24-bottom-raw", "rgb24", False, False, False)
    write_tga("tga-rgb24-top-rle-footer", "rgb24", True, True, True)
    write_tga("tga-rgba32-top-raw-footer", "rgba32", True, False, True)
    write_tga("tga-rgba32-bottom-rle", "rgba32", False, True, False)
    write_tga("tga-mapped8-bottom-rle", "mapped8", False, True, False)
    write_tga("tga-mapped8-top-raw-footer", "mapped8", True, False, True)
    write_tga("tga-grey8-bottom-rle-footer", "grey8", False, True, True)
    write_tga("tga-rgb16-top-raw", "rgb16", True, False, False)

    # PCX and DCX, written by ImageMagick.
    magick(path("base-rgb.png"), "pcx:" + path("pcx-rgb24.pcx"))
    magick(path("base-rgb.png"), "pcx:" + path("pcx-palette8.pcx"), "-colors", "200", "-type", "Palette")
    magick(path("base-rgb.png"), "pcx:" + path("pcx-mono.pcx"), "-monochrome")
    run("convert", path("base-rgb.png"), path("base-grey.png"), "dcx:" + path("dcx-two-pages.dcx"))
    for name in ("pcx-rgb24", "pcx-palette8", "pcx-mono"):
        reference_from(path(name + ".pcx"), name)
    magick(path("dcx-two-pages.dcx") + "[0]", path("dcx-two-pages.ref.png"))

    # PSD, written by ImageMagick: its composite is the reference.
    psd = {
        "psd-rgb8-rle": ["-compress", "RLE"],
        "psd-rgb16-raw": ["-depth", "16", "-compress", "None"],
        "psd-grey8-rle": ["-colorspace", "Gray", "-compress", "RLE"],
        "psd-grey16-rle": ["-colorspace", "Gray", "-depth", "16", "-compress", "RLE"],
        "psd-cmyk8-rle": ["-colorspace", "CMYK", "-compress", "RLE"],
    }
    for name, options in psd.items():
        magick(path("base-rgb.png"), path(name + ".psd"), *options)
        magick(path(name + ".psd") + "[0]", path(name + ".ref.png"))

    # JPEG 2000, lossless: the source picture is the reference.
    run("opj_compress", "-i", path("base-rgb.png"), "-o", path("jp2-rgb-lossless.jp2"))
    run("opj_compress", "-i", path("base-grey.png"), "-o", path("j2k-grey-lossless.j2k"))
    run("opj_compress", "-i", path("base-rgba.png"), "-o", path("jp2-rgba-lossless.jp2"))
    magick(path("base-rgb.png"), path("jp2-rgb-lossless.ref.png"))
    for level in (1, 2):  # OpenJPEG's own reduced decodes
        run("opj_decompress", "-i", path("jp2-rgb-lossless.jp2"), "-r", str(level), "-o", path(f"jp2-rgb-lossless.r{level}.png"))
    magick(path("base-grey.png"), path("j2k-grey-lossless.ref.png"))
    magick(path("base-rgba.png"), path("jp2-rgba-lossless.ref.png"))

    # HEIC and AVIF: libheif's own converter is the reader.
    run("heif-enc", "-q", "90", "-o", path("heic-rgb.heic"), path("base-rgb.png"))
    run("heif-enc", "-A", "-q", "90", "-o", path("avif-rgb.avif"), path("base-rgb.png"))
    for name, ext in (("heic-rgb", "heic"), ("avif-rgb", "avif")):
        run("heif-convert", path(f"{name}.{ext}"), path(name + ".ref.png"))
    # A grid of two tiles, as phones store photos, and one whose grid claims another size.
    write_heic_grid(path("heic-rgb.heic"), "heic-grid.heic", 2, 1)
    run("heif-convert", path("heic-grid.heic"), path("heic-grid.ref.png"))
    write_heic_grid(path("heic-rgb.heic"), "heic-grid-claims-more.heic", 2, 1, (19789, 19789))

    # Camera raw: a DNG turned a quarter by its orientation; dcraw is the reader.
    write_dng("dng-rgb-rotated", 192, 128, 6)
    dcraw_reference("dng-rgb-rotated", False)
    dcraw_reference("dng-rgb-rotated", True)

    # DICOM: 8-bit colour through img2dcm (JPEG data), 16-bit grey with and without a window.
    magick(path("base-rgb.png"), path("dicom-source.jpg"), "-quality", "95")
    run("img2dcm", path("dicom-source.jpg"), path("dcm-rgb8-jpeg.dcm"))
    run("dcmj2pnm", "+on", path("dcm-rgb8-jpeg.dcm"), path("dcm-rgb8-jpeg.ref.png"))
    write_dicom_16("dcm-grey16-window", True)
    write_dicom_16("dcm-grey16-range", False)
    # The windowed one in the other transfer syntaxes of uncompressed pictures: implicit VR with
    # its sequence and item of undefined length, and big-endian with explicit VR.
    for options, name in ((("+ti", "-e"), "dcm-grey16-implicit"), (("+tb",), "dcm-grey16-big-endian")):
        run("dcmconv", *options, path("dcm-grey16-window.dcm"), path(name + ".dcm"))
        run("dcm2pnm", "+Wi", "1", "+on", path(name + ".dcm"), path(name + ".ref.png"))

    # Metafiles: drawn at the size the loader gives them with no hint (96 dpi).
    write_wmf("wmf-shapes")
    write_emf("emf-shapes")
    svg_reference("emf-shapes", 378, 283)

    # ANI: the first frame of two.
    write_ani("ani-two-frames")


if __name__ == "__main__":
    if sys.argv[1] == "--dng-from-rgb":  # RGB-FILE WIDTH HEIGHT TARGET: for the benchmark
        dng_from_rgb(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    else:
        main()
