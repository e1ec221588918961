"""decode_usenet_chunks from Python: articles from yencwriter cut into chunks, and each error."""
import random
import unittest

import kolyenc
from yencwriter import (crc32, data_lines, part_article, register, single_part, split_at,
                        split_every)


def decode(chunks, nr_bytes=None):
    if nr_bytes is None:
        nr_bytes = sum(len(c) for c in chunks)
    return kolyenc.decode_usenet_chunks(chunks, nr_bytes)


def random_bytes(length, seed):
    generator = random.Random(seed)
    return ''.join(chr(generator.randrange(256)) for _ in xrange(length))


class Registration(unittest.TestCase):
    def test_module_attributes(self):
        self.assertEqual(kolyenc.__name__, 'kolyenc')
        self.assertEqual(kolyenc.__doc__, 'Raw yenc operations')
        self.assertEqual(kolyenc.__version__, '3.0.2')
        self.assertIsInstance(kolyenc.__version__, str)
        self.assertEqual(kolyenc.decode_usenet_chunks.__doc__,
                         'decode_usenet_chunks(list_of_chunks, nr_bytes)')
        self.assertEqual([n for n in dir(kolyenc) if not n.startswith('__')],
                         ['decode_usenet_chunks'])

    def test_keyword_arguments_are_accepted_and_ignored(self):
        article = single_part('keywords', 'k')
        self.assertEqual(kolyenc.decode_usenet_chunks([article], 100, anything=1),
                         decode([article], 100))


class Decoding(unittest.TestCase):
    def check(self, result, data, name):
        self.assertEqual(result, (data, name, register(data), register(data), True))

    def test_single_part(self):
        data = random_bytes(5000, 1)
        article = single_part(data, 'file.bin')
        for piece in (len(article), 1000, 97, 16):
            self.check(decode(split_every(article, piece)), data, u'file.bin')

    def test_result_types(self):
        data, name, crc, expected, matched = decode([single_part('abc' * 10, 'x')])
        self.assertIsInstance(data, str)
        self.assertIsInstance(name, unicode)
        self.assertTrue(0 <= crc < 2 ** 32 and 0 <= expected < 2 ** 32)
        self.assertIs(matched, True)

    def test_part_of_multi_part_post(self):
        whole = random_bytes(3000, 2)
        article = part_article(whole, 1001, 2000, 2, 3, 'big.iso')
        part = whole[1000:2000]
        for piece in (len(article), 333):
            self.check(decode(split_every(article, piece)), part, u'big.iso')

    def test_bare_lf_lines(self):
        data = 'A' + random_bytes(300, 3)
        self.check(decode([single_part(data, 'lf', eol='\n')]), data, u'lf')

    def test_header_line_end_and_leading_dots(self):
        # A CR LF header puts the first data line at a line start; a bare LF header does not,
        # so the doubled dot of the first data line is then kept.
        cases = [('=ybegin size=100 name=d\r\n..A\r\n', '\x04\x17'),
                 ('=ybegin size=100 name=d\n..A\r\n', '\x04\x04\x17'),
                 ('=ybegin size=100 name=d\r\n.B\r\nC..D\r\n', '\x04\x18\x19\x04\x04\x1a')]
        for article, data in cases:
            self.assertEqual(decode([article]), (data, u'd', register(data), 0, False))

    def test_escapes_and_an_escape_that_ends_a_chunk(self):
        data = '\xd6\xe0\xe3\x13' * 20
        article = single_part(data, 'esc')
        for at in range(article.index('\n') + 1, article.index('=yend')):
            if article[at - 1] == '=':
                self.check(decode(split_at(article, [at])), data, u'esc')

    def test_trailer_split_after_its_equals_sign(self):
        data = random_bytes(200, 4)
        article = single_part(data, 't')
        self.check(decode(split_at(article, [article.rindex('=yend') + 1])), data, u't')

    def test_empty_chunks(self):
        data = random_bytes(500, 5)
        article = single_part(data, 'e')
        head = article.index('\n') + 1
        chunks = [article[:head], '', '', article[head:head + 200], '', article[head + 200:], '']
        self.check(decode(chunks), data, u'e')

    def test_every_cut_of_a_small_article(self):
        # Cuts fall inside every keyword, number and the name.
        data = '\x04abc\xd6\xe0\xe3\x13\x04\x04xyz' * 3
        article = single_part(data, 'small.name', line_length=8)
        head = article.index('\n') + 1
        self.check(decode([article]), data, u'small.name')
        for cut in range(1, len(article)):
            self.check(decode(split_at(article, [cut])), data, u'small.name')
        for first in range(1, head):
            for second in range(head + 1, len(article)):
                self.check(decode(split_at(article, [first, second])), data, u'small.name')

    def test_every_cut_of_a_part_header(self):
        whole = random_bytes(300, 6)
        article = part_article(whole, 101, 160, 2, 5, 'p.bin')
        for cut in range(1, article.index('=yend')):
            self.check(decode(split_at(article, [cut])), whole[100:160], u'p.bin')

    def test_latin1_name(self):
        self.check(decode([single_part('x' * 20, '\xe9t\xe9 \xff.bin')]), 'x' * 20,
                   u'\xe9t\xe9 \xff.bin')

    def test_header_numbers_in_base_0(self):
        # 0x80 is 128: "=y" after 61 bytes is then still an escape (128 - 50 >= 61); octal 0150
        # is 104, so there it ends the data.
        body = '5' * 61 + '=yQ' + 'abcdefghij\r\n'
        data, _, _, _, _ = decode(['=ybegin size=0x80 name=n\r\n' + body], 1000)
        self.assertEqual(len(data), 73)
        data, _, _, _, _ = decode(['=ybegin size=0150 name=n\r\n' + body], 1000)
        self.assertEqual(len(data), 61)

    def test_no_trailer(self):
        data = random_bytes(700, 7)
        article = single_part(data, 'nt', trailer=False)
        self.assertEqual(decode(split_every(article, 100)), (data, u'nt', register(data), 0, False))

    def test_trailer_without_crc32(self):
        data = 'no checksum here'
        article = single_part(data, 'nc', trailer=False) + '=yend size=%d\r\n' % len(data)
        self.assertEqual(decode([article]), (data, u'nc', register(data), 0, False))

    def test_checksum_mismatch(self):
        data = 'mismatched'
        article = single_part(data, 'm', trailer=False) + '=yend crc32=%08x\r\n' % (crc32(data) ^ 1)
        self.assertEqual(decode([article]),
                         (data, u'm', register(data), register(data) ^ 1, False))

    def test_full_buffer(self):
        # nr_bytes 1000 gives 1100 bytes; a longer part fills it and ends without a trailer.
        data = random_bytes(5000, 8)
        article = single_part(data, 'full')
        self.assertEqual(decode(split_every(article, 512), 1000),
                         (data[:1100], u'full', register(data[:1100]), 0, False))

    def test_numbers_beyond_32_bits(self):
        # The same on every build: the part size is end - begin + 1 = 100 in 64 bits, and only
        # the low 32 bits of the crc32 value count.
        data = random_bytes(100, 9)
        article = ('=ybegin part=1 line=128 size=5000000000 name=w\r\n'
                   '=ypart begin=4294967297 end=4294967396\r\n' + data_lines(data) +
                   '=yend size=100 crc32=7%08x\r\n' % crc32(data))
        self.check(decode([article]), data, u'w')


