/*
 * The zlib names of the zed module.  The driver's own build compiles zlib
 * in with every symbol prefixed "zqva_"; the user-space build links the
 * system zlib, whose plain names these map to.
 */
#ifndef QVX_ZLIB_H
#define QVX_ZLIB_H

#include <zlib.h>

typedef z_stream zqva_z_stream;
#define zqva_inflateInit2_ inflateInit2_
#define zqva_inflate       inflate
#define zqva_inflateEnd    inflateEnd
#define zqva_crc32         crc32

#endif /* QVX_ZLIB_H */
