/*
 * Writes the seed corpus of the matchers' fuzz target: every pattern of
 * the table (valid and refused patterns, classes, brackets, alternatives)
 * with every text, as "pattern NUL text" (see bpreg_fuzz.c).
 *
 *   qvx_matchers_fuzz_seeds <directory>
 */
#include <stdio.h>
#include <string.h>

static const char *const patterns[] = {
	"ab+c", "a?b", "a*b|cd", "^ab", "[a-c\\d]x", "[^a-c]+y", "\\x41\\s*\\W",
	"[\\xf0-\\xff]z", "a?c?e?d", "x|a?b", "[", "ab[c", "\\x", "ab*", "|a",
	"\\.\\p\\c\\a\\w", "[a^b]", "^a?b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
};
static const char *const texts[] = {
	"abbbc", "b", "aab", "xab", "zzcd", "7", "A \t!", "\xff\xf0z", "acd",
	"", "aBc ab AB", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
};

int
main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s <directory>\n", argv[0]);
		return 2;
	}
	for (size_t p = 0; p < sizeof(patterns) / sizeof(patterns[0]); p++)
		for (size_t t = 0; t < sizeof(texts) / sizeof(texts[0]); t++) {
			char path[4096];
			FILE *f;

			snprintf(path, sizeof(path), "%s/p%02zu-t%02zu", argv[1], p, t);
			if ((f = fopen(path, "wb")) == NULL ||
			    fwrite(patterns[p], 1, strlen(patterns[p]) + 1, f) != strlen(patterns[p]) + 1 ||
			    fwrite(texts[t], 1, strlen(texts[t]), f) != strlen(texts[t]) ||
			    fclose(f) != 0) {
				perror(path);
				return 1;
			}
		}
	return 0;
}