class Errors(unittest.TestCase):
    article = single_part('some data to decode', 'err.bin')

    def test_argument_errors(self):
        for args in ((), ([],), ([], 'x'), ([], 1.5), ([], 1, 2)):
            self.assertRaises(TypeError, kolyenc.decode_usenet_chunks, *args)
        self.assertRaises(OverflowError, kolyenc.decode_usenet_chunks, [self.article], 2 ** 40)

    def test_not_a_list(self):
        for value in ((self.article,), self.article, None, {0: self.article}):
            with self.assertRaises(TypeError) as caught:
                kolyenc.decode_usenet_chunks(value, 100)
            self.assertEqual(str(caught.exception), 'Expected list')

    def test_list_subclass_is_a_list(self):
        class Chunks(list):
            pass
        self.assertEqual(decode(Chunks([self.article]))[1], u'err.bin')

    def test_buffer_that_cannot_be_had(self):
        # Negative, and beyond 32 bits once 10 % is added.
        for nr_bytes in (-1, -2 ** 31, 1952257862, 2 ** 31 - 1):
            self.assertRaises(MemoryError, kolyenc.decode_usenet_chunks, [self.article], nr_bytes)

    def test_item_without_bytes(self):
        for item in (5, None, [self.article]):
            self.assertRaises(TypeError, decode, [self.article, item], 100)

    def test_unicode_item_goes_through_the_string_accessor(self):
        article = single_part('0123456789', 'ascii')  # encodes to ASCII only
        self.assertEqual(decode([unicode(article)], 100), decode([article], 100))

    def test_could_not_get_filename(self):
        no_name = '=ybegin size=9\r\nabc\r\n=yend crc32=0\r\n'
        cases = [([], 100),
                 (['=ybgin size=9 name=f\r\nabc\r\n'], 100),
                 (['a', 'b', 'c', 'd', self.article], 100),
                 ([no_name], 100),
                 (['=ybegin size=9 name=f\r\n=yend crc32=0\r\n'], 100),
                 ([self.article], 0)]
        for chunks, nr_bytes in cases:
            with self.assertRaises(ValueError) as caught:
                kolyenc.decode_usenet_chunks(chunks, nr_bytes)
            self.assertEqual(str(caught.exception), 'Could not get filename')

    def test_chunk_ends_at_its_first_nul(self):
        data = 'before the nul'
        article = single_part(data, 'z')
        head = article.index('\n') + 1
        truncated = article[:head + 5] + '\0' + article[head + 5:]
        self.assertEqual(decode([truncated]), (data[:5], u'z', register(data[:5]), 0, False))


if __name__ == '__main__':
    unittest.main()
