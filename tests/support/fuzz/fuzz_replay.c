/*
 * The replay main of every fuzz target in builds without libFuzzer: feeds
 * each file of the named folders (or the named files) to the target's
 * LLVMFuzzerTestOneInput, then deterministic mutations of it (one bit
 * flipped, a 32-bit word set to an extreme, the input cut short), so that
 * the normal and sanitizer builds run the fuzz path on every test run.
 *
 *   <target>_replay [-m mutations] <folder or file>...
 *
 * Each input is an exact-size heap copy, so that ASan sees any read past
 * its end.  Exit 0 when every input ran; 1 when no input was found, or
 * when the target refused (returned -1 for) every one of them: the seeds
 * no longer reach the code they were written for.
 */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

struct replay {
	unsigned long mutations;  /* per input */
	unsigned long runs;
	unsigned long accepted;   /* runs the target did not refuse */
	unsigned long files;
};

static void
run(struct replay *r, const uint8_t *data, size_t size)
{
	uint8_t *copy = malloc(size ? size : 1);

	if (copy == NULL)
		abort();
	memcpy(copy, data, size);
	if (LLVMFuzzerTestOneInput(copy, size) != -1)
		r->accepted++;
	r->runs++;
	free(copy);
}

static uint32_t
xorshift(uint32_t *x)
{
	*x ^= *x << 13;
	*x ^= *x >> 17;
	*x ^= *x << 5;
	return *x;
}

/* Mutation k of the input in m (a scratch copy of it); the length to run. */
static size_t
mutate(uint8_t *m, size_t len, unsigned long k, uint32_t *x)
{
	static const uint32_t extremes[] = { 0, 1, 0x7fffffffu, 0x80000000u,
	    0xffffffffu, 16, 17, 256, 257 };
	size_t at = xorshift(x) % len;
	uint32_t v;

	switch (k % 3) {
	case 0:
		m[at] ^= (uint8_t)(1u << (*x >> 29));
		return len;
	case 1:
		if (len < 4)
			return len;
		at &= ~(size_t)3;
		if (at + 4 > len)
			at = len - 4;
		v = extremes[(*x >> 8) % (sizeof(extremes) / sizeof(extremes[0]))];
		memcpy(m + at, &v, 4);
		return len;
	default:
		return at;
	}
}

static void
run_with_mutations(struct replay *r, const uint8_t *data, size_t len, uint32_t seed)
{
	uint8_t *m;
	uint32_t x = 2463534242u ^ seed;

	run(r, data, len);
	if (len == 0 || (m = malloc(len)) == NULL)
		return;
	for (unsigned long k = 0; k < r->mutations; k++) {
		memcpy(m, data, len);
		run(r, m, mutate(m, len, k, &x));
	}
	free(m);
}

static int
replay_file(struct replay *r, const char *path)
{
	FILE *f = fopen(path, "rb");
	uint8_t *buf = NULL;
	long n;

	if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 ||
	    fseek(f, 0, SEEK_SET) != 0 || (buf = malloc((size_t)n + 1)) == NULL ||
	    fread(buf, 1, (size_t)n, f) != (size_t)n) {
		perror(path);
		if (f != NULL)
			fclose(f);
		free(buf);
		return 1;
	}
	fclose(f);
	run_with_mutations(r, buf, (size_t)n, (uint32_t)r->files++);
	free(buf);
	return 0;
}

static int
by_name(const void *a, const void *b)
{
	return strcmp(*(char *const *)a, *(char *const *)b);
}

/* Every regular file of the folder, in name order (one run gives one result). */
static int
replay_dir(struct replay *r, const char *dir)
{
	DIR *d = opendir(dir);
	struct dirent *e;
	char **names = NULL;
	size_t n = 0, i;
	int rc = 0;

	if (d == NULL) {
		perror(dir);
		return 1;
	}
	while ((e = readdir(d)) != NULL) {
		char **grown;

		if (e->d_name[0] == '.')
			continue;
		if ((grown = realloc(names, (n + 1) * sizeof(*names))) == NULL)
			abort();
		names = grown;
		if ((names[n] = malloc(strlen(dir) + strlen(e->d_name) + 2)) == NULL)
			abort();
		sprintf(names[n++], "%s/%s", dir, e->d_name);
	}
	closedir(d);
	qsort(names, n, sizeof(*names), by_name);
	for (i = 0; i < n; i++) {
		struct stat st;

		if (rc == 0 && stat(names[i], &st) == 0 && S_ISREG(st.st_mode))
			rc = replay_file(r, names[i]);
		free(names[i]);
	}
	free(names);
	return rc;
}

static int
replay_path(struct replay *r, const char *path)
{
	struct stat st;

	if (stat(path, &st) != 0) {
		perror(path);
		return 1;
	}
	return S_ISDIR(st.st_mode) ? replay_dir(r, path) : replay_file(r, path);
}

int
main(int argc, char **argv)
{
	struct replay r = { 64, 0, 0, 0 };
	int a = 1;

	if (argc > 2 && strcmp(argv[1], "-m") == 0) {
		r.mutations = strtoul(argv[2], NULL, 10);
		a = 3;
	}
	if (a >= argc) {
		fprintf(stderr, "usage: %s [-m mutations] <folder or file>...\n", argv[0]);
		return 2;
	}
	for (; a < argc; a++)
		if (replay_path(&r, argv[a]) != 0)
			return 1;
	printf("%lu files, %lu inputs, %lu accepted\n", r.files, r.runs, r.accepted);
	if (r.files == 0 || r.accepted == 0) {
		fprintf(stderr, "%s: no input reached the target\n", argv[0]);
		return 1;
	}
	return 0;
}
