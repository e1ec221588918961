"""Builds yEnc article bodies for the kolyenc tests, from the format's rules: every byte + 42
modulo 256, with NUL, LF, CR and "=" written as "=" followed by the byte + 64; data lines ended
by CR LF; a "." that begins a line doubled, as news transfer does; an "=ybegin" header, an
"=ypart" line for a part of a multi-part post and an "=yend" trailer with the checksums."""
import zlib

_SHIFT = ''.join(chr((c + 42) % 256) for c in range(256))


def crc32(data):
    """The standard CRC-32 as an unsigned value."""
    return zlib.crc32(data) & 0xFFFFFFFF


def register(data):
    """The CRC-32 register after data, without the final complement."""
    return crc32(data) ^ 0xFFFFFFFF


def encode_line(data):
    """One line's worth of source bytes, shifted and escaped."""
    shifted = data.translate(_SHIFT)
    shifted = shifted.replace('=', '=}')
    for critical, escaped in (('\0', '=@'), ('\n', '=J'), ('\r', '=M')):
        shifted = shifted.replace(critical, escaped)
    return shifted


def data_lines(data, line_length=128, eol='\r\n'):
    """The encoded data as received: lines of line_length source bytes, leading dots doubled."""
    out = []
    for at in range(0, len(data), line_length):
        line = encode_line(data[at:at + line_length])
        if line.startswith('.'):
            line = '.' + line
        out.append(line + eol)
    return ''.join(out)


def single_part(data, name, line_length=128, eol='\r\n', trailer=True):
    article = '=ybegin line=%d size=%d name=%s%s' % (line_length, len(data), name, eol)
    article += data_lines(data, line_length, eol)
    if trailer:
        article += '=yend size=%d crc32=%08x%s' % (len(data), crc32(data), eol)
    return article


def part_article(whole, begin, end, part, total, name):
    """Part `part` of a multi-part post: bytes begin..end (from 1) of whole."""
    data = whole[begin - 1:end]
    return ('=ybegin part=%d total=%d line=128 size=%d name=%s\r\n' % (part, total, len(whole), name)
            + '=ypart begin=%d end=%d\r\n' % (begin, end)
            + data_lines(data)
            + '=yend size=%d part=%d pcrc32=%08x crc32=%08x\r\n'
            % (len(data), part, crc32(data), crc32(whole)))


def split_at(text, cuts):
    """text cut at the given ascending offsets."""
    bounds = [0] + list(cuts) + [len(text)]
    return [text[a:b] for a, b in zip(bounds, bounds[1:])]


def split_every(text, length):
    return [text[at:at + length] for at in range(0, len(text), length)]
