/*
 * qvc_maps.c - the reader's maps: number to number (imap), text to number
 * (smap) and (connection type, sequence number) to filter name (fltmap).
 * Each is a vector sorted by key, so lookups are binary searches and a walk
 * over the entries goes in key order (the dynamic-port notes rely on that).
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

static uint32_t imap_pos(const struct imap *m, int64_t key, int *found)
{
	uint32_t lo = 0, hi = m->n;

	while (lo < hi) {
		uint32_t mid = lo + (hi - lo) / 2;
		if (m->e[mid].key < key)
			lo = mid + 1;
		else
			hi = mid;
	}
	*found = lo < m->n && m->e[lo].key == key;
	return lo;
}

int imap_add(struct imap *m, int64_t key, int64_t val)
{
	int found;
	uint32_t at = imap_pos(m, key, &found);

	if (found)
		return -1;
	m->e = grow(m->e, &m->cap, m->n + 1, sizeof(*m->e));
	memmove(m->e + at + 1, m->e + at, (m->n - at) * sizeof(*m->e));
	m->e[at].key = key;
	m->e[at].val = val;
	m->n++;
	return 0;
}

int imap_find(const struct imap *m, int64_t key, int64_t *val)
{
	int found;
	uint32_t at = imap_pos(m, key, &found);

	if (found && val != NULL)
		*val = m->e[at].val;
	return found;
}

static uint32_t smap_pos(const struct smap *m, const char *key, int *found)
{
	uint32_t lo = 0, hi = m->n;

	while (lo < hi) {
		uint32_t mid = lo + (hi - lo) / 2;
		if (strcmp(m->e[mid].key, key) < 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	*found = lo < m->n && strcmp(m->e[lo].key, key) == 0;
	return lo;
}

int smap_add(struct smap *m, const char *key, int64_t val)
{
	int found;
	uint32_t at = smap_pos(m, key, &found);

	if (found)
		return -1;
	m->e = grow(m->e, &m->cap, m->n + 1, sizeof(*m->e));
	memmove(m->e + at + 1, m->e + at, (m->n - at) * sizeof(*m->e));
	m->e[at].key = qvc_xstrdup(key);
	m->e[at].val = val;
	m->n++;
	return 0;
}

int smap_find(const struct smap *m, const char *key, int64_t *val)
{
	int found;
	uint32_t at = smap_pos(m, key, &found);

	if (found && val != NULL)
		*val = m->e[at].val;
	return found;
}

int smap_del(struct smap *m, const char *key)
{
	int found;
	uint32_t at = smap_pos(m, key, &found);

	if (!found)
		return -1;
	free(m->e[at].key);
	memmove(m->e + at, m->e + at + 1, (m->n - at - 1) * sizeof(*m->e));
	m->n--;
	return 0;
}

int fltmap_add(struct fltmap *m, uint32_t ctype, uint32_t seq, const char *name)
{
	int64_t key = (int64_t)((uint64_t)ctype << 32 | seq);

	if (imap_find(&m->idx, key, NULL))
		return -1;
	m->names = grow(m->names, &m->cap, m->n + 1, sizeof(*m->names));
	m->names[m->n] = qvc_xstrdup(name ? name : "");
	(void)imap_add(&m->idx, key, m->n);
	m->n++;
	return 0;
}

const char *fltmap_find(const struct fltmap *m, uint32_t ctype, uint32_t seq)
{
	int64_t v;

	if (!imap_find(&m->idx, (int64_t)((uint64_t)ctype << 32 | seq), &v))
		return NULL;
	return m->names[v];
}
