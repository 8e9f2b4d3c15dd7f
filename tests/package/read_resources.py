#!/usr/bin/env python3
"""Independent reader of the resource table appended to an executable: prints the footer, one line
per entry, the header of the signature block, and a package carried as an unenciphered payload (through
read_package.py).

Output: "footer <version> <table offset> <table length>", then "entry <type> <name> <language> <size>"
per entry (numbers as #n), then "signature <type> <payload length> <subtype> <flags>" and the package."""
import os
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import read_package  # noqa: E402

BLOCK = 16552
GAP = 65537


def read_id(table, pos):
    kind = table[pos]
    if kind == 0:
        (number,) = struct.unpack_from("<H", table, pos + 1)
        return "#%d" % number, pos + 3
    assert kind == 1, "id kind"
    (n,) = struct.unpack_from("<H", table, pos + 1)
    return table[pos + 3:pos + 3 + n].decode("latin-1"), pos + 3 + n


def main(path):
    data = open(path, "rb").read()
    assert data[:4] == b"\x7fELF", "an ELF file"
    footer = data[-32:]
    assert footer[:8] == b"ZELCCRSC", "footer magic"
    version, crc, offset, length = struct.unpack_from("<IIQQ", footer, 8)
    assert offset + length + 32 == len(data), "table place"
    table = data[offset:offset + length]
    assert zlib.crc32(table) == crc, "table checksum"
    print("footer %d %d %d" % (version, offset, length))
    (count,) = struct.unpack_from("<I", table, 0)
    pos = 4
    signature = None
    for _ in range(count):
        kind, pos = read_id(table, pos)
        name, pos = read_id(table, pos)
        language, size = struct.unpack_from("<HI", table, pos)
        pos += 6
        content = table[pos:pos + size]
        pos += size
        print("entry %s %s %d %d" % (kind, name, language, size))
        if kind == "ZELSIGNATURE" and name == "IDR_ZELCCBASE":
            signature = content
    assert pos == len(table), "table length"
    if signature is None or len(signature) < BLOCK:
        return
    block = signature[-BLOCK:]
    assert block[:6] == b"ZELCC.", "signature tag"
    stype, payload, subtype, flags = struct.unpack_from("<4I", block, 48)
    print("signature %d %d %d %d" % (stype, payload, subtype, flags))
    if stype != 1 or subtype != 1 or flags & 2:
        return
    end = len(signature) - BLOCK - (GAP if flags & 1 else 0)
    image = signature[end - payload:end]
    image = image[:len(image) - image[-1]]
    with tempfile.NamedTemporaryFile(suffix=".pkg", delete=False) as f:
        f.write(image)
    try:
        read_package.main(f.name)
    finally:
        os.unlink(f.name)


if __name__ == "__main__":
    main(sys.argv[1])
