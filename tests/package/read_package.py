#!/usr/bin/env python3
"""Independent reader of unenciphered package files: prints the header and one line per entry.

Output: "header <type> <flags> <count> <total>" then "<type>|<path>|<content hex>" per entry
(folders have no content field)."""
import struct
import sys
import zlib


def main(path):
    data = open(path, "rb").read()
    header, body = data[:176], data[176:]
    assert header[:11] == b"ZELPACKAGE\0", "magic"
    version, release, build, ptype, flags, count = struct.unpack_from("<6I", header, 144)
    (total,) = struct.unpack_from("<d", header, 168)
    assert (version, release, build) == (4, 0, 10), "version"
    assert flags & 4 == 0, "enciphered packages are not read here"
    if flags & 2 and body:
        (size,) = struct.unpack_from("<I", body, 0)
        body = zlib.decompress(body[4:])
        assert len(body) == size, "inflated size"
    print("header %d %d %d %g" % (ptype, flags, count, total))
    if ptype == 0:
        print("1||" + body.hex())
        return
    tagged = flags & 8
    pos = 0

    def take(n):
        nonlocal pos
        assert pos + n <= len(body), "truncated body"
        chunk = body[pos:pos + n]
        pos += n
        return chunk

    while pos < len(body):
        if tagged:
            assert take(3) == b"//{", "open tag"
        (length,) = struct.unpack("<I", take(4))
        text = take(length).decode("latin-1")
        kind, rel = text[0], text[1:]
        if kind == "1":
            (n,) = struct.unpack("<I", take(4))
            if tagged:
                assert take(3) == b"//(", "content open tag"
            content = take(n)
            if tagged:
                assert take(3) == b")//", "content close tag"
            print("1|%s|%s" % (rel, content.hex()))
        else:
            print("0|%s" % rel)
        if tagged:
            assert take(3) == b"}//", "close tag"


if __name__ == "__main__":
    main(sys.argv[1])
