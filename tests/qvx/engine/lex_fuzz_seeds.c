/*
 * Writes the seed corpus of the lexer's fuzz target: HTTP requests cut
 * into chunks of several sizes (see lex_fuzz.c for the input layout).
 *
 *   qvx_lex_fuzz_seeds <directory>
 */
#include <stdio.h>
#include <string.h>

static const char *const requests[] = {
	"GET /index.html HTTP/1.1\r\nHost: example.test\r\nAccept:  */*\r\n\r\n",
	"POST /form HTTP/1.0\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\n\r\n",
	"  GET /a%20b HTTP/1.1\r\nX:\ty\r\nCookie: a=b; c=d\r\n\r\n",
	"GET /no-end HTTP/1.1\r\nHost",
};

static int
write_seed(const char *dir, unsigned r, unsigned cut)
{
	const char *s = requests[r];
	size_t n = strlen(s), at = 0, k = 0;
	unsigned char out[1024];
	char path[4096];
	FILE *f;

	while (at < n) {
		size_t c = n - at < cut ? n - at : cut;

		out[k++] = (unsigned char)c;
		memcpy(out + k, s + at, c);
		k += c;
		at += c;
		if (cut == 7 && at < n)
			out[k++] = 0;  /* a new packet */
	}
	snprintf(path, sizeof(path), "%s/http-%u-%u", dir, r, cut);
	if ((f = fopen(path, "wb")) == NULL || fwrite(out, 1, k, f) != k || fclose(f) != 0) {
		perror(path);
		return 1;
	}
	return 0;
}

int
main(int argc, char **argv)
{
	static const unsigned cuts[] = { 1, 3, 7, 200 };
	int rc = 0;

	if (argc < 2) {
		fprintf(stderr, "usage: %s <directory>\n", argv[0]);
		return 2;
	}
	for (unsigned r = 0; r < sizeof(requests) / sizeof(requests[0]); r++)
		for (unsigned c = 0; c < sizeof(cuts) / sizeof(cuts[0]); c++)
			rc |= write_seed(argv[1], r, cuts[c]);
	return rc;
}
