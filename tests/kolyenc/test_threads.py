"""The interpreter lock is released while an article is decoded, and calls from several threads
at once give each its own correct result."""
import random
import sys
import threading
import unittest

import kolyenc
from yencwriter import register, single_part, split_every


class LockReleased(unittest.TestCase):
    def test_another_thread_runs_during_a_decode(self):
        # With a huge check interval this thread keeps the lock between its own bytecodes, so the
        # counter can only advance while the decode has released it.
        data = ''.join(chr(c) for c in range(256)) * (80 << 10)  # 20 MiB
        chunks = split_every(single_part(data, 'large.bin'), 1 << 20)
        counter = [0]
        started = threading.Event()
        stop = []

        def count():
            started.set()
            while not stop:
                counter[0] += 1
                threading._sleep(0)

        thread = threading.Thread(target=count)
        thread.start()
        started.wait()
        interval = sys.getcheckinterval()
        sys.setcheckinterval(10 ** 9)
        try:
            before = counter[0]
            result = kolyenc.decode_usenet_chunks(chunks, len(data))
            during = counter[0] - before
        finally:
            sys.setcheckinterval(interval)
            stop.append(True)
            thread.join()
        self.assertEqual(result[0], data)
        self.assertIs(result[4], True)
        self.assertGreater(during, 0)


class Concurrent(unittest.TestCase):
    def test_calls_from_several_threads(self):
        articles = []
        for seed in range(8):
            generator = random.Random(seed)
            data = ''.join(chr(generator.randrange(256)) for _ in xrange(50000 + seed))
            name = 'thread-%d.bin' % seed
            chunks = split_every(single_part(data, name), 4096 + seed)
            articles.append((chunks, (data, unicode(name), register(data), register(data), True)))
        failures = []

        def work(chunks, expected):
            for _ in range(30):
                if kolyenc.decode_usenet_chunks(chunks, 60000) != expected:
                    failures.append(expected[1])

        threads = [threading.Thread(target=work, args=article) for article in articles]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


if __name__ == '__main__':
    unittest.main()
