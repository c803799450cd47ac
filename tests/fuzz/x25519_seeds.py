"""Writes seeds for the X25519 fuzz target: scalar || u-coordinate, 64 bytes each, from the
RFC 7748 vectors and u-coordinates at the edges (small-order points, values at and above p,
bit 255 set)."""
import os
import sys

P = 2**255 - 19


def le(v):
    return (v % 2**256).to_bytes(32, "little")


def main(folder):
    scalars = [
        bytes.fromhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
        bytes.fromhex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"),
        bytes(32),
        b"\xff" * 32,
    ]
    us = [
        bytes.fromhex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"),
        bytes.fromhex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"),
    ]
    for v in (0, 1, 9, P - 1, P, P + 1, P + 19, 2**255 - 1, 2**255 + 9, 2**256 - 1):
        us.append(le(v))
    n = 0
    for s in scalars:
        for u in us:
            with open(os.path.join(folder, "seed%03d" % n), "wb") as f:
                f.write(s + u)
            n += 1


if __name__ == "__main__":
    main(sys.argv[1])
