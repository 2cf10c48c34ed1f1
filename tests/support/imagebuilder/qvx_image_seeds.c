/*
 * Writes the builder's seed images into a directory: seed-<n>.bin, plain
 * (the reader's fuzz entry point scrambles them), or finished images with
 * the option -s: qvx_image_seeds [-s] <directory>.
 */
#include "qvx_imagebuilder.h"

#include <stdio.h>

int
main(int argc, char **argv)
{
	int plain = 1;

	if (argc == 3 && argv[1][0] == '-' && argv[1][1] == 's') {
		plain = 0;
		argv++;
		argc--;
	}
	if (argc != 2) {
		fprintf(stderr, "usage: %s [-s] <directory>\n", argv[0]);
		return 2;
	}
	for (unsigned i = 0; i < qib_seed_count(); i++) {
		char path[4096];
		uint8_t *img;
		size_t len;
		FILE *f;

		if (qib_seed(i, plain, &img, &len) != 0)
			return 1;
		snprintf(path, sizeof(path), "%s/seed-%u.bin", argv[1], i);
		if ((f = fopen(path, "wb")) == NULL ||
		    fwrite(img, 1, len, f) != len || fclose(f) != 0) {
			perror(path);
			return 1;
		}
		qib_image_free(img);
	}
	return 0;
}
