/* The kolyenc extension module: registration, decode_usenet_chunks and the list-facing scanners.
   The chunks' bytes are collected while the interpreter lock is held; the lock is released for
   the whole header parse and decode, which touch no Python object, and taken back before any
   result or exception is built. */
#include <Python.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "chunkscan.h"
#include "yencdecode.h"

#if PYTHON_API_VERSION != 1013
#error "kolyenc is built against the Python 2.7 extension API (version 1013)"
#endif

#define KOLYENC_EXPORT __attribute__((visibility("default")))

KOLYENC_EXPORT PyMODINIT_FUNC initkolyenc(void);
KOLYENC_EXPORT PyObject* decode_usenet_chunks(PyObject* self, PyObject* args, PyObject* kwds);
KOLYENC_EXPORT int extract_filename_from_pylist(PyObject* list, int* index, char** position,
                                                char** end, char** name);
KOLYENC_EXPORT long extract_int_from_pylist(PyObject* list, int* index, char** position,
                                            char** end, int hexadecimal);

/* The bytes of a list item, up to its first NUL; 0 with the runtime's exception set when the
   item's bytes cannot be taken. */
static int chunk_from_object(PyObject* item, Chunk* chunk) {
  const char* bytes = item != NULL ? PyString_AsString(item) : NULL;
  if (bytes == NULL) return 0;
  chunk->bytes = bytes;
  chunk->length = strlen(bytes);
  return 1;
}

/* The chunks of a tuple that holds the references to them; NULL with an exception set when an
   item's bytes cannot be taken or no memory can be had. *count 0 needs no array. */
static Chunk* collect_chunks(PyObject* items, size_t* count) {
  Py_ssize_t n = PyTuple_GET_SIZE(items);
  *count = (size_t)n;
  if (n == 0) return NULL;
  Chunk* chunks = (size_t)n <= SIZE_MAX / sizeof(Chunk) ? malloc((size_t)n * sizeof(Chunk)) : NULL;
  if (chunks == NULL) {
    PyErr_NoMemory();
    return NULL;
  }
  for (Py_ssize_t i = 0; i < n; i++) {
    if (!chunk_from_object(PyTuple_GET_ITEM(items, i), &chunks[i])) {
      free(chunks);
      return NULL;
    }
  }
  return chunks;
}

/* The tuple around the decoded bytes, which are the first count bytes of data: data is cut to
   them in place (a one-byte result is made by the runtime as usual, which shares it). Takes over
   the reference to data. */
static PyObject* build_result(PyObject* data, const DecodeResult* result) {
  if (result->count == 1) {
    PyObject* single = PyString_FromStringAndSize(PyString_AS_STRING(data), 1);
    Py_DECREF(data);
    data = single;
  } else if (_PyString_Resize(&data, (Py_ssize_t)result->count) < 0) {
    data = NULL;
  }
  if (data == NULL) return NULL;
  PyObject* name = PyUnicode_DecodeLatin1(result->name, (Py_ssize_t)strlen(result->name), NULL);
  if (name == NULL) {
    Py_DECREF(data);
    return NULL;
  }
  PyObject* tuple = Py_BuildValue("(S,S,L,L,O)", data, name, (PY_LONG_LONG)result->crc,
                                  (PY_LONG_LONG)result->expected,
                                  result->matched ? Py_True : Py_False);
  Py_DECREF(data);
  Py_DECREF(name);
  return tuple;
}

PyObject* decode_usenet_chunks(PyObject* self, PyObject* args, PyObject* kwds) {
  PyObject* list;
  int nr_bytes;
  (void)self;
  (void)kwds;
  if (!PyArg_ParseTuple(args, "Oi:decode_usenet_chunks", &list, &nr_bytes)) return NULL;
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "Expected list");
    return NULL;
  }
  size_t capacity;
  if (!decode_buffer_size(nr_bytes, &capacity)) return PyErr_NoMemory();
  /* The bytes are decoded straight into the result string, so they are neither copied nor held
     twice; no other code can see the new string, so it is written with the lock released. */
  PyObject* data = PyString_FromStringAndSize(NULL, (Py_ssize_t)capacity);
  if (data == NULL) return PyErr_NoMemory();
  unsigned char* out = (unsigned char*)PyString_AS_STRING(data);

  /* The tuple holds a reference to every chunk until the lock is held again, whatever other
     threads do to the list meanwhile. */
  PyObject* items = PyList_AsTuple(list);
  size_t count = 0;
  Chunk* collected = items != NULL ? collect_chunks(items, &count) : NULL;
  if (items == NULL || (collected == NULL && count > 0)) {
    Py_XDECREF(items);
    Py_DECREF(data);
    return NULL;
  }

  ChunkList chunks = {collected, count};
  DecodeResult result;
  DecodeStatus status;
  Py_BEGIN_ALLOW_THREADS
  status = decode_chunks(&chunks, out, capacity, &result);
  Py_END_ALLOW_THREADS

  free(collected);
  Py_DECREF(items);
  PyObject* tuple = NULL;
  if (status == kDecodeOk) {
    tuple = build_result(data, &result);
  } else {
    Py_DECREF(data);
  }
  free(result.name);
  if (status == kDecodeNoMemory) return PyErr_NoMemory();
  if (status == kDecodeNoArticle) PyErr_SetString(PyExc_ValueError, "Could not get filename");
  return tuple;
}

