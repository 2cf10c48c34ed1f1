/* The shared harness of the stream modules' fuzz targets (stream_fuzz.h). */
#include "stream_fuzz.h"

#include "fuzz_host.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "qvx_imagebuilder.h"

#define STREAM_FUZZ_IMAGES 16

/* The read image of (module, r3), built on first use and kept. */
static uint8_t *
image_for(unsigned module, uint32_t r3)
{
	static struct {
		unsigned module;
		uint32_t r3;
		uint8_t *img;
	} cache[STREAM_FUZZ_IMAGES];
	static unsigned used;
	struct qib *b;
	uint8_t *img;
	unsigned i;

	for (i = 0; i < used; i++)
		if (cache[i].module == module && cache[i].r3 == r3)
			return cache[i].img;
	if (used == STREAM_FUZZ_IMAGES || (b = qib_new()) == NULL)
		return NULL;
	qib_stream_modules(b, module, r3);
	if ((img = fuzz_host_image(b)) == NULL)
		return NULL;
	cache[used].module = module;
	cache[used].r3 = r3;
	cache[used++].img = img;
	return img;
}

int
stream_fuzz_run(unsigned module, const uint32_t *r3s, unsigned n, const uint8_t *data, size_t size)
{
	uint8_t *img, *fs;

	fuzz_host_start();
	if (size < 1 || (img = image_for(module, r3s[data[0] % n])) == NULL)
		return -1;
	fs = qvx_get_ptr(img, QVX_HDR_FSET);
	qvx_process_options(fs);
	fuzz_host_stream(fs, data + 1, size - 1);
	return 0;
}
