/*
 * Fuzz entry point of qvc's document reader. The input is a plain rule
 * document (not compressed or enciphered, as with -r); it is compiled in
 * process with its own parse state and without a preload. A document that
 * compiles must give an image that the shared reader accepts; whatever the
 * input, nothing may read or write outside its memory (ASan/UBSan catch it)
 * and the state releases everything it took (LeakSanitizer).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/bio.h>

#include "qvc.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

/* Writes the image to memory and reads it back; aborts when refused. */
static void qvc_fuzz_check_image(const struct qvc_parse *pinfo)
{
	char *buf = NULL;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	uint8_t *img;

	if (f == NULL)
		abort();
	if (qvx_write_filters(pinfo, f) != 0 || fclose(f) != 0)
		abort();
	img = aligned_alloc(8, (len + 7) & ~(size_t)7);
	if (img == NULL)
		abort();
	memcpy(img, buf, len);
	if (qvx_read_filters(len, img) != QVX_READ_OK)
		abort();
	free(img);
	free(buf);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static struct qvc_parse pinfo;
	const struct qvc_config cfg = {.statsfp = NULL, .no_preload = 1};
	BIO *in;

	if (size > (size_t)INT32_MAX)
		return 0;
	qvc_init_case_tables();
	in = BIO_new_mem_buf(data, (int)size);
	if (in == NULL)
		abort();
	BIO_set_mem_eof_return(in, 0);      /* the end of the buffer is the end of the input */
	if (parsefilters(&pinfo, in, &cfg) == 0)
		qvc_fuzz_check_image(&pinfo);
	qvc_parse_release(&pinfo);
	BIO_free(in);
	return 0;
}
