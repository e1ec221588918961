"""kolyenc's decode through Python 2.7, as a downloader calls it; run by hand:

    $(pyenv prefix 2.7.18)/bin/python bench/kolyenc_runs.py [build/native/yenc_module]

Builds multi-part articles of 768 KiB and 8 MiB of random data (lines of 128 bytes, CR LF, the
test suite's encoder), cut into the 16 KiB pieces a socket read gives, and times
decode_usenet_chunks on them, best of seven. Prints the speed over the encoded bytes handed in
and over the decoded bytes, and checks each result's CRC against zlib's.
"""
import os
import random
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'kolyenc'))
sys.path.insert(0, sys.argv[1] if len(sys.argv) > 1 else
                os.path.join(HERE, '..', 'build', 'native', 'yenc_module'))
import kolyenc  # noqa: E402
from yencwriter import part_article, split_every  # noqa: E402


def article(size, seed):
    generator = random.Random(seed)
    data = ''.join(chr(generator.getrandbits(8)) for _ in xrange(size))
    return data, part_article(data, 1, size, 1, 1, 'bench.bin')


def best_time(chunks, size, rounds=7):
    best = None
    for _ in xrange(rounds):
        start = time.time()
        result = kolyenc.decode_usenet_chunks(chunks, size)
        elapsed = time.time() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    for size in (768 << 10, 8 << 20):
        data, text = article(size, size)
        chunks = split_every(text, 16384)
        elapsed, result = best_time(chunks, len(text))
        if result[0] != data or result[2] != (zlib.crc32(data) & 0xFFFFFFFF) ^ 0xFFFFFFFF:
            sys.exit('decode of the %d-byte article gave a wrong result' % size)
        print('%5d KiB article: %.2f GB/s encoded, %.2f GB/s decoded (%.3f ms)' % (
            size >> 10, len(text) / elapsed / 1e9, size / elapsed / 1e9, elapsed * 1e3))


if __name__ == '__main__':
    main()
