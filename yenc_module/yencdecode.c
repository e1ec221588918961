/* Decodes one yEnc article body given as chunks: finds the "=ybegin" header and the optional
   "=ypart" line, decodes the data (escapes, doubled leading dots, CR and LF dropped) and reads the
   trailer's crc32 value. Header and trailer numbers are read and combined in 64 bits, so every
   build gives the same result for the same article. */
#include "yencdecode.h"

#include <string.h>

#include "crc.h"

/* Past this many bytes before the expected part size, "=y" ends the data. */
enum { kTrailerMargin = 50 };

/* Where the decoder stands in a line: inside it, at its start, after a "." that began it. */
enum { kInLine, kLineStart, kAfterLeadingDot };

int decode_buffer_size(int32_t nr_bytes, size_t* size) {
  double wanted = (double)nr_bytes * 1.1;
  if (wanted < 0 || wanted >= 2147483648.0) return 0;
  *size = (size_t)(int32_t)wanted;
  return 1;
}

static int64_t read_header_number(const ChunkList* list, size_t* index, size_t* position) {
  ChunkNumber number = extract_int_from_chunks(list, index, *position, position, 0);
  return chunk_number_signed(number, INT64_MAX);
}

/* The expected size of this part: from the "=ypart" line when there is one (end - begin + 1),
   else the "size=" value. A part line without both numbers, or with a size of 0 or less or beyond
   the buffer, and any size that does not fit 32 bits, give capacity x 0.75. After a part line the
   cursor stands on its line end. */
static int64_t read_part_size(const ChunkList* list, size_t* index, size_t* position,
                              int64_t size, size_t capacity) {
  int64_t fallback = (int64_t)((double)capacity * 0.75);
  if (find_keyword_in_chunks(list, "=ypart", index, position)) {
    int64_t begin = 0;
    int64_t end = 0;
    int have_begin = find_keyword_in_chunks(list, "begin=", index, position);
    if (have_begin) begin = read_header_number(list, index, position);
    int have_end = find_keyword_in_chunks(list, "end=", index, position);
    if (have_end) end = read_header_number(list, index, position);
    *position = line_end_in_chunk(&list->chunks[*index], *position);
    if (!have_begin || !have_end || end < begin) return fallback;
    uint64_t span = (uint64_t)end - (uint64_t)begin; /* exact, since end >= begin */
    if (span >= capacity) return fallback;
    size = (int64_t)span + 1;
  }
  return size >= INT32_MIN && size <= INT32_MAX ? size : fallback;
}

/* An "=" past the threshold at the cursor starts the trailer when "=y" stands there, or when the
   "=" ends its chunk and the next chunk begins with "yend" (the cursor then moves to that chunk). */
static int at_trailer(const ChunkList* list, size_t* index, size_t* position) {
  const Chunk* chunk = &list->chunks[*index];
  if (*position + 1 == chunk->length && *index + 1 < list->count) {
    const Chunk* next = chunk + 1;
    if (next->length >= 4 && memcmp(next->bytes, "yend", 4) == 0) {
      *index += 1;
      *position = 0;
      return 1;
    }
  }
  return *position + 1 < chunk->length && chunk->bytes[*position + 1] == 'y';
}

/* Plain data goes eight bytes at a time: a word is tested for "=", CR and LF and shifted by 42
   in every byte at once (SWAR: the high bit of each byte is kept apart so no borrow crosses). */
static const uint64_t kOnes = 0x0101010101010101u;
static const uint64_t kHighs = 0x8080808080808080u;

static uint64_t has_zero_byte(uint64_t word) { return (word - kOnes) & ~word & kHighs; }

static int has_special_byte(uint64_t word) {
  return (has_zero_byte(word ^ (kOnes * '=')) | has_zero_byte(word ^ (kOnes * '\r')) |
          has_zero_byte(word ^ (kOnes * '\n'))) != 0;
}

static uint64_t minus_42_each(uint64_t word) {
  const uint64_t fortytwo = kOnes * 42;
  return ((word | kHighs) - fortytwo) ^ ((word ^ ~fortytwo) & kHighs);
}

/* Decodes the bytes after the cursor into out. Returns 1 when the trailer was recognised (the
   cursor then stands on it), 0 when the chunks ran out or the buffer filled. */
