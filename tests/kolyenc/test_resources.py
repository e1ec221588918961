"""Every call gives back what it took: chunk references, buffers and the name, on success and on
every failure, also when memory runs out while the interpreter lock is released."""
import os
import subprocess
import sys
import unittest

import kolyenc
from yencwriter import single_part

UNDER_ASAN = 'libasan' in os.environ.get('LD_PRELOAD', '')
# Without its quarantine the sanitizer's allocator reuses freed memory at once, like malloc.
ASAN_QUARANTINE = UNDER_ASAN and 'quarantine_size_mb=0' not in os.environ.get('ASAN_OPTIONS', '')


def resident_kib():
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    raise AssertionError('no VmRSS line')


def calls(article):
    """One call of every outcome; each returns normally or raises."""
    head = article.index('\n') + 1
    return [([article[:head], article[head:]], 10 ** 5, None),
            ([article[:head]], 10 ** 5, ValueError),
            ([article, 42], 10 ** 5, TypeError),
            ([article], -5, MemoryError),
            ([article], 0, ValueError)]


def run(chunks, nr_bytes, error):
    try:
        kolyenc.decode_usenet_chunks(chunks, nr_bytes)
    except Exception as caught:
        if error is None or not isinstance(caught, error):
            raise
    else:
        if error is not None:
            raise AssertionError('no %s' % error.__name__)


class References(unittest.TestCase):
    def test_chunk_reference_counts_are_unchanged(self):
        article = single_part('counted' * 1000, 'long name ' * 30)
        for chunks, nr_bytes, error in calls(article):
            before = [sys.getrefcount(c) for c in chunks] + [sys.getrefcount(chunks)]
            for _ in range(50):
                run(chunks, nr_bytes, error)
            after = [sys.getrefcount(c) for c in chunks] + [sys.getrefcount(chunks)]
            self.assertEqual(before, after, (nr_bytes, error))


class Memory(unittest.TestCase):
    @unittest.skipIf(ASAN_QUARANTINE, "the sanitizer's quarantine keeps freed memory resident")
    def test_many_calls_do_not_grow_the_process(self):
        # A leaked buffer, name or result would add 60 MiB or more over these calls.
        article = single_part('x' * 10000, 'n' * 10000)
        outcomes = calls(article)
        for chunks, nr_bytes, error in outcomes:
            run(chunks, nr_bytes, error)
        before = resident_kib()
        for _ in range(2000):
            for chunks, nr_bytes, error in outcomes:
                run(chunks, nr_bytes, error)
        self.assertLess(resident_kib() - before, 16 * 1024)

    @unittest.skipIf(UNDER_ASAN, 'the sanitizer reserves more address space than the limit allows')
    def test_name_that_cannot_be_allocated_raises_memory_error(self):
        # A child process whose address space cannot take a second copy of a 256 MiB name:
        # that allocation fails while the lock is released, and MemoryError follows once it is
        # held again, with the chunk's references back as they were.
        child = '''
import resource, sys, kolyenc
chunk = "=ybegin size=10 name=" + "n" * (256 << 20) + "\\r\\n=yend crc32=0\\r\\n"
chunks = [chunk]
before = sys.getrefcount(chunk)
size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (64 << 20), resource.RLIM_INFINITY))
try:
    kolyenc.decode_usenet_chunks(chunks, 1000)
except MemoryError:
    print("MemoryError %d" % (sys.getrefcount(chunk) - before))
'''
        output = subprocess.check_output([sys.executable, '-c', child])
        self.assertEqual(output.strip(), 'MemoryError 0')


if __name__ == '__main__':
    unittest.main()
