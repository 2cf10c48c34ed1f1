/*
 * Writes the seed corpus of the engine's fuzz target: each of the
 * builder's seed images, and each plain image named on the command line,
 * with 16 connection streams (see engine_fuzz.c for the input layout).
 *
 *   qvx_engine_fuzz_seeds <directory> [plain image]...
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvx_imagebuilder.h"

enum { STREAMS = 16, STREAM_MAX = 512 };

/* A stream: sets, then chunks {len, flags, bytes}. */
static size_t
stream(uint8_t *out, unsigned variant)
{
	static const char *texts[] = { "abab", "GET /ab HTTP/1.0\r\n", "xxab", "", "ba" };
	size_t n = 0;
	unsigned c;

	out[n++] = (uint8_t)(variant % 4);
	out[n++] = 1;
	out[n++] = 2;
	out[n++] = (uint8_t)variant;
	for (c = 0; c < 12; c++) {
		const char *t = texts[(variant + c) % 5];
		size_t l = strlen(t);

		out[n++] = (uint8_t)l;
		out[n++] = (uint8_t)((c + variant) & 7);
		memcpy(out + n, t, l);
		n += l;
	}
	return n;
}

static int
write_with_streams(const char *dir, const char *name, const uint8_t *img, size_t len)
{
	uint8_t *in = malloc(4 + len + STREAM_MAX);
	uint32_t l32 = (uint32_t)len;
	int rc = 0;

	if (in == NULL)
		return 1;
	memcpy(in, &l32, 4);
	memcpy(in + 4, img, len);
	for (unsigned v = 0; v < STREAMS && rc == 0; v++) {
		size_t n = 4 + len + stream(in + 4 + len, v);
		char path[4096];
		FILE *f;

		snprintf(path, sizeof(path), "%s/%s-%02u", dir, name, v);
		if ((f = fopen(path, "wb")) == NULL || fwrite(in, 1, n, f) != n || fclose(f) != 0) {
			perror(path);
			rc = 1;
		}
	}
	free(in);
	return rc;
}

static int
write_from_file(const char *dir, const char *path, unsigned i)
{
	uint8_t *img;
	size_t len;
	char name[32];
	int rc;

	if (qib_seed_file(path, &img, &len) != 0)
		return 1;
	snprintf(name, sizeof(name), "file%u", i);
	rc = write_with_streams(dir, name, img, len);
	qib_image_free(img);
	return rc;
}

int
main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: %s <directory> [plain image]...\n", argv[0]);
		return 2;
	}
	for (unsigned i = 0; i < qib_seed_count(); i++) {
		char name[32];
		uint8_t *img;
		size_t len;
		int rc;

		if (qib_seed(i, 1, &img, &len) != 0)
			return 1;
		snprintf(name, sizeof(name), "builder%u", i);
		rc = write_with_streams(argv[1], name, img, len);
		qib_image_free(img);
		if (rc != 0)
			return 1;
	}
	for (int a = 2; a < argc; a++)
		if (write_from_file(argv[1], argv[a], (unsigned)a - 2) != 0)
			return 1;
	return 0;
}
