/* Keyword, file name and number scanners over a chunk sequence. Where a field may go on past a
   chunk's end, the chunks are read as one joined text through a view over their bytes, so no
   temporary copy is made and nothing outside a chunk is read. */
#include "chunkscan.h"

#include <stdlib.h>
#include <string.h>

/* How far a keyword search looks past the current chunk. */
enum { kKeywordReach = 3 };

/* Consecutive byte ranges read as one text. */
typedef struct {
  const char* bytes[kKeywordReach + 1];
  size_t length[kKeywordReach + 1];
  int segments;
  size_t total;
} JoinedText;

static void joined_append(JoinedText* text, const char* bytes, size_t length) {
  text->bytes[text->segments] = bytes;
  text->length[text->segments] = length;
  text->segments++;
  text->total += length;
}

/* The byte at offset, or -1 at and past the end of the joined text. */
static int joined_byte(const JoinedText* text, size_t offset) {
  for (int s = 0; s < text->segments; s++) {
    if (offset < text->length[s]) return (unsigned char)text->bytes[s][offset];
    offset -= text->length[s];
  }
  return -1;
}

static int joined_matches(const JoinedText* text, size_t offset, const char* keyword,
                          size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (joined_byte(text, offset + i) != (unsigned char)keyword[i]) return 0;
  }
  return 1;
}

/* First occurrence of keyword in bytes[0, length): its offset, or length when there is none. */
static size_t search_range(const char* bytes, size_t length, const char* keyword, size_t klength) {
  size_t at = 0;
  while (length - at >= klength) {
    const char* first = memchr(bytes + at, keyword[0], length - at - klength + 1);
    if (first == NULL) break;
    at = (size_t)(first - bytes);
    if (memcmp(first, keyword, klength) == 0) return at;
    at++;
  }
  return length;
}

int find_keyword_in_chunks(const ChunkList* list, const char* keyword, size_t* index,
                           size_t* position) {
  size_t klength = strlen(keyword);
  if (*index >= list->count || klength == 0) return 0;
  const Chunk* current = &list->chunks[*index];
  size_t rest = current->length - *position;
  size_t at = search_range(current->bytes + *position, rest, keyword, klength);
  if (at < rest) {
    *position += at + klength;
    return 1;
  }

  JoinedText text = {{0}, {0}, 0, 0};
  joined_append(&text, current->bytes + *position, rest);
  size_t limit = *index + kKeywordReach < list->count - 1 ? *index + kKeywordReach : list->count - 1;
  for (size_t i = *index + 1; i <= limit; i++) {
    const Chunk* next = &list->chunks[i];
    size_t before = text.total;
    joined_append(&text, next->bytes, next->length);
    /* Nothing matched before this chunk, so a match ends inside it: first those that began
       earlier, then those wholly inside it. */
    size_t start = before >= klength ? before - klength + 1 : 0;
    for (; start < before; start++) {
      if (start + klength <= text.total && joined_matches(&text, start, keyword, klength)) {
        *index = i;
        *position = start + klength - before;
        return 1;
      }
    }
    at = search_range(next->bytes, next->length, keyword, klength);
    if (at < next->length) {
      *index = i;
      *position = at + klength;
      return 1;
    }
  }
  return 0;
}

size_t line_end_in_chunk(const Chunk* chunk, size_t start) {
  size_t i = start;
  while (i < chunk->length && chunk->bytes[i] != '\n' && chunk->bytes[i] != '\r') i++;
  return i;
}

/* Appends bytes to the name (NULL: a new text), keeping it NUL-terminated. */
static int append_to_name(char** name, const char* bytes, size_t length) {
  size_t held = *name != NULL ? strlen(*name) : 0;
  char* grown = *name != NULL ? realloc(*name, held + length + 1) : calloc(length + 1, 1);
  if (grown == NULL) return 0;
  memcpy(grown + held, bytes, length);
  grown[held + length] = '\0';
  *name = grown;
  return 1;
}

