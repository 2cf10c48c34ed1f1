/*
 * Fuzz target of the uri module: the normaliser and both searches over
 * random request text, under each option flag (stream_fuzz.h).
 */
#include "qvx_int.h"
#include "stream_fuzz.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static const uint32_t uri_flags[] = {
	0, QVX_URI_NOUTF8, QVX_URI_NODOUBLE, QVX_URI_TOLERANT, QVX_URI_RAW, QVX_URI_QUERYTEXT,
	QVX_URI_NOSEARCH, QVX_URI_TOLERANT | QVX_URI_NODOUBLE | QVX_URI_NOUTF8,
};

int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return stream_fuzz_run(QVX_MOD_URI, uri_flags, sizeof(uri_flags) / sizeof(uri_flags[0]), data,
	    size);
}
