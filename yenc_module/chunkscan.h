/* Scanners over an article received as a sequence of chunks whose boundaries fall anywhere, also
   inside a keyword, a number or a file name. Plain C over collected bytes: no Python object is
   touched, so the decoder runs them with the interpreter lock released.

   A cursor is a chunk index and an offset into that chunk; an offset equal to the chunk's length
   stands on the chunk's end (where the received string has its terminating NUL). Nothing is read
   outside [bytes, bytes + length) of any chunk. */
#ifndef KOLYENC_CHUNKSCAN_H
#define KOLYENC_CHUNKSCAN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  const char* bytes;
  size_t length; /* bytes before the chunk's end; a chunk ends at its first NUL */
} Chunk;

typedef struct {
  const Chunk* chunks;
  size_t count;
} ChunkList;

/* A number as the C library's string-to-integer functions read it, before it is fitted to a width:
   its sign and its magnitude, which saturates at UINT64_MAX with overflow set. */
typedef struct {
  int negative;
  int overflow;
  uint64_t magnitude;
} ChunkNumber;

/* Looks for keyword from the cursor in the current chunk and, failing that, in the text joined from
   the rest of the current chunk and at most the three following chunks (never past the last).
   Found: the cursor moves to the byte just after the keyword (into the chunk where it ends) and 1
   is returned. Missing: the cursor is unchanged and 0 is returned. */
int find_keyword_in_chunks(const ChunkList* list, const char* keyword, size_t* index,
                           size_t* position);

/* Offset of the first LF or CR in the chunk at or after start, or the chunk's length (its end). */
size_t line_end_in_chunk(const Chunk* chunk, size_t start);

/* Reads a file name from the cursor up to the first NUL, LF or CR; a name that reaches the end of
   its chunk continues into at most one further chunk. *name is NULL or a malloc'd text, which is
   allocated or grown and appended to; the caller frees it on every result.
   Returns 1 when the name ended at a line end or was continued into a following chunk (*end is
   the byte that ended it, in chunk *index), 0 when it ran to the end of the last chunk (*end not
   set), -1 when memory for the name could not be had (*name keeps what it held).
   *index < list->count is required; position and end may point to the same variable. */
int extract_filename_from_chunks(const ChunkList* list, size_t* index, size_t* position,
                                 size_t* end, char** name);

/* Reads a number from position: base 16 when hexadecimal is set, otherwise base 0 (optional sign,
   "0x" selects base 16 and a leading 0 base 8); leading white space is skipped. When the number
   stops at the end of the chunk and a next chunk exists, the rest of the chunk is read joined with
   the whole next chunk, *index advances and *end becomes the start of that chunk. When it stops
   inside the chunk, *end is the byte it stopped at; at the end of the last chunk *end is not set.
   Text without digits gives 0 (and *end = position, as the C library does). *index < count. */
ChunkNumber extract_int_from_chunks(const ChunkList* list, size_t* index, size_t position,
                                    size_t* end, int hexadecimal);

/* The number fitted to a signed width whose largest value is max, saturating as strtol does. */
int64_t chunk_number_signed(ChunkNumber number, uint64_t max);

/* The number fitted to an unsigned width whose largest value is max (2^w - 1), as strtoul does:
   max on overflow, a negative number taken modulo 2^w. */
uint64_t chunk_number_unsigned(ChunkNumber number, uint64_t max);

#ifdef __cplusplus
}
#endif

#endif
