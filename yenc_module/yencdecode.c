/* Decodes one yEnc article body given as chunks: finds the "=ybegin" header and the optional
   "=ypart" line, decodes the data (escapes, doubled leading dots, CR and LF dropped) and reads the
   trailer's crc32 value. Header and trailer numbers are read and combined in 64 bits, so every
   build gives the same result for the same article. */
#include "yencdecode.h"

#include <string.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

/* A run of data decoded by a fast loop, entered with no escape pending and inside a line.
   in holds length bytes of one chunk, out has room for room bytes; while fewer than safe bytes
   have been stored, every "=" is an escape (the trailer cannot begin yet). The loop stores what
   it decodes, updates *escape and *line as the general loop would, sets *stored and returns the
   bytes it consumed; it may stop at any byte, and the general loop goes on from there. */
typedef size_t (*DecodeRun)(const unsigned char* in, size_t length, unsigned char* out,
                            size_t room, size_t safe, int* escape, int* line, size_t* stored);

/* The reference: plain bytes only, up to the first "=", CR or LF. */
static size_t decode_run_portable(const unsigned char* in, size_t length, unsigned char* out,
                                  size_t room, size_t safe, int* escape, int* line,
                                  size_t* stored) {
  (void)safe;
  (void)escape;
  (void)line;
  size_t stop = length < room ? length : room;
  size_t p = 0;
  while (stop - p >= sizeof(uint64_t)) {
    uint64_t word;
    memcpy(&word, in + p, sizeof word);
    if (has_special_byte(word)) break;
    word = minus_42_each(word);
    memcpy(out + p, &word, sizeof word);
    p += sizeof word;
  }
  while (p < stop && in[p] != '=' && in[p] != '\r' && in[p] != '\n') {
    out[p] = (unsigned char)(in[p] - 42);
    p++;
  }
  *stored = p;
  return p;
}

#if defined(__x86_64__)
/* The masks of one block of width bytes (bit j for byte j): its "=", CR, LF and "." bytes. The
   block is decoded with masks only when it holds no "==" (an escaped "=") and no "." right after
   a CR or LF (the leading-dot rules); then "=" is dropped and escapes the byte after it (which
   loses a further 64), CR and LF are dropped, and the kept bytes are packed together. */
typedef struct {
  uint64_t keep;    /* the bytes stored */
  uint64_t escaped; /* the bytes after an "=" */
  int pending;      /* the block ends with an "=" that escapes the next block's first byte */
  int linestart;    /* a line end followed only by CRs (and that "=") ends the block */
} BlockMasks;

static int analyse_block(uint64_t eq, uint64_t cr, uint64_t lf, uint64_t dot, unsigned width,
                         BlockMasks* block) {
  const uint64_t all = width == 64 ? ~(uint64_t)0 : ((uint64_t)1 << width) - 1;
  const uint64_t last = (uint64_t)1 << (width - 1);
  const uint64_t escaped = (eq << 1) & all;
  const uint64_t crs = cr & ~escaped, lfs = lf & ~escaped, dots = dot & ~escaped;
  if ((eq & escaped) != 0 || (dots & ((crs | lfs) << 1)) != 0) return 0;
  block->keep = ~(eq | crs | lfs) & all;
  block->escaped = escaped;
  block->pending = (eq & last) != 0;
  const uint64_t effective = ~(crs | (eq & last)) & all;
  block->linestart =
      effective != 0 && ((lfs >> (63 - __builtin_clzll(effective))) & 1) != 0;
  return 1;
}

/* Where a masked loop stopped: a block that left an escape or a line start pending hands over to
   the general loop; otherwise the portable loop goes on from there. */
static size_t finish_run(const BlockMasks* block, const unsigned char* in, size_t length,
                         unsigned char* out, size_t room, size_t safe, int* escape, int* line,
                         size_t p, size_t n, size_t* stored) {
  if (block->pending || block->linestart) {
    if (block->pending) *escape = 1;
    if (block->linestart) *line = kLineStart;
    *stored = n;
    return p;
  }
  size_t tail = 0;
  p += decode_run_portable(in + p, length - p, out + n, room - n, safe, escape, line, &tail);
  *stored = n + tail;
  return p;
}

