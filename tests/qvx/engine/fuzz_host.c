/* The host of the engine's fuzz targets and their shared steps (fuzz_host.h). */
#include "fuzz_host.h"

#include <stdlib.h>
#include <string.h>

#include "qva_stats.h"
#include "qvx_image.h"
#include "qvx_imagebuilder.h"

static int
fuzz_log_action(struct qvx_bag *bag, int status, int action, uint32_t filter_id, uint64_t pos,
    int withdata, const char *note, int notelen)
{
	(void)action, (void)filter_id, (void)pos, (void)notelen;
	if (withdata && bag->qb_logdata != NULL && bag->qb_loglen > 0) {
		volatile uint8_t x = bag->qb_logdata[bag->qb_loglen - 1];
		(void)x;
	}
	if (note != NULL && notelen == 0)
		(void)strlen(note);
	if (status != 0)
		bag->qb_cs->cs_flags |= QVX_CSF_LOGGED;
	return 0;
}

static void fuzz_drule_add(const void *drule, void *pkt) { (void)drule, (void)pkt; }
static void fuzz_zrg_flush(void *dom, void *group) { (void)dom, (void)group; }

const struct qvx_host_ops qvx_fuzz_host = {
	.log_action = fuzz_log_action,
	.drule_add = fuzz_drule_add,
	.zrg_flush = fuzz_zrg_flush,
};

void
fuzz_host_start(void)
{
	static int started;

	if (started)
		return;
	core_stats_init();
	qvx_init();
	qvx_set_host(&qvx_fuzz_host);
	started = 1;
}

uint8_t *
fuzz_host_image(struct qib *b)
{
	uint8_t *built, *img;
	size_t len;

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
	if (img != NULL)
		qvx_put_u32(qvx_get_ptr(img, QVX_HDR_FSET), QVX_FS_GEN, 1);
	return img;
}

static void
open_packet(struct qvx_bag *bag, uint8_t *fs, struct qvx_constate *cs)
{
	memset(bag, 0, sizeof(*bag));
	bag->qb_time = 1700000000;
	bag->qb_fs = fs;
	bag->qb_cs = cs;
	bag->qb_dirflag = 1;
	bag->qb_dir = &cs->cs_fwd;
	bag->qb_ifindex = 0xFFFFFFFFu;
}

void
fuzz_host_stream(uint8_t *fs, const uint8_t *data, size_t size)
{
	struct qvx_conndesc d;
	struct qvx_constate *cs;
	struct qvx_bag bag;
	size_t i = 0;
	int rc = 0;

	memset(&d, 0, sizeof(d));
	d.cd_sets[0] = 1;
	d.cd_proto = 6;
	if ((cs = qvx_constate_alloc(&d)) == NULL)
		return;
	open_packet(&bag, fs, cs);
	while (i < size && rc == 0) {
		size_t len = data[i++];

		if (len == 0) {
			qvx_docleanup(&bag);
			open_packet(&bag, fs, cs);
			continue;
		}
		if (len > size - i)
			len = size - i;
		rc = qvx_process(&bag, data + i, (uint32_t)len);
		i += len;
	}
	qvx_docleanup(&bag);
	qvx_constate_free(cs);
}
