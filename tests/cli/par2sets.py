"""Recovery sets for the verify and repair cases: source files made from a seed, sets made by
korvane itself, the damage done to them, and a small packet writer for sets that korvane would
never create (hostile names, impossible sizes, corrupted recovery data)."""

import hashlib
import os
import random
import re
import struct

MAGIC = b"PAR2\0PKT"
TYPE_MAIN = b"PAR 2.0\0Main\0\0\0\0"
TYPE_DESC = b"PAR 2.0\0FileDesc"
TYPE_IFSC = b"PAR 2.0\0IFSC\0\0\0\0"
TYPE_RECV = b"PAR 2.0\0RecvSlic"


def data(seed, size):
    return random.Random(seed).randbytes(size)


# The usual set: a file of ten blocks whose last block is short, one of five and one of a single
# byte, with block size 1024 and eight recovery blocks in one volume.
SOURCES = {"a.bin": data(1, 10000), "b.bin": data(2, 5000), "c.bin": b"x"}
CREATE = ["-s1024", "-c8", "-n1"]


def write(root, name, content):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def read(root, name):
    with open(os.path.join(root, name), "rb") as f:
        return f.read()


def make_set(root, run, sources=None, options=None, par="set.par2"):
    sources = SOURCES if sources is None else sources
    for name, content in sources.items():
        write(root, name, content)
    code, out, err = run(["c", "-q", "-q"] + (CREATE if options is None else options) + [par] +
                         sorted(sources))
    assert code == 0, "creating the set failed: %r" % err


def with_set(*damage, sources=None, options=None, par="set.par2"):
    """A setup function: the set made, then each damage applied in order."""
    def setup(root, run):
        make_set(root, run, sources, options, par)
        for step in damage:
            step(root)
    return setup


# Damage, each a function of the directory.

def flip(name, offset):
    def step(root):
        content = bytearray(read(root, name))
        content[offset] ^= 0xFF
        write(root, name, bytes(content))
    return step


def cut(name, size):
    return lambda root: write(root, name, read(root, name)[:size])


def append(name, extra):
    return lambda root: write(root, name, read(root, name) + extra)


def delete(name):
    return lambda root: os.remove(os.path.join(root, name))


def rename(old, new):
    return lambda root: os.rename(os.path.join(root, old), os.path.join(root, new))


def swap(a, b):
    def step(root):
        first, second = read(root, a), read(root, b)
        write(root, a, second)
        write(root, b, first)
    return step


def put(name, content):
    return lambda root: write(root, name, content)


def scatter(target, pieces, blocksize=1024, seed=99):
    """Writes target: garbage, then each (file, block number) of pieces with garbage after it."""
    def step(root):
        rng = random.Random(seed)
        out = rng.randbytes(100)
        for name, block in pieces:
            out += SOURCES[name][block * blocksize:(block + 1) * blocksize] + rng.randbytes(37)
        write(root, target, out)
    return step


# Output.

PROGRESS = r"(?:[^\r\n]*\r)*"


def lines_re(lines):
    """A pattern for these lines, each possibly preceded by progress lines ended by a carriage
    return; "{dir}" stays for the runner."""
    return "".join(PROGRESS + re.escape(line).replace(r"\{dir\}", "{dir}") + "\n"
                   for line in lines) + PROGRESS


# Packets.

def md5(data):
    return hashlib.md5(data).digest()


def packet(setid, ptype, body):
    hashed = setid + ptype + body
    return MAGIC + struct.pack("<Q", 64 + len(body)) + md5(hashed) + hashed


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


class Forged:
    """A set written packet by packet: files (name bytes, content), block size, and whether
    verification packets are written; recovery blocks of exponent 0 only (the XOR of every
    block), which is all that a set with at most one missing block needs."""

    def __init__(self, files, blocksize, verification=True, mainblocksize=None, recovery=True,
                 recoverable=None, unknown_ids=()):
        self.files = files
        self.blocksize = blocksize
        ids = []
        self.critical = []
        for entry in files:
            name, content = entry[:2]
            # A third element claims another file length than the content has.
            length = entry[2] if len(entry) > 2 else len(content)
            first = md5(content[:16384])
            fileid = md5(first + struct.pack("<Q", length) + name)
            ids.append(fileid)
            self.critical.append((TYPE_DESC, fileid + md5(content) + first +
                                  struct.pack("<Q", length) + pad4(name)))
            blocks = self.blocks(content)
            if verification and blocks:
                entries = b"".join(md5(b) + struct.pack("<I", zlib_crc(b)) for b in blocks)
                self.critical.append((TYPE_IFSC, fileid + entries))
        # Files beyond the recoverable count are listed but not covered; unknown ids are listed
        # without any description, each at the position given.
        for position, fileid in unknown_ids:
            ids.insert(position, fileid)
        size = blocksize if mainblocksize is None else mainblocksize
        count = len(ids) if recoverable is None else recoverable
        body = struct.pack("<QI", size, count) + b"".join(ids)
        self.setid = md5(body)
        self.critical.append((TYPE_MAIN, body))
        self.recovery = recovery
        self.recoverable = len(files) if recoverable is None else recoverable

    def blocks(self, content):
        bs = self.blocksize
        return [content[i:i + bs].ljust(bs, b"\0") for i in range(0, len(content), bs)]

    def xor_block(self):
        out = bytearray(self.blocksize)
        for entry in self.files[:self.recoverable]:
            for block in self.blocks(entry[1]):
                for i, byte in enumerate(block):
                    out[i] ^= byte
        return bytes(out)

    def bytes(self):
        out = b"".join(packet(self.setid, t, body) for t, body in self.critical)
        if self.recovery:
            out += packet(self.setid, TYPE_RECV, struct.pack("<I", 0) + self.xor_block())
        return out


def zlib_crc(b):
    import zlib
    return zlib.crc32(b) & 0xFFFFFFFF


def corrupt_recovery_data(root, name):
    """Changes a byte of the first recovery block's data and gives the packet a valid hash
    again, so that the set holds a wrong recovery block that passes every test."""
    content = bytearray(read(root, name))
    start = content.find(MAGIC + b"")
    while start >= 0:
        length = struct.unpack_from("<Q", content, start + 8)[0]
        if content[start + 48:start + 64] == TYPE_RECV:
            content[start + 68] ^= 0x5A
            content[start + 16:start + 32] = md5(bytes(content[start + 32:start + length]))
            write(root, name, bytes(content))
            return
        start = content.find(MAGIC, start + length)
    raise AssertionError("no recovery packet in " + name)
