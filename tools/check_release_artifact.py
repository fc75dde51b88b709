#!/usr/bin/env python3
"""Checks that a built libvelmora_http_plugin.so is fit to ship to old servers.

The file is read as the dynamic loader reads it (ELF headers, the dynamic
segment, the version needs), not through readelf's text, so a change in a
tool's output format cannot make a bad artifact look good.

The exports must be exactly the names that the linker's export map,
source/main/exports.map, lists: the four entry points and the nine script
functions. Anything else exported could clash with the server's symbols.

With --symbols it checks nothing and prints what it read, one fact a line
("elf-type N", "elf-machine N", "needed LIB", "exports NAME", "imports NAME"),
for the tests of other builds to read the library the same way.

With --debug-file, the library is the shipped one: it must carry no debug
sections and a .gnu_debuglink naming that file with its CRC, and the debug
file must hold the debug information of the same build (same build ID).

Exit status: 0 all checks passed, 1 a check failed, 2 the file is not a
readable ELF file or the arguments are wrong.
"""

import argparse
import os
import re
import struct
import sys
import zlib

EXPORT_MAP = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "source", "main", "exports.map")

# The C libraries every i386 glibc system has. The C++ runtime and libgcc are
# linked in statically because a server may carry another version of them.
ALLOWED_NEEDED = frozenset({
    "libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "ld-linux.so.2",
})

# 2.18 is what thread_local objects with destructors need
# (__cxa_thread_atexit_impl); everything else the plugin uses is older.
DEFAULT_MAX_GLIBC = "2.18"

ET_DYN = 3
EM_386 = 3
PT_LOAD = 1
PT_DYNAMIC = 2
SHT_NOBITS = 8
SHT_DYNSYM = 11
DT_NULL, DT_NEEDED, DT_STRTAB, DT_STRSZ, DT_SONAME = 0, 1, 5, 10, 14
DT_VERNEED, DT_VERNEEDNUM = 0x6FFFFFFE, 0x6FFFFFFF
STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 1, 2, 10
STV_DEFAULT, STV_PROTECTED = 0, 3
VER_FLG_WEAK = 0x2

GLIBC_VERSION = re.compile(r"^GLIBC_(\d+(?:\.\d+)+)$")


class BadFile(Exception):
    pass


def exports_in_map(path):
    """The names a linker version script (one without comments) makes global."""
    with open(path) as f:
        text = f.read()
    names, scope = set(), None
    for token in re.findall(r"[^\s{};:]+:?", text):
        if token in ("global:", "local:"):
            scope = token
        elif scope == "global:" and not token.endswith(":"):
            names.add(token)
    return names


def version_tuple(text):
    return tuple(int(part) for part in text.split("."))


