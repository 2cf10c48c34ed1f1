/*
 * Writes the builder's seed images into a directory: seed-<n>.bin, plain
 * (the reader's fuzz entry point scrambles them), or finished images with
 * the option -s.  With -p it writes instead a plain copy of each finished
 * image named after it (<directory>/<base name>), for instance of images
 * qvc wrote:
 *
 *   qvx_image_seeds [-s] <directory>
 *   qvx_image_seeds -p <directory> <image>...
 */
#include "qvx_imagebuilder.h"

#include <libgen.h>
#include <stdio.h>
#include <string.h>

static int
write_file(const char *path, const uint8_t *data, size_t len)
{
	FILE *f = fopen(path, "wb");

	if (f == NULL || fwrite(data, 1, len, f) != len || fclose(f) != 0) {
		perror(path);
		return 1;
	}
	return 0;
}

static int
write_builder_seeds(const char *dir, int plain)
{
	for (unsigned i = 0; i < qib_seed_count(); i++) {
		char path[4096];
		uint8_t *img;
		size_t len;
		int rc;

		if (qib_seed(i, plain, &img, &len) != 0)
			return 1;
		snprintf(path, sizeof(path), "%s/seed-%u.bin", dir, i);
		rc = write_file(path, img, len);
		qib_image_free(img);
		if (rc != 0)
			return 1;
	}
	return 0;
}

/* The scrambled part of a finished image, unscrambled in place; the
 * trailer stays as it is on disk. */
static int
write_plain_copy(const char *dir, char *image)
{
	struct qvx_scrambler s;
	char path[4096];
	uint8_t *buf;
	size_t n;
	int rc;

	if (qib_seed_file(image, &buf, &n) != 0)
		return 1;
	if (n <= QVX_IMG_SCRAMBLE_AT + 4) {
		fprintf(stderr, "%s: not a finished image\n", image);
		qib_image_free(buf);
		return 1;
	}
	qvx_scrambler_init(&s);
	qvx_unscramble(&s, buf + QVX_IMG_SCRAMBLE_AT, n - QVX_IMG_SCRAMBLE_AT - 4);
	snprintf(path, sizeof(path), "%s/%s", dir, basename(image));
	rc = write_file(path, buf, n);
	qib_image_free(buf);
	return rc;
}

int
main(int argc, char **argv)
{
	if (argc >= 4 && strcmp(argv[1], "-p") == 0) {
		for (int i = 3; i < argc; i++)
			if (write_plain_copy(argv[2], argv[i]) != 0)
				return 1;
		return 0;
	}
	if (argc == 3 && strcmp(argv[1], "-s") == 0)
		return write_builder_seeds(argv[2], 0);
	if (argc == 2)
		return write_builder_seeds(argv[1], 1);
	fprintf(stderr, "usage: %s [-s] <directory>\n"
	    "       %s -p <directory> <image>...\n", argv[0], argv[0]);
	return 2;
}
