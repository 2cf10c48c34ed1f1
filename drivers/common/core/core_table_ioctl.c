/*
 * Run-time table commands (ioctl 46 get, 47 set, 48 walk): one
 * qva_table_entry_s in, the same record back, always from and to user
 * space.  The tables themselves are the payload engine's, reached through
 * its services to core (core_engine.h); until the engine has started the
 * commands answer as an empty table set would (get 0, set stores nothing,
 * walk -10013).
 *
 *   qva_table_entry_s (300 bytes)
 *   offset  size  field
 *   0       4     u32 checksum: 32-bit sum of the 74 u32 words at 4..296
 *   4       256   table name (the driver forces its last byte to NUL)
 *   260     32    key: the bytes up to the first NUL, all 32 when there
 *                 is none (a key of 32 bytes is legal); its length travels
 *                 with it, nothing reads past the field
 *   292     4     u32 value
 *   296     1     flags: 0x02 (request) walk from the first entry,
 *                 0x01 (answer) another entry follows
 *   297     3     not used
 */
#include <string.h>

#include "core_dom.h"
#include "core_engine.h"
#include "zr_trace.h"

#define TE_SIZE 300
#define TE_NAME 4
#define TE_NAME_LEN 256
#define TE_KEY 260
#define TE_KEY_LEN 32
#define TE_VALUE 292
#define TE_FLAGS 296
#define TE_WALK_FIRST 0x02
#define TE_MORE 0x01

static uint32_t
te_u32(const uint8_t *te, size_t off)
{
	uint32_t v;

	memcpy(&v, te + off, sizeof(v));
	return v;
}

/* Length of the record's key: up to its first NUL, at most the field. */
static int
te_key_len(const uint8_t *te)
{
	return (int)zr_string_length((const char *)te + TE_KEY, TE_KEY_LEN);
}

/* Length checks, copy-in, checksum, configuration; 0 or a driver code. */
static int
te_fetch(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
    uint32_t out_len, int need_out, uint8_t *te)
{
	uint32_t sum = 0;
	int rc;

	if (in_len < TE_SIZE || (need_out && out_len < TE_SIZE))
		return ZR_ERR_NOSPACE;
	if ((rc = zr_copy_mode(te, in, TE_SIZE, ZR_COPY_IN)) != 0)
		return rc;
	for (size_t off = 4; off <= 296; off += 4)
		sum += te_u32(te, off);
	if (sum != te_u32(te, 0))
		return ZR_ERR_INVAL;
	if (qva_get_filter_config(dom) == NULL)
		return ZR_ERR_NO_CONFIG;
	te[TE_NAME + TE_NAME_LEN - 1] = '\0';
	return 0;
}

static int
te_return(void *out, const uint8_t *te, uint32_t *out_used)
{
	int rc = zr_copy_mode(out, te, TE_SIZE, ZR_COPY_OUT);

	if (rc != 0)
		return rc;
	*out_used = TE_SIZE;
	return 0;
}

int
qva_table_set(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
    void *out, uint32_t out_len, uint32_t *out_used)
{
	uint8_t te[TE_SIZE];
	const char *name = (const char *)te + TE_NAME, *key = (const char *)te + TE_KEY;
	int rc;

	(void)out;
	(void)out_used;
	if ((rc = te_fetch(dom, in, in_len, out_len, 0, te)) != 0)
		return rc;
	ZR_TRACE(3, "config", "set path %s.%.*s -> %d", name, te_key_len(te), key,
	    (int)te_u32(te, TE_VALUE));
	(void)core_engine_get_ops()->table_set(name, key, (size_t)te_key_len(te),
	    te_u32(te, TE_VALUE));
	return 0;
}

int
qva_table_get(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
    void *out, uint32_t out_len, uint32_t *out_used)
{
	uint8_t te[TE_SIZE];
	const char *name = (const char *)te + TE_NAME, *key = (const char *)te + TE_KEY;
	uint32_t value;
	int rc;

	if ((rc = te_fetch(dom, in, in_len, out_len, 1, te)) != 0)
		return rc;
	value = core_engine_get_ops()->table_get(name, key, (size_t)te_key_len(te));
	memcpy(te + TE_VALUE, &value, sizeof(value));
	ZR_TRACE(3, "config", "get path %s.%.*s -> %d", name, te_key_len(te), key, (int)value);
	return te_return(out, te, out_used);
}

int
qva_table_walk(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
    void *out, uint32_t out_len, uint32_t *out_used)
{
	uint8_t te[TE_SIZE];
	const char *name = (const char *)te + TE_NAME;
	const struct core_engine_ops *engine = core_engine_get_ops();
	const struct qvx_tnode *n, *next;
	uint32_t value;
	int rc;

	if ((rc = te_fetch(dom, in, in_len, out_len, 1, te)) != 0)
		return rc;
	n = engine->table_walk(name,
	    (te[TE_FLAGS] & TE_WALK_FIRST) ? NULL : (const char *)te + TE_KEY,
	    (size_t)te_key_len(te));
	ZR_TRACE(3, "config", "walk.%d (%s.%.*s) returns %p", (int)te[TE_FLAGS], name,
	    te_key_len(te), (const char *)te + TE_KEY, (const void *)n);
	if (n == NULL)
		return ZR_ERR_UNAVAIL;
	memcpy(te + TE_KEY, engine->tnode_key(n), TE_KEY_LEN);
	value = engine->tnode_value(n);
	memcpy(te + TE_VALUE, &value, sizeof(value));
	/* The node's whole zero-padded key: it names exactly that node. */
	next = engine->table_walk(name, (const char *)te + TE_KEY, TE_KEY_LEN);
	te[TE_FLAGS] = (uint8_t)((te[TE_FLAGS] & ~TE_MORE) | (next != NULL ? TE_MORE : 0));
	return te_return(out, te, out_used);
}
