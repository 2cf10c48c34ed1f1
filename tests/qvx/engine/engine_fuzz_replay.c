/*
 * Runs the engine's fuzz entry point over the builder's seed images with
 * a set of connection streams, and over deterministic mutations of both;
 * with "-w DIR" it also writes these inputs as the fuzzer's seed corpus;
 * other arguments are input files to replay.  A plain ctest, so that the
 * normal and sanitizer builds exercise the fuzz path.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvx_imagebuilder.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern unsigned long qvx_fuzz_loaded;

static const char *corpus_dir;
static unsigned long runs;

static void
run(const uint8_t *data, size_t size)
{
	LLVMFuzzerTestOneInput(data, size);
	runs++;
	if (corpus_dir != NULL && runs % 7 == 0) {
		char path[512];
		FILE *f;

		snprintf(path, sizeof(path), "%s/seed-%05lu", corpus_dir, runs);
		f = fopen(path, "wb");
		if (f != NULL) {
			fwrite(data, 1, size, f);
			fclose(f);
		}
	}
}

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

static void
with_streams(const uint8_t *img, size_t len, unsigned seed)
{
	uint8_t *in = malloc(4 + len + 512);
	uint32_t x = 2463534242u ^ seed, l32 = (uint32_t)len;
	unsigned v;

	if (in == NULL)
		abort();
	memcpy(in, &l32, 4);
	memcpy(in + 4, img, len);
	for (v = 0; v < 16; v++) {
		size_t s = stream(in + 4 + len, v), i;

		run(in, 4 + len + s);
		/* mutate the stream, then a byte of the image's programs area */
		for (i = 0; i < 20; i++) {
			size_t at;

			x ^= x << 13; x ^= x >> 17; x ^= x << 5;
			at = 4 + len + x % s;
			in[at] ^= (uint8_t)(1u << (x >> 29));
			run(in, 4 + len + s);
			in[at] ^= (uint8_t)(1u << (x >> 29));
			at = 4 + (x % len);
			in[at] ^= (uint8_t)(1u << ((x >> 24) & 7));
			run(in, 4 + len + s);
			in[at] ^= (uint8_t)(1u << ((x >> 24) & 7));
		}
	}
	free(in);
}

static int
run_file(const char *path)
{
	FILE *f = fopen(path, "rb");
	uint8_t *buf;
	long n;

	if (f == NULL)
		return -1;
	fseek(f, 0, SEEK_END);
	n = ftell(f);
	fseek(f, 0, SEEK_SET);
	buf = malloc(n > 0 ? (size_t)n : 1);
	if (buf == NULL || fread(buf, 1, (size_t)n, f) != (size_t)n) {
		fclose(f);
		free(buf);
		return -1;
	}
	fclose(f);
	run(buf, (size_t)n);
	free(buf);
	return 0;
}

int
main(int argc, char **argv)
{
	unsigned i;
	int a = 1;

	if (argc > 2 && strcmp(argv[1], "-w") == 0) {
		corpus_dir = argv[2];
		a = 3;
	}
	for (i = 0; i < qib_seed_count(); i++) {
		uint8_t *img;
		size_t len;

		if (qib_seed(i, 1, &img, &len) != 0)
			return 1;
		with_streams(img, len, i);
		qib_image_free(img);
	}
	for (; a < argc; a++)
		if (run_file(argv[a]) != 0) {
			fprintf(stderr, "cannot read %s\n", argv[a]);
			return 1;
		}
	printf("%lu inputs, %lu with an accepted image\n", runs, qvx_fuzz_loaded);
	if (qvx_fuzz_loaded == 0)
		return 1;  /* the seeds no longer reach the engine */
	return 0;
}