class Elf32:
    def __init__(self, data):
        self.data = data
        if len(data) < 52 or data[:4] != b"\x7fELF":
            raise BadFile("not an ELF file")
        self.elf_class = data[4]
        self.encoding = data[5]
        if self.elf_class != 1:
            raise BadFile("ELF class %d, not ELF32 (a 64-bit build?)" % self.elf_class)
        if self.encoding != 1:
            raise BadFile("not little-endian")
        (self.type, self.machine, _version, _entry, self.phoff, self.shoff, _flags, _ehsize,
         self.phentsize, self.phnum, self.shentsize, self.shnum, self.shstrndx) = self.unpack("<HHIIIIIHHHHHH", 16)

    def unpack(self, fmt, offset):
        size = struct.calcsize(fmt)
        if offset < 0 or offset + size > len(self.data):
            raise BadFile("truncated: %d bytes wanted at offset %d" % (size, offset))
        return struct.unpack_from(fmt, self.data, offset)

    def cstring(self, offset):
        if offset < 0 or offset >= len(self.data):
            raise BadFile("string offset %d outside the file" % offset)
        end = self.data.find(b"\0", offset)
        if end < 0:
            raise BadFile("unterminated string at offset %d" % offset)
        return self.data[offset:end].decode("utf-8", "replace")

    def program_headers(self):
        for i in range(self.phnum):
            # p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_flags, p_align
            yield self.unpack("<IIIIIIII", self.phoff + i * self.phentsize)

    def section_headers(self):
        if self.shoff == 0:
            return
        for i in range(self.shnum):
            # sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info, sh_addralign, sh_entsize
            yield self.unpack("<IIIIIIIIII", self.shoff + i * self.shentsize)

    def sections(self):
        """{name: (type, file bytes)}; a NOBITS section has no bytes in the file."""
        headers = list(self.section_headers())
        if not headers:
            return {}
        if self.shstrndx >= len(headers):
            raise BadFile("section name table index %d beyond %d sections" % (self.shstrndx, len(headers)))
        names_offset = headers[self.shstrndx][4]
        found = {}
        for sh_name, sh_type, _flags, _addr, sh_offset, sh_size, _link, _info, _align, _entsize in headers:
            if sh_type == SHT_NOBITS:
                data = b""
            elif sh_offset + sh_size > len(self.data):
                raise BadFile("section at offset %d with %d bytes runs past the file" % (sh_offset, sh_size))
            else:
                data = self.data[sh_offset:sh_offset + sh_size]
            found[self.cstring(names_offset + sh_name)] = (sh_type, data)
        return found

    def vaddr_to_offset(self, vaddr):
        for p_type, p_offset, p_vaddr, _paddr, p_filesz, _memsz, _flags, _align in self.program_headers():
            if p_type == PT_LOAD and p_vaddr <= vaddr < p_vaddr + p_filesz:
                return p_offset + (vaddr - p_vaddr)
        raise BadFile("address 0x%x is in no loaded segment" % vaddr)

    def dynamic(self):
        """The dynamic segment's entries as (tag, value), in file order."""
        for p_type, p_offset, _vaddr, _paddr, p_filesz, _memsz, _flags, _align in self.program_headers():
            if p_type != PT_DYNAMIC:
                continue
            entries = []
            for pos in range(p_offset, p_offset + p_filesz, 8):
                tag, value = self.unpack("<iI", pos)
                if tag == DT_NULL:
                    break
                entries.append((tag, value))
            return entries
        raise BadFile("no dynamic segment: not a shared library")

    def dynamic_info(self):
        entries = self.dynamic()
        tags = {}
        for tag, value in entries:
            tags.setdefault(tag, value)
        if DT_STRTAB not in tags:
            raise BadFile("dynamic segment has no string table")
        strtab = self.vaddr_to_offset(tags[DT_STRTAB])
        strsz = tags.get(DT_STRSZ, len(self.data) - strtab)

        def dynstr(offset):
            if offset >= strsz:
                raise BadFile("dynamic string offset %d beyond DT_STRSZ" % offset)
            return self.cstring(strtab + offset)

        needed = [dynstr(value) for tag, value in entries if tag == DT_NEEDED]
        soname = dynstr(tags[DT_SONAME]) if DT_SONAME in tags else None

        # Each Verneed names a library; its Vernaux chain names the versions
        # wanted from it. This is what the loader matches against the system.
        verneed = []
        if DT_VERNEED in tags:
            count = tags.get(DT_VERNEEDNUM)
            if count is None:
                raise BadFile("DT_VERNEED without DT_VERNEEDNUM")
            pos = self.vaddr_to_offset(tags[DT_VERNEED])
            for _ in range(count):
                _vn_version, vn_cnt, vn_file, vn_aux, vn_next = self.unpack("<HHIII", pos)
                versions = []
                aux = pos + vn_aux
                for _ in range(vn_cnt):
                    _hash, vna_flags, _other, vna_name, vna_next = self.unpack("<IHHII", aux)
                    versions.append((dynstr(vna_name), bool(vna_flags & VER_FLG_WEAK)))
                    if vna_next == 0:
                        break
                    aux += vna_next
                verneed.append((dynstr(vn_file), versions))
                if vn_next == 0:
                    break
                pos += vn_next
        return needed, soname, verneed

    def dynamic_symbols(self):
        """(exports, imports): the names the library defines for others (defined,
        global or weak, visible) and the names it wants from them (undefined)."""
        sections = list(self.section_headers())
        names, imports = set(), set()
        found = False
        for _name, sh_type, _flags, _addr, sh_offset, sh_size, sh_link, _info, _align, sh_entsize in sections:
            if sh_type != SHT_DYNSYM:
                continue
            found = True
            if sh_link >= len(sections):
                raise BadFile("dynamic symbol table links to a missing string table")
            str_offset = sections[sh_link][4]
            entsize = sh_entsize or 16
            for pos in range(sh_offset, sh_offset + sh_size, entsize):
                st_name, _value, _size, st_info, st_other, st_shndx = self.unpack("<IIIBBH", pos)
                bind = st_info >> 4
                visibility = st_other & 0x3
                if st_shndx == 0:
                    if st_name != 0:
                        imports.add(self.cstring(str_offset + st_name))
                    continue
                if bind not in (STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE):
                    continue
                if visibility not in (STV_DEFAULT, STV_PROTECTED):
                    continue
                names.add(self.cstring(str_offset + st_name))
        if not found:
            raise BadFile("no dynamic symbol table section")
        return names, imports


