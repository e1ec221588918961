/* The yEnc article decoder: header and part lines, the data with its CRC-32, the trailer's crc32
   value. Plain C over collected chunks, holding no Python object, so that it runs with the
   interpreter lock released. */
#ifndef KOLYENC_YENCDECODE_H
#define KOLYENC_YENCDECODE_H

#include <stddef.h>
#include <stdint.h>

#include "chunkscan.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  kDecodeOk,
  kDecodeNoArticle, /* no "=ybegin" or "name=" within reach, or nothing decoded */
  kDecodeNoMemory   /* memory for the name could not be had */
} DecodeStatus;

typedef struct {
  char* name;        /* the file name's bytes, NUL-terminated (malloc'd; the caller frees it) */
  size_t count;      /* bytes stored in the output buffer */
  uint32_t crc;      /* CRC-32 register over the stored bytes, without the final complement */
  uint32_t expected; /* complement of the trailer's crc32 value, 0 when none was read */
  int matched;       /* crc == expected */
} DecodeResult;

/* Output buffer size for a size estimate: nr_bytes x 1.1 truncated toward zero. Returns 0 when
   that is negative or does not fit a signed 32-bit integer (no buffer can be had for it). */
int decode_buffer_size(int32_t nr_bytes, size_t* size);

/* Decodes one article into out (capacity bytes; never written beyond). result->name is set (or
   NULL) on every status and always belongs to the caller. */
DecodeStatus decode_chunks(const ChunkList* list, unsigned char* out, size_t capacity,
                           DecodeResult* result);

/* The data loops the decoder can run: "portable" (the reference) and, on x86-64, "avx512" (with
   AVX-512 BW and VBMI2) and "avx2". decode_chunks runs the fastest one available, chosen when the
   module is loaded. */
int decode_variant_available(const char* name);
/* decode_chunks with the named loop (the portable one when name is not available). */
DecodeStatus decode_chunks_variant(const char* name, const ChunkList* list, unsigned char* out,
                                   size_t capacity, DecodeResult* result);

#ifdef __cplusplus
}
#endif

#endif
