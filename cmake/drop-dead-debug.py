#!/usr/bin/env python3
"""Makes a linked image's DWARF describe only the code that is in it.

    drop-dead-debug.py IMAGE.elf

IMAGE.elf must be linked with --emit-relocs. When --gc-sections (or a
duplicate inline function) drops a code section, GNU ld resolves every debug
reference to it to address 0; flash starts at 0 here, so a debugger would
take the dropped functions for the vector table and the code after it. ld
leaves such a reference behind as an R_ARM_NONE relocation, which names the
exact place. Each one becomes the tombstone 0xffffffff, and what hangs off it
is emptied so that no consumer, whether it adds in 32 or 64 bits, sees a
range:
  .debug_info      the DIE's DW_AT_high_pc length becomes 0
  .debug_aranges   the tuple's length becomes 0
  .debug_frame     the FDE's address range becomes 0
  .debug_rnglists, .debug_loclists
                   the entry's length becomes 0, as do offset pairs based on
                   a dropped base address
  .debug_line      the sequence loses its rows: its opcodes up to the end of
                   the sequence become ones that emit none
Sizes and offsets stay as they are; the caller then removes the relocations.
"""
import struct
import sys

TOMBSTONE = 0xFFFFFFFF
SHT_REL = 9
R_ARM_NONE = 0


class Image:
    def __init__(self, path):
        self.data = bytearray(open(path, "rb").read())
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            sys.exit(f"{path}: not a 32-bit little-endian ELF file")
        shoff, = struct.unpack_from("<I", d, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x2E)
        headers = [struct.unpack_from("<IIIIIIIIII", d, shoff + i * shentsize) for i in range(shnum)]
        names = headers[shstrndx][4]

        def name(h):
            start = names + h[0]
            return d[start:d.index(0, start)].decode()

        self.sections = {name(h): (h[4], h[5]) for h in headers}  # name: (file offset, size)
        # Offsets, per debug section, of the fields that referred to dropped code.
        self.dead = {}
        self.relocated = {}  # every relocated field, dropped or not
        for h in headers:
            if h[1] != SHT_REL or not name(headers[h[7]]).startswith(".debug_"):
                continue
            target = name(headers[h[7]])
            for at in range(h[4], h[4] + h[5], 8):
                r_offset, r_info = struct.unpack_from("<II", d, at)
                self.relocated.setdefault(target, set()).add(r_offset)
                if r_info == R_ARM_NONE:
                    self.dead.setdefault(target, set()).add(r_offset)

    def section(self, name):
        """(file offset, size) of a section, or None."""
        return self.sections.get(name)

    def u8(self, at):
        return self.data[at]

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def put32(self, at, value):
        struct.pack_into("<I", self.data, at, value)

    def uleb(self, at):
        """(value, offset after it)."""
        value = shift = 0
        while True:
            byte = self.data[at]
            at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value, at

    def skip_leb(self, at):
        while self.data[at] >= 0x80:
            at += 1
        return at + 1

    def zero_uleb(self, at):
        """Writes 0 over the ULEB128 at `at`, padded to the same length."""
        end = self.skip_leb(at)
        self.data[at:end] = b"\x80" * (end - at - 1) + b"\x00"
        return end


def unit_bounds(img, base, size):
    """(start, end) of each 32-bit DWARF unit in a section."""
    at = base
    while at < base + size:
        length = img.u32(at)
        if length >= 0xFFFFFFF0:
            sys.exit("64-bit DWARF is not expected in a 32-bit image")
        yield at, at + 4 + length
        at += 4 + length


def fix_fixed_tuples(img, name):
    """.debug_aranges and .debug_frame: the length follows the address."""
    sec = img.section(name)
    for off in img.dead.get(name, ()):
        img.put32(sec[0] + off + 4, 0)


