/*
 * The seed images of the reader's fuzzer and of its corpus replay test:
 * valid images of different shapes, all from the builder.
 */
#include "qvx_imagebuilder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { NSEEDS = 4 };

unsigned
qib_seed_count(void)
{
	return NSEEDS;
}

int
qib_seed(unsigned i, int plain, uint8_t **img, size_t *len)
{
	struct qib *b = qib_new();
	int rc;

	switch (i) {
	case 0:                 /* the smallest valid image */
		break;
	case 1:                 /* every section used */
		qib_sample(b);
		break;
	case 2:                 /* two micro tables, interface 3 on table 1 */
		qib_add(b, QVX_TAG_MICRO_IN, NULL);
		qib_add(b, QVX_TAG_MICRO_OUT, NULL);
		qvx_put_u32(qib_header(b), QVX_HDR_MICRO_IDX + 12, 1);
		break;
	case 3:                 /* the sample with debug and profile bits */
		qib_sample(b);
		qib_fset(b)[QVX_FS_DEBUG] = QVX_FSDBG_ALL | QVX_FSDBG_PROFILE;
		break;
	default:
		qib_free(b);
		return -1;
	}
	rc = plain ? qib_build_plain(b, img, len) : qib_build(b, img, len);
	qib_free(b);
	return rc;
}

int
qib_seed_file(const char *path, uint8_t **img, size_t *len)
{
	FILE *f = fopen(path, "rb");
	uint8_t *buf = NULL;
	long n = -1;

	if (f != NULL && fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) > 0 &&
	    fseek(f, 0, SEEK_SET) == 0 && (buf = malloc((size_t)n)) != NULL &&
	    fread(buf, 1, (size_t)n, f) == (size_t)n) {
		fclose(f);
		*img = buf;
		*len = (size_t)n;
		return 0;
	}
	perror(path);
	if (f != NULL)
		fclose(f);
	free(buf);
	return -1;
}