static int decode_data(const ChunkList* list, size_t* index, size_t* position, int64_t threshold,
                       unsigned char* out, size_t capacity, size_t* count) {
  size_t i = *index;
  size_t p = *position + 1; /* the byte at the cursor itself is not decoded */
  size_t n = 0;
  int escape = 0;
  int line = kInLine;
  *count = 0;
  if (capacity == 0) return 0;
  for (;;) {
    while (p >= list->chunks[i].length) {
      if (++i >= list->count) {
        *count = n;
        return 0;
      }
      p = 0;
    }
    const unsigned char* bytes = (const unsigned char*)list->chunks[i].bytes;
    size_t length = list->chunks[i].length;
    if (!escape && line == kInLine) {
      /* Plain data: every byte but "=", CR and LF is stored as byte - 42, "." included. */
      size_t stop = length - p < capacity - n ? length : p + (capacity - n);
      while (stop - p >= sizeof(uint64_t)) {
        uint64_t word;
        memcpy(&word, bytes + p, sizeof word);
        if (has_special_byte(word)) break;
        word = minus_42_each(word);
        memcpy(out + n, &word, sizeof word);
        p += sizeof word;
        n += sizeof word;
      }
      while (p < stop && bytes[p] != '=' && bytes[p] != '\r' && bytes[p] != '\n') {
        out[n++] = (unsigned char)(bytes[p++] - 42);
      }
      if (n == capacity) break;
      if (p == length) continue;
    }
    unsigned char b = bytes[p];
    int store = 1;
    unsigned char value = 0;
    if (escape) {
      value = (unsigned char)(b - 106);
      line = kInLine;
    } else if (b == '=') {
      int past_threshold = threshold < 0 || (uint64_t)n > (uint64_t)threshold;
      if (past_threshold && at_trailer(list, &i, &p)) {
        *index = i;
        *position = p;
        *count = n;
        return 1;
      }
      escape = 1;
      store = 0;
    } else if (b == '\r') {
      store = 0;
    } else if (b == '\n') {
      line = kLineStart;
      store = 0;
    } else if (b == '.' && line == kAfterLeadingDot) {
      line = kInLine; /* the second dot of a doubled leading dot */
      store = 0;
    } else if (b == '.') {
      value = 4;
      if (line == kLineStart) line = kAfterLeadingDot;
    } else {
      value = (unsigned char)(b - 42);
      line = kInLine;
    }
    p++;
    if (store) {
      out[n++] = value;
      escape = 0;
      if (n == capacity) break;
    }
  }
  *count = n;
  return 0;
}

/* Reads the trailer's crc32 value from the cursor; on a trailer that also holds pcrc32=, that
   part checksum comes first and is the value read. */
static void read_trailer_crc(const ChunkList* list, size_t index, size_t position,
                             DecodeResult* result) {
  if (!find_keyword_in_chunks(list, "crc32=", &index, &position)) return;
  ChunkNumber number = extract_int_from_chunks(list, &index, position, &position, 1);
  result->expected = ~(uint32_t)(chunk_number_unsigned(number, UINT64_MAX) & 0xFFFFFFFFu);
  result->matched = result->crc == result->expected;
}

DecodeStatus decode_chunks(const ChunkList* list, unsigned char* out, size_t capacity,
                           DecodeResult* result) {
  size_t index = 0;
  size_t position = 0;
  memset(result, 0, sizeof *result);
  if (!find_keyword_in_chunks(list, "=ybegin", &index, &position)) return kDecodeNoArticle;
  int64_t size = 0;
  if (find_keyword_in_chunks(list, "size=", &index, &position)) {
    size = read_header_number(list, &index, &position);
  }
  if (!find_keyword_in_chunks(list, "name=", &index, &position)) return kDecodeNoArticle;
  if (extract_filename_from_chunks(list, &index, &position, &position, &result->name) < 0) {
    return kDecodeNoMemory;
  }
  size = read_part_size(list, &index, &position, size, capacity);
  int64_t threshold = size != 0 ? size - kTrailerMargin : 0;
  int trailer = decode_data(list, &index, &position, threshold, out, capacity, &result->count);
  result->crc = UpdateCrc32(0xFFFFFFFFu, result->count, out);
  if (trailer) read_trailer_crc(list, index, position, result);
  return result->count > 0 ? kDecodeOk : kDecodeNoArticle;
}