def fix_lists(img, name, has_expression):
    """.debug_rnglists (has_expression False) and .debug_loclists.

    Driven by the relocations rather than a walk from the section's start:
    GCC puts location view pairs between the location lists, which only the
    DIEs that refer to them can tell apart from entries."""
    sec = img.section(name)
    if sec is None:
        return
    base = sec[0]
    relocated = img.relocated.get(name, set())
    # Entry kinds: 0 end_of_list and 4 offset_pair in both; the rest differ.
    if has_expression:
        base_address, start_end, start_length = 6, 7, 8
    else:
        base_address, start_end, start_length = 5, 6, 7
    for off in sorted(img.dead.get(name, ())):
        at = base + off
        if off - 4 in relocated and img.u8(at - 5) == start_end:
            continue  # the end of a start_end pair: both ends are tombstones, so it is empty
        kind = img.u8(at - 1)
        if kind == start_end:
            img.put32(at + 4, TOMBSTONE)
        elif kind == start_length:
            img.zero_uleb(at + 4)
        elif kind == base_address:
            # The offset pairs that follow count from the dropped base.
            at += 4
            while img.u8(at) == 4:
                at = img.zero_uleb(img.zero_uleb(at + 1))
                if has_expression:
                    length, at = img.uleb(at)
                    at += length
        else:
            sys.exit(f"{name}: a dropped address at {off:#x} in an entry of kind {kind}")


def line_op(img, at, opcode_base, lengths):
    """(offset after the line-program opcode at `at`, its extended sub-opcode
    or None, offset of its operands)."""
    op = img.u8(at)
    if op == 0:  # extended: length, sub-opcode, operands
        length, body = img.uleb(at + 1)
        return body + length, img.u8(body), body + 1
    at += 1
    if op >= opcode_base:  # special opcodes take no operands
        return at, None, at
    if op == 9:  # DW_LNS_fixed_advance_pc: a uhalf, not a LEB
        return at + 2, None, at
    operands = at
    for _ in range(lengths[op - 1]):
        at = img.skip_leb(at)
    return at, None, operands


def fix_line(img):
    """Empties each line-table sequence whose start address was dropped."""
    sec = img.section(".debug_line")
    if sec is None:
        return
    dead = img.dead.get(".debug_line", set())
    base = sec[0]
    for start, end in unit_bounds(img, *sec):
        version = img.u16(start + 4)
        if not 2 <= version <= 5:
            sys.exit(f".debug_line: unknown line table version {version}")
        # Version 5 adds address and selector sizes before header_length,
        # version 4 maximum_operations_per_instruction after
        # minimum_instruction_length.
        fields = start + (12 if version == 5 else 10)
        opcode_base_at = fields + (5 if version >= 4 else 4)
        opcode_base = img.u8(opcode_base_at)
        lengths = [img.u8(opcode_base_at + 1 + i) for i in range(opcode_base - 1)]
        at = fields + img.u32(fields - 4)
        blank_from = None
        while at < end:
            after, sub, operands = line_op(img, at, opcode_base, lengths)
            if sub == 2 and (operands - base) in dead:  # DW_LNE_set_address
                blank_from = after
            elif sub == 1 and blank_from is not None:  # DW_LNE_end_sequence
                blank(img, blank_from, at)
                blank_from = None
            at = after


def blank(img, start, end):
    """Overwrites line-program opcodes with ones that emit no row."""
    fill = end - start
    if fill == 1:
        img.data[start] = 0x06  # DW_LNS_negate_stmt; the sequence's end resets it
    elif fill >= 2:  # DW_LNS_advance_pc by a zero padded to fit
        img.data[start:end] = b"\x02" + b"\x80" * (fill - 2) + b"\x00"


