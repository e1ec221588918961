"""A small writer of PAR1 volumes for the test tables, written from the volume layout alone.

A volume is a 96-byte header, a list of file entries and, in recovery volumes, one recovery block
as long as the largest file. All integers are little-endian. The header hash is the MD5 of the
file from offset 32 to its end.

Recovery volume v holds, at every byte position p, the GF(2^8) sum over the protected files
i = 0, 1, ... (in list order) of base(i)^(v - 1) x byte p of file i, where base(i) is
(i + 1) mod 256, the field has the generator polynomial 285 and bytes past the end of a shorter
file count as 0.
"""

import hashlib
import struct

MAGIC = b"PAR\0\0\0\0\0"
FILE_VERSION = 0x00010000
SKIP16K_CREATOR = 0x03000101
HEADER_SIZE = 96
ENTRY_FIXED = 56

# GF(2^8) with generator 285: exponent and logarithm tables.
EXP = [0] * 255
LOG = [0] * 256
_b = 1
for _i in range(255):
    EXP[_i] = _b
    LOG[_b] = _i
    _b <<= 1
    if _b & 0x100:
        _b ^= 285


def gf_mul(a, b):
    if a == 0 or b == 0:
        return 0
    return EXP[(LOG[a] + LOG[b]) % 255]


def gf_pow(a, e):
    if e == 0:
        return 1
    if a == 0:
        return 0
    return EXP[(LOG[a] * e) % 255]


def _times(factor):
    """A bytes.translate table that multiplies every byte by factor."""
    return bytes(gf_mul(factor, x) for x in range(256))


def recovery_block(datas, volume):
    """The recovery data of volume number volume (1 and up) for the protected files' contents."""
    largest = max((len(d) for d in datas), default=0)
    total = 0
    for i, data in enumerate(datas):
        factor = gf_pow((i + 1) % 256, volume - 1)
        padded = data.ljust(largest, b"\0").translate(_times(factor))
        total ^= int.from_bytes(padded, "little")
    return total.to_bytes(largest, "little")


def utf16_name(name):
    """A name as UTF-16LE code units, one per character of a str; bytes are taken as they are."""
    if isinstance(name, bytes):
        return name
    return b"".join(struct.pack("<H", ord(c)) for c in name)


def entry(name, data=b"", size=None, protected=True, hashfull=None, hash16k=None,
          entrysize=None):
    """One file-list entry. size, the hashes and entrysize default to what data and name give."""
    raw = utf16_name(name)
    size = len(data) if size is None else size
    hashfull = hashlib.md5(data).digest() if hashfull is None else hashfull
    hash16k = hashlib.md5(data[:16384]).digest() if hash16k is None else hash16k
    entrysize = ENTRY_FIXED + len(raw) if entrysize is None else entrysize
    return struct.pack("<QQQ", entrysize, 1 if protected else 0, size) + hashfull + hash16k + raw


def volume(entries, number=0, data=b"", **override):
    """A whole volume: header, list right after it, then the recovery data.

    override may set any header field (magic, version, creator, sethash, number, count,
    listoffset, listsize, dataoffset, datasize) to a value other than the layout's own, and
    tail (bytes appended after the data). The hash is computed over the result unless
    override gives hash."""
    filelist = b"".join(entries)
    tail = override.pop("tail", b"")
    fields = {
        "magic": MAGIC,
        "version": FILE_VERSION,
        "creator": 0x00010000,
        "sethash": hashlib.md5(filelist).digest(),
        "number": number,
        "count": len(entries),
        "listoffset": HEADER_SIZE,
        "listsize": len(filelist),
        "dataoffset": HEADER_SIZE + len(filelist) if data else 0,
        "datasize": len(data),
    }
    hash_override = override.pop("hash", None)
    unknown = set(override) - set(fields)
    if unknown:
        raise KeyError("unknown header fields: %s" % sorted(unknown))
    fields.update(override)
    rest = (fields["sethash"] +
            struct.pack("<QQQQQQ", fields["number"], fields["count"], fields["listoffset"],
                        fields["listsize"], fields["dataoffset"], fields["datasize"]) +
            filelist + data + tail)
    control = hashlib.md5(rest).digest() if hash_override is None else hash_override
    head = fields["magic"] + struct.pack("<II", fields["version"], fields["creator"])
    return head + control + rest


def rehash(volume_bytes):
    """The volume with its header hash made right again after its bytes were changed."""
    return volume_bytes[:16] + hashlib.md5(volume_bytes[32:]).digest() + volume_bytes[32:]


def make_set(files, numbers, others=(), creator=0x00010000):
    """The volumes of a set, as {volume number: bytes}.

    files is a list of (name, content) of the protected files in list order; others a list of
    (name, content) of listed files that the recovery data does not cover, listed after them.
    Volume 0 is the index volume."""
    entries = [entry(n, d) for n, d in files] + [entry(n, d, protected=False) for n, d in others]
    datas = [d for _, d in files]
    largest = max([len(d) for _, d in files] + [len(d) for _, d in others] + [0])
    out = {}
    for number in numbers:
        data = b""
        if number:
            data = recovery_block(datas, number).ljust(largest, b"\0")
        out[number] = volume(entries, number, data, creator=creator)
    return out


def volume_name(base, number):
    return "%s.par" % base if number == 0 else "%s.p%02d" % (base, number)


def set_files(base, files, numbers, **options):
    """make_set as a dict of file names for a case's files: volumes and the protected files."""
    tree = {volume_name(base, n): v for n, v in make_set(files, numbers, **options).items()}
    tree.update({name: content for name, content in files})
    return tree