int extract_filename_from_chunks(const ChunkList* list, size_t* index, size_t* position,
                                 size_t* end, char** name) {
  size_t i = *index;
  size_t from = *position;
  int first = *name == NULL;
  for (;;) {
    const Chunk* chunk = &list->chunks[i];
    size_t stop = line_end_in_chunk(chunk, from);
    if (!append_to_name(name, chunk->bytes + from, stop - from)) return -1;
    /* A first part that reached the chunk's end goes on in the next chunk, if there is one. */
    if (first && stop == chunk->length) {
      if (i + 1 >= list->count) return 0;
      i++;
      from = 0;
      *index = i;
      *position = 0;
      first = 0;
      continue;
    }
    *end = stop;
    return 1;
  }
}

static int is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* Value of an alphanumeric digit, 36 for anything else. */
static unsigned digit_value(int c) {
  if (c >= '0' && c <= '9') return (unsigned)(c - '0');
  if (c >= 'a' && c <= 'z') return (unsigned)(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return (unsigned)(c - 'A' + 10);
  return 36;
}

/* Reads a number from the start of the joined text as strtol (base 0) or strtoul (base 16) does.
   *stop is where reading stopped: after the last digit, or 0 when there was none. */
static ChunkNumber parse_number(const JoinedText* text, int hexadecimal, size_t* stop) {
  ChunkNumber number = {0, 0, 0};
  size_t at = 0;
  while (is_space(joined_byte(text, at))) at++;
  int c = joined_byte(text, at);
  if (c == '+' || c == '-') {
    number.negative = c == '-';
    c = joined_byte(text, ++at);
  }
  unsigned base = hexadecimal ? 16 : 10;
  int x = joined_byte(text, at + 1);
  if (c == '0' && (x == 'x' || x == 'X') && digit_value(joined_byte(text, at + 2)) < 16) {
    base = 16;
    at += 2;
    c = joined_byte(text, at);
  } else if (c == '0' && !hexadecimal) {
    base = 8;
  }
  size_t digits = at;
  unsigned d;
  while ((d = digit_value(c)) < base) {
    if (number.magnitude > (UINT64_MAX - d) / base) {
      number.overflow = 1;
      number.magnitude = UINT64_MAX;
    } else {
      number.magnitude = number.magnitude * base + d;
    }
    c = joined_byte(text, ++at);
  }
  if (at == digits) {
    ChunkNumber none = {0, 0, 0};
    *stop = 0;
    return none;
  }
  *stop = at;
  return number;
}

ChunkNumber extract_int_from_chunks(const ChunkList* list, size_t* index, size_t position,
                                    size_t* end, int hexadecimal) {
  const Chunk* chunk = &list->chunks[*index];
  JoinedText text = {{0}, {0}, 0, 0};
  joined_append(&text, chunk->bytes + position, chunk->length - position);
  size_t stop;
  ChunkNumber number = parse_number(&text, hexadecimal, &stop);
  if (stop < text.total) {
    *end = position + stop;
    return number;
  }
  if (*index + 1 >= list->count) return number;
  /* The number may go on in the next chunk. */
  const Chunk* next = &list->chunks[*index + 1];
  joined_append(&text, next->bytes, next->length);
  number = parse_number(&text, hexadecimal, &stop);
  *index += 1;
  *end = 0;
  return number;
}

int64_t chunk_number_signed(ChunkNumber number, uint64_t max) {
  if (number.negative) {
    return number.magnitude > max ? -(int64_t)max - 1 : -(int64_t)number.magnitude;
  }
  return number.magnitude > max ? (int64_t)max : (int64_t)number.magnitude;
}

uint64_t chunk_number_unsigned(ChunkNumber number, uint64_t max) {
  if (number.overflow || number.magnitude > max) return max;
  return number.negative ? (0 - number.magnitude) & max : number.magnitude;
}
