/*
 * Runs the fuzz entry point over the builder's seed images (plain, as the
 * entry point takes them) and over
 * deterministic mutations of them (byte flips, counts set to extremes,
 * truncations), then over any files named on the command line.  A plain
 * ctest, so that the normal and sanitizer builds exercise the fuzz path.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvx_image.h"
#include "qvx_imagebuilder.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static unsigned long runs;

static void
run(const uint8_t *data, size_t size)
{
	LLVMFuzzerTestOneInput(data, size);
	runs++;
}

/* Mutations of one plain-text-position stream: xorshift picks positions. */
static void
mutate(const uint8_t *img, size_t len, unsigned seed)
{
	uint8_t *m = malloc(len);
	uint32_t x = 2463534242u ^ seed;
	static const uint32_t extremes[] = { 0, 1, 0x7fffffff, 0x80000000u,
	    0xffffffffu, 16, 17, 256, 257 };

	if (m == NULL)
		abort();
	for (int i = 0; i < 400; i++) {
		size_t at;

		x ^= x << 13; x ^= x >> 17; x ^= x << 5;
		memcpy(m, img, len);
		at = x % len;
		if (i % 2 == 0) {
			m[at] ^= (uint8_t)(1u << (x >> 29));
		} else if (at + 4 <= len) {
			uint32_t v = extremes[(x >> 8) % 9];
			memcpy(m + (at & ~(size_t)3), &v, 4);
		}
		run(m, len);
		run(m, at);
	}
	free(m);
}

static int
run_file(const char *path)
{
	FILE *f = fopen(path, "rb");
	uint8_t *buf;
	long n;

	if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0) {
		perror(path);
		return 1;
	}
	rewind(f);
	buf = malloc((size_t)n + 1);
	if (buf == NULL || fread(buf, 1, (size_t)n, f) != (size_t)n) {
		perror(path);
		return 1;
	}
	fclose(f);
	run(buf, (size_t)n);
	free(buf);
	return 0;
}

int
main(int argc, char **argv)
{
	for (unsigned i = 0; i < qib_seed_count(); i++) {
		uint8_t *img;
		size_t len;

		if (qib_seed(i, 1, &img, &len) != 0)
			return 1;
		run(img, len);
		mutate(img, len, i);
		qib_image_free(img);
	}
	for (int i = 1; i < argc; i++)
		if (run_file(argv[i]) != 0)
			return 1;
	printf("%lu inputs\n", runs);
	return 0;
}