#define KOLYENC_AVX512_TARGET "avx512f,avx512bw,avx512vbmi2,popcnt"
#define KOLYENC_AVX2_TARGET "avx2,popcnt"

/* 64 bytes at a time, packed by the byte compress of AVX-512 VBMI2. */
__attribute__((target(KOLYENC_AVX512_TARGET))) static size_t decode_run_avx512(
    const unsigned char* in, size_t length, unsigned char* out, size_t room, size_t safe,
    int* escape, int* line, size_t* stored) {
  const __m512i equals = _mm512_set1_epi8('='), cr = _mm512_set1_epi8('\r');
  const __m512i lf = _mm512_set1_epi8('\n'), dot = _mm512_set1_epi8('.');
  const __m512i fortytwo = _mm512_set1_epi8(42), sixtyfour = _mm512_set1_epi8(64);
  size_t p = 0, n = 0;
  BlockMasks block = {0, 0, 0, 0};
  while (length - p >= 64 && room - n >= 64 && safe >= n + 64 && !block.pending &&
         !block.linestart) {
    const __m512i v = _mm512_loadu_si512((const void*)(in + p));
    if (!analyse_block(_mm512_cmpeq_epi8_mask(v, equals), _mm512_cmpeq_epi8_mask(v, cr),
                       _mm512_cmpeq_epi8_mask(v, lf), _mm512_cmpeq_epi8_mask(v, dot), 64,
                       &block)) {
      break;
    }
    __m512i value = _mm512_sub_epi8(v, fortytwo);
    value = _mm512_mask_sub_epi8(value, block.escaped, value, sixtyfour);
    _mm512_storeu_si512((void*)(out + n), _mm512_maskz_compress_epi8(block.keep, value));
    n += (size_t)_mm_popcnt_u64(block.keep);
    p += 64;
  }
  return finish_run(&block, in, length, out, room, safe, escape, line, p, n, stored);
}

/* PackShuffles[m]: the positions of the bits set in m, lowest first, as byte-shuffle indices. */
static uint64_t PackShuffles[256];

__attribute__((target(KOLYENC_AVX2_TARGET))) static inline unsigned movemask_equal(__m256i v,
                                                                                  char c) {
  return (unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)));
}

/* Packs the kept bytes of the eight-byte halves of a 16-byte lane to out; returns their count. */
__attribute__((target(KOLYENC_AVX2_TARGET))) static inline size_t pack_lane(__m128i lane,
                                                                           unsigned keep,
                                                                           unsigned char* out) {
  const unsigned low = keep & 0xFF, high = (keep >> 8) & 0xFF;
  const __m128i shuffle = _mm_set_epi64x((long long)(PackShuffles[high] + 0x0808080808080808u),
                                         (long long)PackShuffles[low]);
  const __m128i packed = _mm_shuffle_epi8(lane, shuffle);
  const size_t first = (size_t)_mm_popcnt_u32(low);
  _mm_storel_epi64((__m128i*)out, packed);
  _mm_storel_epi64((__m128i*)(out + first), _mm_unpackhi_epi64(packed, packed));
  return first + (size_t)_mm_popcnt_u32(high);
}

/* 32 bytes at a time, packed eight bytes at a time by byte shuffles from a table. */
__attribute__((target(KOLYENC_AVX2_TARGET))) static size_t decode_run_avx2(
    const unsigned char* in, size_t length, unsigned char* out, size_t room, size_t safe,
    int* escape, int* line, size_t* stored) {
  const __m256i fortytwo = _mm256_set1_epi8(42), sixtyfour = _mm256_set1_epi8(64);
  size_t p = 0, n = 0;
  BlockMasks block = {0, 0, 0, 0};
  while (length - p >= 32 && room - n >= 32 && safe >= n + 32 && !block.pending &&
         !block.linestart) {
    const __m256i v = _mm256_loadu_si256((const __m256i*)(in + p));
    const unsigned eq = movemask_equal(v, '=');
    if (!analyse_block(eq, movemask_equal(v, '\r'), movemask_equal(v, '\n'),
                       movemask_equal(v, '.'), 32, &block)) {
      break;
    }
    /* The byte after each "=" loses a further 64: the "=" mask moved up by one byte. */
    const __m256i equals = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('='));
    const __m256i before = _mm256_alignr_epi8(
        equals, _mm256_permute2x128_si256(equals, equals, 0x08), 15);
    const __m256i value =
        _mm256_sub_epi8(_mm256_sub_epi8(v, fortytwo), _mm256_and_si256(before, sixtyfour));
    const unsigned keep = (unsigned)block.keep;
    n += pack_lane(_mm256_castsi256_si128(value), keep & 0xFFFF, out + n);
    n += pack_lane(_mm256_extracti128_si256(value, 1), keep >> 16, out + n);
    p += 32;
  }
  return finish_run(&block, in, length, out, room, safe, escape, line, p, n, stored);
}

