"""An independent reader of PAR2 recovery sets, written from the byte layout alone.

check_set(index_path) reads every file of the set whose index file is index_path (the volumes
are the files named like it with .volE+N.par2 in the same directory) and raises CheckError at the
first thing that is wrong:

- every file is a gap-free run of packets with a valid magic, length, packet hash and set id,
  and ends with the creator packet;
- the set id is the MD5 of the main packet's body; the main packet lists the file ids in
  ascending order, every file recoverable;
- every file carries byte-identical copies of the critical packets; the index file holds each
  once (descriptions and verifications, then the main packet); a volume of m recovery blocks holds
  each bit_length(m) times, spread evenly between its recovery packets in cyclic order;
- every description matches its source file (length, whole and first-16 KiB MD5, file id), and
  every verification entry the MD5 and CRC-32 of its zero-padded block;
- the names carry the first exponent and the count of their recovery blocks with consistent
  zero-padded widths, and the exponents of all volumes form one consecutive run;
- every recovery block equals the sum over the source blocks of base^exponent x data in
  GF(2^16), the blocks taken in file-id order, the bases 2^K for the K coprime to 65535.
"""

import array
import hashlib
import os
import re
import struct
import sys
import zlib

MAGIC = b"PAR2\0PKT"
TYPE_MAIN = b"PAR 2.0\0Main\0\0\0\0"
TYPE_CREATOR = b"PAR 2.0\0Creator\0"
TYPE_DESC = b"PAR 2.0\0FileDesc"
TYPE_IFSC = b"PAR 2.0\0IFSC\0\0\0\0"
TYPE_RECV = b"PAR 2.0\0RecvSlic"
CREATOR_TEXT = b"Created by korvane version 0.7.2."

# GF(2^16), generator polynomial x^16 + x^12 + x^3 + x + 1.
FIELD_LIMIT = 65535
EXP = [0] * (3 * FIELD_LIMIT + 1)
LOG = [0] * 65536
_value = 1
for _i in range(FIELD_LIMIT):
    EXP[_i] = EXP[_i + FIELD_LIMIT] = _value
    LOG[_value] = _i
    _value <<= 1
    if _value & 0x10000:
        _value ^= 0x1100B
# log(0) points past every sum of two real logarithms, where EXP holds zeros.
LOG[0] = 2 * FIELD_LIMIT


class CheckError(Exception):
    pass


def fail(message):
    raise CheckError(message)


def md5(data):
    return hashlib.md5(data).digest()


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def hash_key(digest):
    """The order of MD5 values: the 16 bytes read as a little-endian number."""
    return int.from_bytes(digest, "little")


