#!/usr/bin/env bash
# Checks the built kolyenc.so: it needs only libpython2.7 and the C library, and exports only
# the module's entry points.
set -euo pipefail
module=$1

needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
if [ "$needed" != "libc.so.6 libpython2.7.so.1.0 " ]; then
  echo "unexpected libraries needed: $needed" >&2
  exit 1
fi

exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
wanted="decode_usenet_chunks extract_filename_from_pylist extract_int_from_pylist initkolyenc "
if [ "$exported" != "$wanted" ]; then
  echo "unexpected exported symbols: $exported" >&2
  exit 1
fi
echo "needed: $needed"
echo "exported: $exported"