# Sizes of the forms of fixed size, for 32-bit DWARF: addr (4-byte addresses),
# data1/2/4/8/16, ref1/2/4/8, ref_addr, ref_sig8, ref_sup4, flag,
# flag_present, implicit_const, strp, line_strp, strp_sup, sec_offset,
# strx1-4, addrx1-4.
FORM_FIXED = {0x01: 4, 0x0B: 1, 0x05: 2, 0x06: 4, 0x07: 8, 0x1E: 16, 0x11: 1, 0x12: 2,
              0x13: 4, 0x14: 8, 0x10: 4, 0x20: 8, 0x1C: 4, 0x0C: 1, 0x19: 0, 0x21: 0,
              0x0E: 4, 0x1F: 4, 0x1D: 4, 0x17: 4, 0x25: 1, 0x26: 2, 0x27: 3, 0x28: 4,
              0x29: 1, 0x2A: 2, 0x2B: 3, 0x2C: 4}
FORM_LEB = {0x0D, 0x0F, 0x15, 0x1A, 0x1B, 0x22, 0x23}  # sdata udata ref_udata strx addrx loclistx rnglistx
FORM_BLOCK = {0x0A: 1, 0x03: 2, 0x04: 4}  # block1 block2 block4
DW_AT_low_pc, DW_AT_high_pc = 0x11, 0x12
CONSTANT_FORMS = {0x0B, 0x05, 0x06, 0x07, 0x0F}


def read_abbrevs(img, at):
    table = {}
    while True:
        code, at = img.uleb(at)
        if code == 0:
            return table
        _, at = img.uleb(at)  # tag
        at += 1  # children flag
        attrs = []
        while True:
            attr, at = img.uleb(at)
            form, at = img.uleb(at)
            if attr == 0 and form == 0:
                break
            if form == 0x21:  # implicit_const keeps its value in the abbreviation
                at = img.skip_leb(at)
            attrs.append((attr, form))
        table[code] = attrs


def fix_info(img):
    """Gives each DIE whose low_pc was dropped an empty pc range."""
    sec = img.section(".debug_info")
    abbrev_sec = img.section(".debug_abbrev")
    if sec is None or abbrev_sec is None:
        return
    dead = img.dead.get(".debug_info", set())
    base = sec[0]
    for start, end in unit_bounds(img, *sec):
        if img.u16(start + 4) != 5:
            sys.exit(".debug_info: only DWARF 5 units are handled")
        unit_type = img.u8(start + 6)
        abbrevs = read_abbrevs(img, abbrev_sec[0] + img.u32(start + 8))
        at = start + 12 + (8 if unit_type in (2, 6) else 4 if unit_type in (4, 5) else 0)
        while at < end:
            code, at = img.uleb(at)
            if code == 0:
                continue
            low_dead = False
            for attr, form in abbrevs[code]:
                while form == 0x16:  # indirect
                    form, at = img.uleb(at)
                if attr == DW_AT_low_pc and form == 0x01:
                    low_dead = (at - base) in dead
                if attr == DW_AT_high_pc and low_dead and form in CONSTANT_FORMS:
                    if form == 0x0F:
                        img.zero_uleb(at)
                    else:
                        img.data[at:at + FORM_FIXED[form]] = bytes(FORM_FIXED[form])
                if form in FORM_FIXED:
                    at += FORM_FIXED[form]
                elif form in FORM_LEB:
                    at = img.skip_leb(at)
                elif form in FORM_BLOCK:
                    size = FORM_BLOCK[form]
                    length = img.u8(at) if size == 1 else img.u16(at) if size == 2 else img.u32(at)
                    at += size + length
                elif form in (0x09, 0x18):  # block, exprloc
                    length, at = img.uleb(at)
                    at += length
                elif form == 0x08:  # string
                    at = img.data.index(0, at) + 1
                else:
                    sys.exit(f".debug_info: unknown form {form:#x}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    img = Image(path)
    for name, offsets in img.dead.items():
        sec = img.section(name)
        for off in offsets:
            img.put32(sec[0] + off, TOMBSTONE)
    fix_fixed_tuples(img, ".debug_aranges")
    fix_fixed_tuples(img, ".debug_frame")
    fix_lists(img, ".debug_rnglists", has_expression=False)
    fix_lists(img, ".debug_loclists", has_expression=True)
    fix_line(img)
    fix_info(img)
    open(path, "wb").write(img.data)


if __name__ == "__main__":
    main()