/* The chunk at index: 1, or 0 with the runtime's exception set when the index is outside the
   list (IndexError from the list accessor) or the item's bytes cannot be taken. */
static size_t chunk_window(PyObject* list, int index, Chunk window[2]) {
  return (size_t)chunk_from_object(PyList_GetItem(list, (Py_ssize_t)index), &window[0]);
}

/* Adds the chunk after the window's one, when the list has it: a name or a number that runs to
   the end of its chunk reads on into it, and only then is that item touched. An item whose bytes
   cannot be taken is left out, with the runtime's exception set for the caller. */
static void widen_window(PyObject* list, int index, ChunkList* chunks, Chunk window[2]) {
  if ((Py_ssize_t)index + 1 < PyList_Size(list) &&
      chunk_from_object(PyList_GetItem(list, (Py_ssize_t)index + 1), &window[1])) {
    chunks->count = 2;
  }
}

int extract_filename_from_pylist(PyObject* list, int* index, char** position, char** end,
                                 char** name) {
  Chunk window[2];
  ChunkList chunks = {window, chunk_window(list, *index, window)};
  if (chunks.count == 0) return 0;
  size_t at = 0;
  size_t from = (size_t)(*position - window[0].bytes);
  if (*name == NULL && line_end_in_chunk(&window[0], from) == window[0].length) {
    widen_window(list, *index, &chunks, window);
  }
  size_t stop;
  int found = extract_filename_from_chunks(&chunks, &at, &from, &stop, name);
  if (found < 0) {
    PyErr_NoMemory();
    return 0;
  }
  *index += (int)at;
  *position = (char*)window[at].bytes + from;
  if (found) *end = (char*)window[at].bytes + stop;
  return found;
}

long extract_int_from_pylist(PyObject* list, int* index, char** position, char** end,
                             int hexadecimal) {
  Chunk window[2];
  ChunkList chunks = {window, chunk_window(list, *index, window)};
  if (chunks.count == 0) return 0;
  size_t at = 0;
  size_t from = (size_t)(*position - window[0].bytes);
  size_t stop = SIZE_MAX; /* stays when the number runs to the end of the last chunk */
  ChunkNumber number = extract_int_from_chunks(&chunks, &at, from, &stop, hexadecimal);
  if (stop == SIZE_MAX) {
    widen_window(list, *index, &chunks, window);
    if (chunks.count == 2) number = extract_int_from_chunks(&chunks, &at, from, &stop, hexadecimal);
  }
  *index += (int)at;
  if (stop != SIZE_MAX) *end = (char*)window[at].bytes + stop;
  if (hexadecimal) return (long)(unsigned long)chunk_number_unsigned(number, ULONG_MAX);
  return (long)chunk_number_signed(number, LONG_MAX);
}

static PyMethodDef kolyenc_methods[] = {
    {"decode_usenet_chunks", (PyCFunction)(void (*)(void))decode_usenet_chunks,
     METH_VARARGS | METH_KEYWORDS, "decode_usenet_chunks(list_of_chunks, nr_bytes)"},
    {NULL, NULL, 0, NULL}};

PyMODINIT_FUNC initkolyenc(void) {
  PyObject* module =
      Py_InitModule4("kolyenc", kolyenc_methods, "Raw yenc operations", NULL, PYTHON_API_VERSION);
  if (module == NULL) return;
  PyModule_AddStringConstant(module, "__version__", "3.0.2");
}
