/*
 * Runs the matchers' fuzz entry point over a fixed set of patterns and
 * texts (valid and refused patterns, classes, brackets, alternatives) and
 * deterministic mutations of them.  A plain ctest, so that the normal and
 * sanitizer builds exercise the fuzz path.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static const char *const seeds[] = {
	"ab+c", "a?b", "a*b|cd", "^ab", "[a-c\\d]x", "[^a-c]+y", "\\x41\\s*\\W",
	"[\\xf0-\\xff]z", "a?c?e?d", "x|a?b", "[", "ab[c", "\\x", "ab*", "|a",
	"\\.\\p\\c\\a\\w", "[a^b]", "^a?b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
};
static const char *const texts[] = {
	"abbbc", "b", "aab", "xab", "zzcd", "7", "A \t!", "\xff\xf0z", "acd",
	"", "aBc ab AB", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
};

int
main(void)
{
	uint8_t buf[512];
	unsigned long runs = 0;
	uint32_t x = 88172645u;
	size_t s, t;

	for (s = 0; s < sizeof(seeds) / sizeof(seeds[0]); s++)
		for (t = 0; t < sizeof(texts) / sizeof(texts[0]); t++) {
			size_t pl = strlen(seeds[s]), tl = strlen(texts[t]), n = pl + 1 + tl, i;

			memcpy(buf, seeds[s], pl);
			buf[pl] = 0;
			memcpy(buf + pl + 1, texts[t], tl);
			LLVMFuzzerTestOneInput(buf, n);
			runs++;
			for (i = 0; i < 30; i++) {
				size_t at;

				x ^= x << 13; x ^= x >> 17; x ^= x << 5;
				at = x % n;
				buf[at] ^= (uint8_t)(1u << (x >> 29));
				LLVMFuzzerTestOneInput(buf, n);
				buf[at] ^= (uint8_t)(1u << (x >> 29));
				runs++;
			}
		}
	printf("%lu inputs\n", runs);
	return 0;
}
