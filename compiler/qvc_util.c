/*
 * qvc_util.c - case tables, attribute numbers, table growth, string pool.
 */
#include "qvc.h"

#include <assert.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* The case tables are the engine's constant tables (qvx_chartab.h), shared
 * with the matchers; this checks that they are the ones the reader expects. */
void qvc_init_case_tables(void)
{
	assert(trlower['A'] == 'a' && trlower['z'] == 'z' && trlower[0xc4] == 0xc4);
	assert(trupper['a'] == 'A' && trupper['Z'] == 'Z' && trupper['['] == '[');
}

int qvc_strcaseeq(const char *a, const char *b)
{
	const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;

	assert(trlower['A'] == 'a');
	for (; *x != 0 && *y != 0; x++, y++)
		if (trlower[*x] != trlower[*y])
			return 0;
	return *x == *y;
}

/* A number with base prefix; text that is not a number reads as 0. Values
 * outside 32 bits are cut to their low 32 bits, as the driver's fields are. */
int32_t intattr(const char *s)
{
	long long v;

	if (s == NULL)
		return 0;
	errno = 0;
	v = strtoll(s, NULL, 0);
	if (errno == ERANGE)
		v = strtoull(s, NULL, 0) & 0xffffffffull;
	return (int32_t)(uint32_t)((unsigned long long)v & 0xffffffffull);
}

int boolattr(const char *s)
{
	if (s == NULL)
		return 0;
	return !(qvc_strcaseeq(s, "false") || strcmp(s, "0") == 0);
}

int qvc_text_attr(const struct qvc_textattr *t, size_t n, void *rec, const char *name, const char *v)
{
	for (size_t k = 0; k < n; k++) {
		if (strcmp(name, t[k].name) == 0) {
			*(const char **)((char *)rec + t[k].off) = v;
			return 1;
		}
	}
	return 0;
}

int qvc_ranged(struct qvc_parse *pinfo, const char *name, const char *v, uint32_t max, uint32_t *out)
{
	int32_t n = intattr(v);

	if (n < 0 || (uint32_t)n > max) {
		errf(pinfo, "%s value %d out of range 0-%u", name, n, max);
		return -1;
	}
	*out = (uint32_t)n;
	return 0;
}

void qvc_oom(void)
{
	fputs("memory allocation failur\n", stderr);
	exit(1);
}

void *qvc_xmalloc(size_t n)
{
	void *p = calloc(1, n ? n : 1);
	if (p == NULL)
		qvc_oom();
	return p;
}

char *qvc_xstrdup(const char *s)
{
	size_t n = strlen(s) + 1;
	char *p = qvc_xmalloc(n);
	memcpy(p, s, n);
	return p;
}

void *grow(void *base, uint32_t *cap, uint32_t need, size_t elsize)
{
	uint32_t ncap = *cap;
	unsigned char *p;

	if (need <= *cap)
		return base;
	if (ncap == 0)
		ncap = 4;
	while (ncap < need) {
		if (ncap > UINT32_MAX / 2)
			qvc_oom();
		ncap *= 2;
	}
	if ((size_t)ncap > SIZE_MAX / elsize)
		qvc_oom();
	p = realloc(base, (size_t)ncap * elsize);
	if (p == NULL)
		qvc_oom();
	memset(p + (size_t)*cap * elsize, 0, (size_t)(ncap - *cap) * elsize);
	*cap = ncap;
	return p;
}

void *qvc_vec_push(struct qvc_vec *vec)
{
	assert(vec->elsize > 0);
	if (vec->n == UINT32_MAX)
		qvc_oom();
	vec->v = grow(vec->v, &vec->cap, vec->n + 1, vec->elsize);
	return vec->v + (size_t)vec->n++ * vec->elsize;
}

void *qvc_vec_at(const struct qvc_vec *vec, uint32_t i)
{
	assert(i < vec->n);
	return vec->v + (size_t)i * vec->elsize;
}

uint32_t addstrn(struct qvc_parse *pinfo, const char *s, size_t n)
{
	uint32_t off = pinfo->pool_len;

	assert(pinfo->pool_len > 0 && pinfo->pool[0] == QVX_POOL_FIRST_BYTE);
	if (n > 255) {
		errf(pinfo, "text too long (%zu bytes, at most 255)", n);
		n = 255;
	}
	if ((size_t)pinfo->pool_len + n + 2 > INT32_MAX)
		qvc_oom();
	pinfo->pool = grow(pinfo->pool, &pinfo->pool_cap, pinfo->pool_len + (uint32_t)n + 2, 1);
	pinfo->pool[off] = (char)(unsigned char)n;
	memcpy(pinfo->pool + off + 1, s, n);
	pinfo->pool[off + 1 + n] = '\0';
	pinfo->pool_len += (uint32_t)n + 2;
	return off;
}

uint32_t addstr_nt(struct qvc_parse *pinfo, const char *s)
{
	return addstrn(pinfo, s, strlen(s));
}
