/*
 * Fuzz entry point of the payload engine: an image and the data of one
 * connection.  The input is
 *
 *   u32     L, the length of the image (host order)
 *   L       a plain (not yet scrambled) compiled image
 *   u8      n: the connection's filter sets (low 3 bits), then n ids
 *   ...     chunks: u8 length, u8 flags (bit 0 backward, bit 1 a new
 *           packet starts here, bit 2 evaluate a rule context), data
 *
 * The image is scrambled into an 8-aligned copy of exactly its size and
 * read with the validating reader; a refused image ends the run.  Then
 * the chunks go through qvx_process as connection tracking would hand
 * them (a non-zero result ends the inspection), with qvx_docleanup after
 * every packet.  Nothing may read or write outside what it was given
 * (ASan/UBSan), leak, or hang.  An input whose image the reader refuses is
 * refused (-1), as is an input too short to hold one: it reaches nothing
 * of the engine.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_host.h"
#include "qvx_engine.h"
#include "qvx_image.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static uint8_t *
load_image(const uint8_t *data, uint32_t len)
{
	size_t cap = ((size_t)len + 7) & ~(size_t)7;
	uint8_t *img = aligned_alloc(8, cap);
	struct qvx_scrambler s;

	if (img == NULL)
		return NULL;
	memcpy(img, data, len);
	qvx_scrambler_init(&s);
	qvx_scramble(&s, img + QVX_IMG_SCRAMBLE_AT, len - QVX_IMG_SCRAMBLE_AT - 4);
	if (qvx_read_filters(len, img) != QVX_READ_OK || qvx_get_ptr(img, QVX_HDR_FSET) == NULL) {
		free(img);
		return NULL;
	}
	return img;
}

static void
context_once(uint8_t *fs, uint8_t pick)
{
	uint32_t n = qvx_get_u32(fs, QVX_FS_NCTX);
	uint8_t *ctx = qvx_get_ptr(fs, QVX_FS_CTX);
	struct qvx_ctxpkt p;

	if (n == 0 || ctx == NULL)
		return;
	memset(&p, 0, sizeof(p));
	p.cp_time = 1700000000;
	p.cp_ifindex = 0xFFFFFFFFu;
	p.cp_proto = 6;
	p.cp_hasports = 1;
	p.cp_ipv6 = (pick & 0x41) == 0x41;
	qvx_context_reval(fs, ctx + (size_t)(pick % n) * QVX_CX_SIZE, NULL, &p);
}

static void
run_connection(uint8_t *fs, const uint8_t *p, size_t n)
{
	struct qvx_conndesc d;
	struct qvx_constate *cs;
	struct qvx_bag bag;
	size_t i, k, sets;
	int open = 0, rc = 0;

	memset(&d, 0, sizeof(d));
	if (n == 0)
		return;
	sets = p[0] & 7;
	for (i = 1, k = 0; k < sets && i < n; k++, i++)
		d.cd_sets[k] = p[i];
	d.cd_proto = 6;
	cs = qvx_constate_alloc(&d);
	if (cs == NULL)
		return;
	memset(&bag, 0, sizeof(bag));
	while (i + 2 <= n && rc == 0) {
		size_t len = p[i], fl = p[i + 1];

		i += 2;
		if (len > n - i)
			len = n - i;
		if (fl & 4)
			context_once(fs, (uint8_t)len);
		if (!open || (fl & 2)) {
			if (open)
				qvx_docleanup(&bag);
			memset(&bag, 0, sizeof(bag));
			bag.qb_time = 1700000000;
			bag.qb_fs = fs;
			bag.qb_cs = cs;
			bag.qb_dirflag = fl & 1;
			bag.qb_dir = (fl & 1) ? &cs->cs_bwd : &cs->cs_fwd;
			bag.qb_ifindex = 0xFFFFFFFFu;
			open = 1;
		}
		rc = qvx_process(&bag, p + i, (uint32_t)len);
		i += len;
	}
	if (open)
		qvx_docleanup(&bag);
	qvx_constate_free(cs);
}

int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint32_t len;
	uint8_t *img, *fs;

	fuzz_host_start();
	if (size < 4)
		return -1;
	memcpy(&len, data, 4);
	if (len > size - 4 || len < QVX_IMG_SCRAMBLE_AT + 4)
		return -1;
	img = load_image(data + 4, len);
	if (img == NULL)
		return -1;
	fs = qvx_get_ptr(img, QVX_HDR_FSET);
	qvx_put_u32(fs, QVX_FS_GEN, 1);
	qvx_process_options(fs);
	run_connection(fs, data + 4 + len, size - 4 - len);
	qvx_release_options(fs);
	free(img);
	return 0;
}
