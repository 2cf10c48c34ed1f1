/*
 * Fuzz entry point of the lex module: a fixed image (from the image
 * builder) whose connection type runs an HTTP request grammar over the
 * forward stream, and random stream data.  The input is a sequence of
 * chunks, each a u8 length and that many bytes; a length of 0 starts a
 * new packet.  Nothing may read or write outside what it was given
 * (ASan/UBSan), leak, or hang; the plugs read every byte of the tokens
 * they are handed.
 */
#include <stdint.h>
#include <stdlib.h>

#include "fuzz_host.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "qvx_imagebuilder.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int
fuzz_plug(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len)
{
	volatile uint8_t sum = 0;

	(void)cs, (void)pkt;
	for (uint32_t i = 0; i <= len && tok != NULL; i++)
		sum ^= tok[i];  /* the token and its NUL */
	return 0;
}

int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static uint8_t *fs;

	if (fs == NULL) {
		struct qib *b;
		uint8_t *img;

		fuzz_host_start();
		for (uint32_t id = 1; id < QVX_PLUG_NROWS; id++)
			qvx_plug_reg(id, fuzz_plug);
		if ((b = qib_new()) == NULL)
			abort();
		qib_lex_http(b);
		if ((img = fuzz_host_image(b)) == NULL)
			abort();
		fs = qvx_get_ptr(img, QVX_HDR_FSET);
		qvx_process_options(fs);
	}
	fuzz_host_stream(fs, data, size);
	return 0;
}
