/*
 * Writes the seed corpus of a stream module's fuzz target (stream_fuzz.h
 * gives the input layout); built once per module, STREAM_SEEDS_MODULE
 * naming it:
 *
 *   qvx_uri_fuzz_seeds <directory>   request URIs, whole and cut
 *   qvx_zed_fuzz_seeds <directory>   a text compressed in each format,
 *                                    and cut short
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

enum { SEED_MAX = 16384 };

/* A seed: the r3 index, then `data` in chunks of `cut` bytes (at most 255). */
static int
write_seed(const char *dir, const char *name, unsigned i, uint8_t r3, const uint8_t *data, size_t len,
    size_t cut)
{
	static uint8_t seed[SEED_MAX];
	char path[4096];
	size_t n = 0, at;
	FILE *f;

	seed[n++] = r3;
	for (at = 0; at < len && n + 1 + cut <= sizeof(seed); at += cut) {
		size_t k = len - at < cut ? len - at : cut;

		seed[n++] = (uint8_t)k;
		memcpy(seed + n, data + at, k);
		n += k;
	}
	snprintf(path, sizeof(path), "%s/%s-%02u", dir, name, i);
	if ((f = fopen(path, "wb")) == NULL || fwrite(seed, 1, n, f) != n || fclose(f) != 0) {
		perror(path);
		return 1;
	}
	return 0;
}

static int
uri_seeds(const char *dir)
{
	static const char *const uris[] = {
		"/a/b/../c?x=1", "/%2e%2e/etc", "/admin/%2e/x", "/%C3%A9t%C3%A9?q=%E0%A4%85",
		"/x?cmd=ls&y=/../", "/%2541/%25%34%31", "/a\\b\\..\\c", "/%E0%80%80", "/%4z%zz",
		"/a//b/./c/%2f..%2fd",
	};
	unsigned i, k = 0;
	int rc = 0;

	for (i = 0; i < sizeof(uris) / sizeof(uris[0]); i++) {
		size_t len = strlen(uris[i]);

		rc |= write_seed(dir, "uri", k++, (uint8_t)i, (const uint8_t *)uris[i], len, 255);
		rc |= write_seed(dir, "uri", k++, (uint8_t)(i + 3), (const uint8_t *)uris[i], len, 3);
	}
	return rc;
}

/* `text` deflated with window bits `wbits` into out; its length, or 0. */
static size_t
deflate_with(const uint8_t *text, size_t len, int wbits, uint8_t *out, size_t cap)
{
	z_stream z;
	size_t n;

	memset(&z, 0, sizeof(z));
	if (deflateInit2(&z, 6, Z_DEFLATED, wbits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		return 0;
	z.next_in = (Bytef *)(uintptr_t)text;
	z.avail_in = (uInt)len;
	z.next_out = out;
	z.avail_out = (uInt)cap;
	n = deflate(&z, Z_FINISH) == Z_STREAM_END ? cap - z.avail_out : 0;
	deflateEnd(&z);
	return n;
}

static int
zed_seeds(const char *dir)
{
	/* r3 index: 0 automatic, 1 gzip, 2 zlib, 3 raw + trailer, 4 raw */
	static const int wbits[5] = { 31, 31, 15, -15, -15 };
	static uint8_t text[4000], out[8192];
	unsigned f, k = 0;
	int rc = 0;

	for (size_t i = 0; i < sizeof(text); i++)
		text[i] = (uint8_t)("the secret of zlib "[i % 19] ^ (i % 7 == 0 ? 0x20 : 0));
	for (f = 0; f < 5; f++) {
		size_t n = deflate_with(text, sizeof(text), wbits[f], out, sizeof(out) - 8);
		uint32_t crc = (uint32_t)crc32(0, text, sizeof(text)), len = sizeof(text);

		if (n == 0)
			return 1;
		if (f == 3) {
			for (int b = 0; b < 4; b++) {
				out[n + b] = (uint8_t)(crc >> (8 * b));
				out[n + 4 + b] = (uint8_t)(len >> (8 * b));
			}
			n += 8;
		}
		rc |= write_seed(dir, "zed", k++, (uint8_t)f, out, n, 255);
		rc |= write_seed(dir, "zed", k++, (uint8_t)f, out, n, 7);
		rc |= write_seed(dir, "zed", k++, (uint8_t)f, out, n / 2, 255);
	}
	return rc;
}

int
main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s <directory>\n", argv[0]);
		return 2;
	}
	return strcmp(STREAM_SEEDS_MODULE, "uri") == 0 ? uri_seeds(argv[1]) : zed_seeds(argv[1]);
}