def debuglink(data):
    """(file name, CRC) of a .gnu_debuglink section: the name, NUL, padding to 4, a CRC32."""
    end = data.find(b"\0")
    if end <= 0:
        raise BadFile(".gnu_debuglink holds no file name")
    crc_at = (end + 4) & ~3
    if crc_at + 4 > len(data):
        raise BadFile(".gnu_debuglink has no CRC")
    return data[:end].decode("utf-8", "replace"), struct.unpack_from("<I", data, crc_at)[0]


def check_split_debug(elf, debug_path):
    """The shipped file is stripped and linked to debug_path; returns the failed checks."""
    failures = []
    sections = elf.sections()
    left = sorted(name for name in sections if name.startswith(".debug_") or name == ".symtab")
    if left:
        failures.append("not stripped: it still has %s" % " ".join(left))
    if ".gnu_debuglink" not in sections:
        failures.append("no .gnu_debuglink section naming the debug file")
        return failures
    name, crc = debuglink(sections[".gnu_debuglink"][1])
    print("debug link: %s (CRC 0x%08x)" % (name, crc))
    if name != os.path.basename(debug_path):
        failures.append(".gnu_debuglink names %s, not %s" % (name, os.path.basename(debug_path)))
    with open(debug_path, "rb") as f:
        debug_data = f.read()
    if zlib.crc32(debug_data) & 0xFFFFFFFF != crc:
        failures.append("the CRC in .gnu_debuglink does not match %s" % debug_path)
    debug_sections = Elf32(debug_data).sections()
    info = debug_sections.get(".debug_info")
    if info is None or not info[1]:
        failures.append("%s holds no debug information (.debug_info)" % debug_path)
    shipped_id = sections.get(".note.gnu.build-id", (0, b""))[1]
    debug_id = debug_sections.get(".note.gnu.build-id", (0, b""))[1]
    if shipped_id != debug_id:
        failures.append("%s is from another build: its build ID differs" % debug_path)
    return failures


def version_text(data):
    """The version string the plugin carries for `strings`, or None."""
    match = re.search(rb"velmora-http-plugin [\x20-\x7e]+", data)
    return match.group(0).decode("ascii") if match else None


def read_elf(path):
    with open(path, "rb") as f:
        return Elf32(f.read())


def print_symbols(path):
    elf = read_elf(path)
    needed, _soname, _verneed = elf.dynamic_info()
    exports, imports = elf.dynamic_symbols()
    print("elf-type %d" % elf.type)
    print("elf-machine %d" % elf.machine)
    for lib in needed:
        print("needed %s" % lib)
    for name in sorted(exports):
        print("exports %s" % name)
    for name in sorted(imports):
        print("imports %s" % name)


