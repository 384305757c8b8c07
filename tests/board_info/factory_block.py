"""Factory blocks as RouterBoot's "hard_config" partition holds them (/dev/mtd2).

The board information program reads the base MAC address at offset 16, the
serial number at 92 and the board version at 148; text fields end at their
first NUL. Bytes nobody wrote stay 0xFF, as on erased flash.

As a command, writes the block of a fixture layer:
    python3 factory_block.py OUT MAC SERIAL VERSION
with MAC as 12 hex digits and SERIAL/VERSION taken as UTF-8, each followed by
a NUL (none with --no-nul).
"""
import argparse
import struct

BLOCK_SIZE = 4096
MAC_OFFSET = 16
SERIAL_OFFSET = 92
VERSION_OFFSET = 148


def factory_block(mac, serial=b"", version=b"", nul=True, fill=b"\xff"):
    """The 4096 bytes of a block. mac: 12 hex digits or 6 bytes; serial and
    version: bytes (or str, taken as UTF-8), each followed by a NUL unless
    nul is False."""
    if isinstance(mac, str):
        mac = bytes.fromhex(mac)
    if isinstance(serial, str):
        serial = serial.encode()
    if isinstance(version, str):
        version = version.encode()
    assert len(mac) == 6
    block = bytearray(fill * BLOCK_SIZE)
    # RouterBoot's magic word ("Hard") heads the partition.
    block[0:4] = struct.pack("<I", 0x64726148)
    block[MAC_OFFSET:MAC_OFFSET + 6] = mac
    for offset, text in ((SERIAL_OFFSET, serial), (VERSION_OFFSET, version)):
        data = text + (b"\0" if nul else b"")
        block[offset:offset + len(data)] = data
    assert len(block) == BLOCK_SIZE
    return bytes(block)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("mac")
    ap.add_argument("serial")
    ap.add_argument("version")
    ap.add_argument("--no-nul", action="store_true", help="write the texts without a terminating NUL")
    a = ap.parse_args()
    with open(a.out, "wb") as f:
        f.write(factory_block(a.mac, a.serial, a.version, nul=not a.no_nul))


if __name__ == "__main__":
    main()
