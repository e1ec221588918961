"""The scanners that kolyenc.so exports as native functions, called through ctypes with the
interpreter lock held, as a native caller would."""
import ctypes
import unittest

import kolyenc

_lib = ctypes.PyDLL(kolyenc.__file__)
_free = ctypes.CDLL(None).free
_free.argtypes = [ctypes.c_void_p]
_pointer = ctypes.POINTER(ctypes.c_void_p)

extract_filename = _lib.extract_filename_from_pylist
extract_filename.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.c_int), _pointer, _pointer,
                             _pointer]
extract_filename.restype = ctypes.c_int

extract_int = _lib.extract_int_from_pylist
extract_int.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.c_int), _pointer, _pointer,
                        ctypes.c_int]
extract_int.restype = ctypes.c_long

UNSET = 1


def address(chunk):
    """Where the string's bytes lie (the list keeps the string alive)."""
    return ctypes.cast(ctypes.c_char_p(chunk), ctypes.c_void_p).value


class Cursor(object):
    def __init__(self, chunks, index, offset):
        self.chunks = chunks
        self.index = ctypes.c_int(index)
        self.position = ctypes.c_void_p(address(chunks[index]) + offset)
        self.end = ctypes.c_void_p(UNSET)

    def offset(self, pointer):
        """(chunk index, offset) of a pointer into one of the chunks."""
        for i, chunk in enumerate(self.chunks):
            if address(chunk) <= pointer.value <= address(chunk) + len(chunk):
                return i, pointer.value - address(chunk)
        raise AssertionError('pointer outside every chunk')


class ExtractInt(unittest.TestCase):
    def read(self, chunks, offset, hexadecimal=0):
        cursor = Cursor(chunks, 0, offset)
        value = extract_int(chunks, ctypes.byref(cursor.index), ctypes.byref(cursor.position),
                            ctypes.byref(cursor.end), hexadecimal)
        self.assertEqual(cursor.offset(cursor.position), (0, offset))  # only read
        end = None if cursor.end.value == UNSET else cursor.offset(cursor.end)
        return value, cursor.index.value, end

    def test_cases(self):
        cases = [(['size=1234 name'], 5, 0, (1234, 0, (0, 9))),
                 (['size=12', '34 name'], 5, 0, (1234, 1, (1, 0))),
                 (['size=0x10 '], 5, 0, (16, 0, (0, 9))),
                 (['size=012 '], 5, 0, (10, 0, (0, 8))),
                 (['crc32=ff\r\n'], 6, 1, (255, 0, (0, 8))),
                 (['size=-7 '], 5, 0, (-7, 0, (0, 7))),
                 (['size=99'], 5, 0, (99, 0, None)),
                 (['x'], 0, 0, (0, 0, (0, 0)))]
        for chunks, offset, hexadecimal, expected in cases:
            self.assertEqual(self.read(chunks, offset, hexadecimal), expected, chunks)

    def test_width_of_a_long(self):
        # A signed long as the C library reads it: saturated at the width of this build.
        top = 2 ** (8 * ctypes.sizeof(ctypes.c_long) - 1) - 1
        self.assertEqual(self.read(['9' * 30 + ' '], 0)[0], top)
        self.assertEqual(self.read(['-' + '9' * 30 + ' '], 0)[0], -top - 1)
        self.assertEqual(self.read(['ffffffffffffffffffff '], 0, 1)[0], -1)

    def test_next_item_is_read_only_when_the_number_reaches_the_chunk_end(self):
        # A number that ends inside its chunk never touches the next item; one that runs to the
        # chunk's end stops at a next item without bytes, with the runtime's TypeError.
        self.assertEqual(self.read(['size=12 name', 5], 5), (12, 0, (0, 7)))
        self.assertRaises(TypeError, self.read, ['size=12', 5], 5)

    def test_bad_index_raises_index_error(self):
        chunks = ['size=12 ']
        for index in (1, -1):
            cursor = Cursor(chunks, 0, 5)
            cursor.index.value = index
            with self.assertRaises(IndexError) as caught:
                extract_int(chunks, ctypes.byref(cursor.index), ctypes.byref(cursor.position),
                            ctypes.byref(cursor.end), 0)
            self.assertEqual(str(caught.exception), 'list index out of range')
            self.assertEqual((cursor.index.value, cursor.end.value), (index, UNSET))


class ExtractFilename(unittest.TestCase):
    def read(self, chunks, offset):
        cursor = Cursor(chunks, 0, offset)
        name = ctypes.c_void_p()
        result = extract_filename(chunks, ctypes.byref(cursor.index), ctypes.byref(cursor.position),
                                  ctypes.byref(cursor.end), ctypes.byref(name))
        try:
            text = ctypes.string_at(name.value)
        finally:
            _free(name.value)
        end = None if cursor.end.value == UNSET else cursor.offset(cursor.end)
        return result, text, cursor.index.value, cursor.offset(cursor.position), end

    def test_cases(self):
        cases = [(['name=file.bin\r\n'], 5, (1, 'file.bin', 0, (0, 5), (0, 13))),
                 (['x name=abc', 'def\r\nrest'], 7, (1, 'abcdef', 1, (1, 0), (1, 3))),
                 (['name=\r\n'], 5, (1, '', 0, (0, 5), (0, 5))),
                 (['name=abc'], 5, (0, 'abc', 0, (0, 5), None)),
                 (['name=ab', 'cd', 'ef\r\n'], 5, (1, 'abcd', 1, (1, 0), (1, 2)))]
        for chunks, offset, expected in cases:
            self.assertEqual(self.read(chunks, offset), expected, chunks)

    def test_next_item_is_read_only_when_the_name_reaches_the_chunk_end(self):
        self.assertEqual(self.read(['name=ab\r\n', 5], 5), (1, 'ab', 0, (0, 5), (0, 7)))
        chunks = ['name=ab', 5]
        cursor = Cursor(chunks, 0, 5)
        name = ctypes.c_void_p()
        try:
            self.assertRaises(TypeError, extract_filename, chunks, ctypes.byref(cursor.index),
                              ctypes.byref(cursor.position), ctypes.byref(cursor.end),
                              ctypes.byref(name))
        finally:
            _free(name.value)

    def test_bad_index_raises_index_error(self):
        chunks = ['name=ab\r\n']
        for index in (1, -1):
            cursor = Cursor(chunks, 0, 5)
            cursor.index.value = index
            name = ctypes.c_void_p()
            with self.assertRaises(IndexError):
                extract_filename(chunks, ctypes.byref(cursor.index), ctypes.byref(cursor.position),
                                 ctypes.byref(cursor.end), ctypes.byref(name))
            self.assertEqual((cursor.index.value, cursor.end.value, name.value), (index, UNSET, None))


if __name__ == '__main__':
    unittest.main()