def check(path, max_glibc, expected_exports, debug_path=None):
    """Prints a report; returns the list of failed checks."""
    elf = read_elf(path)
    failures = []

    if elf.machine != EM_386 or elf.type != ET_DYN:
        failures.append("not an i386 shared object (e_type %d, e_machine %d)" % (elf.type, elf.machine))
    print("file: ELF 32-bit LSB, e_type %d, e_machine %d%s" %
          (elf.type, elf.machine, " (i386 shared object)" if not failures else ""))

    needed, soname, verneed = elf.dynamic_info()
    print("soname: %s" % (soname or "(none)"))
    print("NEEDED: %s" % (" ".join(needed) or "(none)"))
    for lib in needed:
        if lib not in ALLOWED_NEEDED:
            failures.append("needs %s, which is not a C library every glibc system has" % lib)

    exports, _imports = elf.dynamic_symbols()
    print("exports: %d" % len(exports))
    missing = sorted(expected_exports - exports)
    extra = sorted(exports - expected_exports)
    if missing:
        failures.append("missing exports: %s" % " ".join(missing))
    if extra:
        failures.append("unexpected exports: %s" % " ".join(extra))

    limit = version_tuple(max_glibc)
    highest = None
    for lib, versions in verneed:
        print("version needs from %s: %s" % (lib, " ".join(v + (" (weak)" if weak else "") for v, weak in versions)))
        if lib not in needed:
            failures.append("version needs name %s, which is not NEEDED" % lib)
        for version, _weak in versions:
            match = GLIBC_VERSION.match(version)
            if not match:
                failures.append("needs version %s from %s: only numbered GLIBC versions are allowed" % (version, lib))
                continue
            number = version_tuple(match.group(1))
            if highest is None or number > highest[0]:
                highest = (number, version)
            if number > limit:
                failures.append("needs %s from %s, newer than GLIBC_%s" % (version, lib, max_glibc))
    print("highest GLIBC version needed: %s (limit GLIBC_%s)" % (highest[1] if highest else "none", max_glibc))
    if debug_path is not None:
        text = version_text(elf.data)
        print("version string: %s" % (text or "(none)"))
        if text is None:
            failures.append("no version string (velmora-http-plugin ...) in the file")
        failures += check_split_debug(elf, debug_path)
    return failures


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library", help="the built libvelmora_http_plugin.so")
    parser.add_argument("--max-glibc", default=DEFAULT_MAX_GLIBC, metavar="X.Y",
                        help="newest GLIBC symbol version allowed (default %(default)s)")
    parser.add_argument("--exports-map", default=EXPORT_MAP, metavar="PATH",
                        help="the linker version script listing the exports (default: the source tree's)")
    parser.add_argument("--symbols", action="store_true",
                        help="check nothing: print the ELF type and machine, NEEDED, exports and imports")
    parser.add_argument("--debug-file", metavar="FILE",
                        help="the shipped library's separate debug file: check that the library is stripped, "
                             "linked to FILE, and carries its version string")
    args = parser.parse_args(argv)
    if not re.match(r"^\d+(\.\d+)+$", args.max_glibc):
        parser.error("--max-glibc wants a version like 2.18")
    try:
        if args.symbols:
            print_symbols(args.library)
            return 0
        expected_exports = exports_in_map(args.exports_map)
        if not expected_exports:
            print("FAIL: %s lists no exports" % args.exports_map)
            return 2
        print("checking %s" % args.library)
        failures = check(args.library, args.max_glibc, expected_exports, args.debug_file)
    except (BadFile, OSError) as error:
        print("FAIL: %s: %s" % (args.library, error))
        return 2
    for failure in failures:
        print("FAIL: %s" % failure)
    if failures:
        return 1
    print("OK: all artifact checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
