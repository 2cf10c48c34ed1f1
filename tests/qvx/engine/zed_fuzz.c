/*
 * Fuzz target of the zed module: random compressed data in each format
 * (stream_fuzz.h); the seeds are valid streams of every format.
 */
#include "qvx_image.h"
#include "stream_fuzz.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static const uint32_t zed_formats[] = { 0, 1, 2, 3, 4 };

int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return stream_fuzz_run(QVX_MOD_ZED, zed_formats, sizeof(zed_formats) / sizeof(zed_formats[0]),
	    data, size);
}
