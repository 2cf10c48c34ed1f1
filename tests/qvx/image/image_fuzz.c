/*
 * Fuzz entry point of the image reader.  The input is a plain (not yet
 * scrambled) image, so that the fuzzer's mutations land on fields rather
 * than on the scrambled stream, where one flipped byte changes every byte
 * behind it.  Each input is scrambled into an 8-aligned copy of exactly
 * its size, read in full and in mini mode, and the profile of a converted
 * image is exported.  Nothing may read or write outside the copy
 * (ASan/UBSan catch it).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qvx_image.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void
read_once(const uint8_t *data, size_t size, int mini)
{
	/* exactly `size` bytes, 8-aligned, so that ASan sees any overrun */
	size_t cap = (size + 7) & ~(size_t)7;
	uint8_t *img = aligned_alloc(8, cap ? cap : 8);
	int rc;

	if (img == NULL)
		return;
	memcpy(img, data, size);
	{
		struct qvx_scrambler s;

		qvx_scrambler_init(&s);
		qvx_scramble(&s, img + QVX_IMG_SCRAMBLE_AT,
		    size - QVX_IMG_SCRAMBLE_AT - 4);
	}
	if (mini)
		rc = qvx_read_filters_mini(size, img);
	else
		rc = qvx_read_filters(size, img);
	if (rc == QVX_READ_OK && !mini) {
		const uint8_t *fset = qvx_get_ptr(img, QVX_HDR_FSET);
		uint8_t out[4096];
		size_t need = qvx_profile_size(fset);

		(void)need;
		(void)qvx_profile_write(fset, out, sizeof(out), 0);
	}
	free(img);
}

int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* the configuration load refuses shorter images before the reader */
	if (size < QVX_IMG_SCRAMBLE_AT + 4)
		return 0;
	read_once(data, size, 0);
	read_once(data, size, 1);
	return 0;
}