/* AVX state saved by the operating system, and the ZMM state too when zmm is set. */
static int has_vector_state(int zmm) {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_POPCNT)) return 0;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  const unsigned wanted = zmm ? 0xE6 : 0x06;
  return (lo & wanted) == wanted;
}

static int has_avx512_vbmi2(void) {
  unsigned a, b, c, d;
  return has_vector_state(1) && __get_cpuid_count(7, 0, &a, &b, &c, &d) &&
         (b & bit_AVX512F) && (b & bit_AVX512BW) && (c & bit_AVX512VBMI2);
}

static int has_avx2(void) {
  unsigned a, b, c, d;
  return has_vector_state(0) && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#endif

static DecodeRun chosen_run = decode_run_portable;

/* The fast loop is chosen once, when the module is loaded. */
__attribute__((constructor)) static void choose_decode_run(void) {
#if defined(__x86_64__)
  for (unsigned m = 0; m < 256; m++) {
    uint64_t shuffle = 0;
    unsigned filled = 0;
    for (unsigned j = 0; j < 8; j++) {
      if (m & (1u << j)) shuffle |= (uint64_t)j << (8 * filled++);
    }
    PackShuffles[m] = shuffle;
  }
  if (has_avx512_vbmi2()) {
    chosen_run = decode_run_avx512;
  } else if (has_avx2()) {
    chosen_run = decode_run_avx2;
  }
#endif
}

static DecodeRun decode_run_named(const char* name) {
  if (strcmp(name, "portable") == 0) return decode_run_portable;
#if defined(__x86_64__)
  if (strcmp(name, "avx512") == 0) return has_avx512_vbmi2() ? decode_run_avx512 : NULL;
  if (strcmp(name, "avx2") == 0) return has_avx2() ? decode_run_avx2 : NULL;
#endif
  return NULL;
}

int decode_variant_available(const char* name) { return decode_run_named(name) != NULL; }

/* Decodes the bytes after the cursor into out. Returns 1 when the trailer was recognised (the
   cursor then stands on it), 0 when the chunks ran out or the buffer filled. */
static int decode_data(DecodeRun run, const ChunkList* list, size_t* index, size_t* position,
                       int64_t threshold, unsigned char* out, size_t capacity, size_t* count) {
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
      /* Output below safe is stored while every "=" is still an escape. */
      size_t safe = threshold < 0 ? 0 : (uint64_t)threshold >= SIZE_MAX ? SIZE_MAX
                                                                        : (size_t)threshold + 1;
      size_t stored = 0;
      p += run(bytes + p, length - p, out + n, capacity - n, safe > n ? safe - n : 0, &escape,
               &line, &stored);
      n += stored;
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

static DecodeStatus decode_chunks_with(DecodeRun run, const ChunkList* list, unsigned char* out,
                                       size_t capacity, DecodeResult* result) {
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
  int trailer =
      decode_data(run, list, &index, &position, threshold, out, capacity, &result->count);
  result->crc = UpdateCrc32(0xFFFFFFFFu, result->count, out);
  if (trailer) read_trailer_crc(list, index, position, result);
  return result->count > 0 ? kDecodeOk : kDecodeNoArticle;
}

DecodeStatus decode_chunks(const ChunkList* list, unsigned char* out, size_t capacity,
                           DecodeResult* result) {
  return decode_chunks_with(chosen_run, list, out, capacity, result);
}

DecodeStatus decode_chunks_variant(const char* name, const ChunkList* list, unsigned char* out,
                                   size_t capacity, DecodeResult* result) {
  DecodeRun run = decode_run_named(name);
  if (run == NULL) run = decode_run_portable;
  return decode_chunks_with(run, list, out, capacity, result);
}
