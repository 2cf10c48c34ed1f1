/* The shared harness of the stream modules' fuzz targets (stream_fuzz.h). */
#include "stream_fuzz.h"

#include <stdlib.h>
#include <string.h>

#include "fuzz_host.h"
#include "qva_stats.h"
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
	uint8_t *built, *img;
	size_t len;
	unsigned i;

	for (i = 0; i < used; i++)
		if (cache[i].module == module && cache[i].r3 == r3)
			return cache[i].img;
	if (used == STREAM_FUZZ_IMAGES || (b = qib_new()) == NULL)
		return NULL;
	qib_stream_modules(b, module, r3);
	if (qib_build(b, &built, &len) != 0) {
		qib_free(b);
		return NULL;
	}
	qib_free(b);
	img = aligned_alloc(8, (len + 7) & ~(size_t)7);
	if (img != NULL) {
		memcpy(img, built, len);
		if (qvx_read_filters(len, img) != QVX_READ_OK) {
			free(img);
			img = NULL;
		}
	}
	qib_image_free(built);
	if (img == NULL)
		return NULL;
	qvx_put_u32(qvx_get_ptr(img, QVX_HDR_FSET), QVX_FS_GEN, 1);
	cache[used].module = module;
	cache[used].r3 = r3;
	cache[used++].img = img;
	return img;
}

static void
new_packet(struct qvx_bag *bag, uint8_t *fs, struct qvx_constate *cs)
{
	memset(bag, 0, sizeof(*bag));
	bag->qb_time = 1700000000;
	bag->qb_fs = fs;
	bag->qb_cs = cs;
	bag->qb_dirflag = 1;
	bag->qb_dir = &cs->cs_fwd;
	bag->qb_ifindex = 0xFFFFFFFFu;
}

int
stream_fuzz_run(unsigned module, const uint32_t *r3s, unsigned n, const uint8_t *data, size_t size)
{
	static int started;
	struct qvx_conndesc d;
	struct qvx_constate *cs;
	struct qvx_bag bag;
	uint8_t *img, *fs;
	size_t i = 1;
	int rc = 0;

	if (!started) {
		core_stats_init();
		qvx_init();
		qvx_set_host(&qvx_fuzz_host);
		started = 1;
	}
	if (size < 1 || (img = image_for(module, r3s[data[0] % n])) == NULL)
		return -1;
	fs = qvx_get_ptr(img, QVX_HDR_FSET);
	qvx_process_options(fs);
	memset(&d, 0, sizeof(d));
	d.cd_sets[0] = 1;
	d.cd_proto = 6;
	if ((cs = qvx_constate_alloc(&d)) == NULL)
		return 0;
	new_packet(&bag, fs, cs);
	while (i < size && rc == 0) {
		size_t len = data[i++];

		if (len == 0) {
			qvx_docleanup(&bag);
			new_packet(&bag, fs, cs);
			continue;
		}
		if (len > size - i)
			len = size - i;
		rc = qvx_process(&bag, data + i, (uint32_t)len);
		i += len;
	}
	qvx_docleanup(&bag);
	qvx_constate_free(cs);
	return 0;
}