def read_packets(path):
    """Every packet of one file, as (offset, type, body bytes, whole packet bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    packets = []
    offset = 0
    while offset < len(data):
        if data[offset:offset + 8] != MAGIC:
            fail("%s: no packet at offset %d" % (path, offset))
        length, = struct.unpack_from("<Q", data, offset + 8)
        if length < 64 or length % 4 or offset + length > len(data):
            fail("%s: bad packet length %d at offset %d" % (path, length, offset))
        packet = data[offset:offset + length]
        if md5(packet[32:]) != packet[16:32]:
            fail("%s: bad packet hash at offset %d" % (path, offset))
        packets.append((offset, packet[48:64], packet[64:], packet))
        offset += length
    return packets


def expected_volume_order(critical, count):
    """The packet order of a volume of count recovery blocks: 'R' for a recovery packet, an index
    into critical for a critical packet, 'C' for the creator packet."""
    order = []
    if count == 0:
        order.extend(range(len(critical)))
    else:
        copies = count.bit_length()
        acc = 0
        nextpacket = 0
        for _ in range(count):
            order.append("R")
            acc += len(critical) * copies
            while acc >= count:
                order.append(nextpacket)
                nextpacket = (nextpacket + 1) % len(critical)
                acc -= count
    order.append("C")
    return order


def input_exponents(count):
    """The logarithms of the first count input bases: the K >= 1 coprime to 65535."""
    result = []
    k = 1
    while len(result) < count:
        if k >= FIELD_LIMIT:
            fail("more than 32768 source blocks")
        if k % 3 and k % 5 and k % 17 and k % 257:
            result.append(k)
        k += 1
    return result


def symbol_logs(block):
    symbols = array.array("H", block)
    if sys.byteorder == "big":
        symbols.byteswap()
    return [LOG[s] for s in symbols]


def multiply_block(logcoefficient, logs):
    """coefficient x block as a little-endian integer of 16-bit symbols."""
    products = array.array("H", map(EXP.__getitem__, map(logcoefficient.__add__, logs)))
    if sys.byteorder == "big":
        products.byteswap()
    return int.from_bytes(products.tobytes(), "little")


class RecoverySet:
    def __init__(self, index_path, basepath):
        self.index_path = index_path
        self.basepath = basepath
        directory, name = os.path.split(index_path)
        if not name.endswith(".par2"):
            fail("index file name does not end in .par2: %s" % name)
        self.directory = directory or "."
        self.basename = name[:-5]
        self.volume_names = []
        self.recovery = {}

    def volumes(self):
        pattern = re.compile(re.escape(self.basename) + r"\.vol(\d+)\+(\d+)\.par2$")
        found = []
        for name in sorted(os.listdir(self.directory)):
            match = pattern.match(name)
            if match:
                found.append((name, match.group(1), match.group(2)))
        return found

    def check(self):
        index = read_packets(self.index_path)
        if not index or index[-1][1] != TYPE_CREATOR:
            fail("index file does not end with the creator packet")
        self.critical = [p[3] for p in index[:-1]]
        self.check_critical_list(index[:-1])
        self.check_creator(index[-1][3])
        self.check_sources()
        for name, exponent_text, count_text in self.volumes():
            self.check_volume(name, int(exponent_text), int(count_text))
        self.check_names()
        self.check_recovery_data()

    def check_packet_set_id(self, packet, where):
        if packet[32:48] != self.setid:
            fail("%s: packet of another set" % where)

    def check_critical_list(self, packets):
        types = [p[1] for p in packets]
        if not types or types[-1] != TYPE_MAIN:
            fail("index file: the main packet does not come last among the critical packets")
        main = packets[-1][3]
        self.setid = md5(main[64:])
        self.blocksize, recoverable = struct.unpack_from("<QI", main, 64)
        if self.blocksize == 0 or self.blocksize % 4:
            fail("block size %d" % self.blocksize)
        if (len(main) - 76) % 16:
            fail("main packet length %d" % len(main))
        self.fileids = [main[76 + 16 * i:92 + 16 * i] for i in range((len(main) - 76) // 16)]
        if recoverable != len(self.fileids):
            fail("recoverable file count %d of %d" % (recoverable, len(self.fileids)))
        if [hash_key(f) for f in self.fileids] != sorted(hash_key(f) for f in self.fileids) \
                or len(set(self.fileids)) != len(self.fileids):
            fail("file ids are not in ascending order")
        if len(packets) != 2 * len(self.fileids) + 1:
            fail("index file holds %d critical packets for %d files"
                 % (len(packets), len(self.fileids)))
        self.descriptions = {}
        self.verifications = {}
        self.commandorder = []
        for pair in range(len(self.fileids)):
            desc, ifsc = packets[2 * pair], packets[2 * pair + 1]
            if desc[1] != TYPE_DESC or ifsc[1] != TYPE_IFSC:
                fail("index file: critical packet %d is not a description then a verification"
                     % (2 * pair))
            if desc[2][:16] != ifsc[2][:16]:
                fail("index file: verification %d describes another file" % pair)
            self.descriptions[desc[2][:16]] = desc[2]
            self.verifications[ifsc[2][:16]] = ifsc[2]
            self.commandorder.append(self.stored_name(desc[2]))
        if set(self.descriptions) != set(self.fileids):
            fail("the descriptions do not match the main packet's file ids")
        for p in packets:
            self.check_packet_set_id(p[3], "index file")

    def check_creator(self, packet):
        self.check_packet_set_id(packet, "creator packet")
        body = packet[64:]
        if body != CREATOR_TEXT + b"\0" * (-len(CREATOR_TEXT) % 4):
            fail("creator text %r" % body)
        self.creator = packet

    @staticmethod
    def stored_name(body):
        return body[56:].split(b"\0")[0]

    def check_sources(self):
        self.blocks = []
        for fileid in self.fileids:
            self.blocks.extend(self.check_source(fileid))

    def check_source(self, fileid):
        desc = self.descriptions[fileid]
        name = self.stored_name(desc)
        if len(desc) != 56 + len(name) + (-len(name) % 4):
            fail("description of %r has length %d" % (name, len(desc)))
        length, = struct.unpack_from("<Q", desc, 48)
        if md5(desc[32:56] + name) != fileid:
            fail("file id of %r" % name)
        with open(os.path.join(self.basepath, name.decode("utf-8", "surrogateescape")), "rb") as f:
            data = f.read()
        if len(data) != length:
            fail("%r: length %d recorded as %d" % (name, len(data), length))
        if md5(data) != desc[16:32] or md5(data[:16384]) != desc[32:48]:
            fail("%r: file hashes" % name)
        ifsc = self.verifications[fileid]
        count = -(-length // self.blocksize)
        if len(ifsc) != 16 + 20 * count:
            fail("%r: %d verification entries for %d blocks"
                 % (name, (len(ifsc) - 16) // 20, count))
        blocks = []
        for i in range(count):
            block = data[i * self.blocksize:(i + 1) * self.blocksize]
            block += b"\0" * (self.blocksize - len(block))
            entry = ifsc[16 + 20 * i:36 + 20 * i]
            if entry != md5(block) + struct.pack("<I", crc32(block)):
                fail("%r: verification entry of block %d" % (name, i))
            blocks.append(block)
        return blocks

    def check_volume(self, name, firstexponent, count):
        path = os.path.join(self.directory, name)
        packets = read_packets(path)
        order = expected_volume_order(self.critical, count)
        if len(packets) != len(order):
            fail("%s: %d packets, expected %d" % (name, len(packets), len(order)))
        exponent = firstexponent
        for (offset, kind, body, packet), expected in zip(packets, order):
            self.check_packet_set_id(packet, name)
            if expected == "R":
                if kind != TYPE_RECV or len(body) != 4 + self.blocksize:
                    fail("%s: no recovery packet at offset %d" % (name, offset))
                stored, = struct.unpack_from("<I", body, 0)
                if stored != exponent:
                    fail("%s: exponent %d at offset %d, expected %d"
                         % (name, stored, offset, exponent))
                if exponent in self.recovery:
                    fail("%s: exponent %d occurs twice in the set" % (name, exponent))
                self.recovery[exponent] = body[4:]
                exponent += 1
            elif expected == "C":
                if packet != self.creator:
                    fail("%s: no creator packet at offset %d" % (name, offset))
            elif packet != self.critical[expected]:
                fail("%s: critical packet %d expected at offset %d" % (name, expected, offset))
        self.volume_names.append((name, firstexponent, count))

    def check_names(self):
        names = self.volume_names
        if not names:
            return
        exponents = sorted(self.recovery)
        if not exponents or exponents != list(range(exponents[0], exponents[0] + len(exponents))):
            fail("the recovery exponents are not one consecutive run: %s" % exponents)
        top = exponents[-1] + 1
        if top > 65536:
            fail("exponent beyond 65535")
        match = re.compile(re.escape(self.basename) + r"\.vol(\d+)\+(\d+)\.par2$")
        widths = {(len(match.match(n).group(1)), len(match.match(n).group(2))) for n, _, _ in names}
        if len(widths) != 1:
            fail("volume names of different widths: %s" % names)
        expwidth, countwidth = widths.pop()
        if countwidth != len(str(max(c for _, _, c in names))):
            fail("count width %d in %s" % (countwidth, names))
        largest = max(e for _, e, _ in names)
        if not len(str(largest)) <= expwidth <= len(str(top)):
            fail("exponent width %d in %s" % (expwidth, names))

    def check_recovery_data(self):
        if not self.recovery:
            return
        logs = [symbol_logs(block) for block in self.blocks]
        bases = input_exponents(len(logs))
        for exponent, data in sorted(self.recovery.items()):
            total = 0
            for base, blocklogs in zip(bases, logs):
                total ^= multiply_block(base * exponent % FIELD_LIMIT, blocklogs)
            if total.to_bytes(self.blocksize, "little") != data:
                fail("recovery block of exponent %d differs" % exponent)


def check_set(index_path, basepath=None, order=None):
    """Checks the set of index_path against the source files under basepath (default: the index
    file's directory). order, when given, is the list of stored names in command-line order.
    Returns a summary: (block size, source block count, sorted recovery exponents, volume names)."""
    recoveryset = RecoverySet(index_path, basepath or os.path.dirname(index_path) or ".")
    recoveryset.check()
    if order is not None and [n.decode() for n in recoveryset.commandorder] != list(order):
        fail("critical packets in the order %s, expected %s" % (recoveryset.commandorder, order))
    return (recoveryset.blocksize, len(recoveryset.blocks), sorted(recoveryset.recovery),
            sorted(n for n, _, _ in recoveryset.volume_names))


def checker(index, basepath=None, order=None):
    """A check(dir) for the end-to-end runner: the set whose index file is dir/index (a relative
    path) is valid against the source files under basepath ("{dir}" stands for the scratch
    directory; default the index file's directory), with the critical packets in the given
    command-line order when that is given."""
    def check(root):
        base = basepath.replace("{dir}", root) if basepath else None
        check_set(os.path.join(root, index), base, order)
        return True
    return check


if __name__ == "__main__":
    print(check_set(*sys.argv[1:3]))
