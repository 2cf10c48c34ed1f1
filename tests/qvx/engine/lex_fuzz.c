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
#include <string.h>

#include "qva_stats.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "qvx_imagebuilder.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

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

static const struct qvx_host_ops fuzz_host = {
	.log_action = fuzz_log_action,
	.drule_add = fuzz_drule_add,
	.zrg_flush = fuzz_zrg_flush,
};

static int
fuzz_plug(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len)
{
	volatile uint8_t sum = 0;

	(void)cs, (void)pkt;
	for (uint32_t i = 0; i <= len && tok != NULL; i++)
		sum ^= tok[i];  /* the token and its NUL */
	return 0;
}

static uint8_t *
build_image(void)
{
	struct qib *b = qib_new();
	uint8_t *img, *copy;
	size_t len;

	qib_lex_http(b);
	if (qib_build(b, &img, &len) != 0)
		abort();
	qib_free(b);
	copy = aligned_alloc(8, (len + 7) & ~(size_t)7);
	if (copy == NULL)
		abort();
	memcpy(copy, img, len);
	qib_image_free(img);
	if (qvx_read_filters(len, copy) != QVX_READ_OK)
		abort();
	return copy;
}

static void
open_packet(struct qvx_bag *bag, const uint8_t *fs, struct qvx_constate *cs)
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
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static uint8_t *fs;
	struct qvx_conndesc d;
	struct qvx_constate *cs;
	struct qvx_bag bag;
	size_t i = 0;
	int rc = 0;

	if (fs == NULL) {
		core_stats_init();
		qvx_init();
		qvx_set_host(&fuzz_host);
		for (uint32_t id = 1; id < QVX_PLUG_NROWS; id++)
			qvx_plug_reg(id, fuzz_plug);
		fs = qvx_get_ptr(build_image(), QVX_HDR_FSET);
		qvx_put_u32(fs, QVX_FS_GEN, 1);
		qvx_process_options(fs);
	}
	memset(&d, 0, sizeof(d));
	d.cd_sets[0] = 1;
	d.cd_proto = 6;
	cs = qvx_constate_alloc(&d);
	if (cs == NULL)
		return 0;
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
	return 0;
}
