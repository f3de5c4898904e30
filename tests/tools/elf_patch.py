#!/usr/bin/env python3
"""Copies a firmware image with one planted change, for the exit paths of
velkor-chip: the code made of WFI alone, an undefined instruction at the
reset handler, or no symbol table.
Usage: elf_patch.py IN OUT wfi|udf|nosyms"""
import struct
import sys

SHT_PROGBITS, SHT_SYMTAB = 1, 2
SHF_EXECINSTR = 0x4


def sections(data):
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum = struct.unpack_from("<HH", data, 46)
    out = []
    for i in range(shnum):
        name, kind, flags, addr, offset, size, link = struct.unpack_from(
            "<IIIIIII", data, shoff + i * shentsize)
        out.append({"at": shoff + i * shentsize, "type": kind, "flags": flags, "addr": addr,
                    "offset": offset, "size": size, "link": link})
    return out


def symbol(data, secs, wanted):
    for s in secs:
        if s["type"] != SHT_SYMTAB:
            continue
        strtab = secs[s["link"]]
        for k in range(s["size"] // 16):
            name, value = struct.unpack_from("<II", data, s["offset"] + 16 * k)
            start = strtab["offset"] + name
            end = data.index(b"\0", start)
            if data[start:end] == wanted:
                return value & ~1
    raise SystemExit(f"no symbol {wanted.decode()}")


def first_function(data, secs):
    lowest = None
    for s in secs:
        if s["type"] != SHT_SYMTAB:
            continue
        for k in range(s["size"] // 16):
            _, value, _, info = struct.unpack_from("<IIIB", data, s["offset"] + 16 * k)
            if info & 0xF == 2 and value != 0:
                lowest = value & ~1 if lowest is None else min(lowest, value & ~1)
    return lowest


def file_offset(secs, address):
    for s in secs:
        if s["type"] == SHT_PROGBITS and s["addr"] <= address < s["addr"] + s["size"]:
            return s["offset"] + address - s["addr"]
    raise SystemExit(f"0x{address:08x} is in no section")


def main():
    source, target, mode = sys.argv[1:4]
    data = bytearray(open(source, "rb").read())
    secs = sections(data)
    if mode == "wfi":
        # Every instruction of the code a WFI (Thumb 0xbf30), from the
        # first function on; the vector table before it stays.
        start = first_function(data, secs)
        for s in secs:
            if s["type"] == SHT_PROGBITS and s["flags"] & SHF_EXECINSTR:
                begin = max(start, s["addr"])
                end = s["addr"] + s["size"]
                if begin < end:
                    count = (end - begin) // 2
                    at = s["offset"] + begin - s["addr"]
                    data[at:at + 2 * count] = b"\x30\xbf" * count
    elif mode == "udf":
        at = file_offset(secs, symbol(data, secs, b"Reset_Handler"))
        data[at:at + 2] = b"\x00\xde"  # UDF #0
    elif mode == "nosyms":
        for s in secs:
            if s["type"] == SHT_SYMTAB:
                struct.pack_into("<I", data, s["at"] + 4, 0)  # SHT_NULL
    else:
        raise SystemExit(f"unknown change {mode}")
    open(target, "wb").write(bytes(data))


if __name__ == "__main__":
    main()
