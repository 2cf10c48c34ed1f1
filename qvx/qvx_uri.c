/*
 * The uri module: brings an HTTP request URI into one canonical form and
 * searches the path with the automaton of tag 2 and the query with that
 * of tag 3.  It runs as a stream module (each chunk it receives is URI
 * text) or, through qvx_uriprocfn, as the handler of region type 2.  The
 * modules above get the URI as it arrived, or as the rules edited it.
 *
 * Normaliser states (un_state), one byte at a time:
 *
 *   0      ordinary byte            "%" -> 6
 *   1-5    in a UTF-8 sequence, that many continuation escapes still
 *          expected                 "%" -> 6, anything else -504
 *   6      "%" seen                 hex digit -> 7
 *   7      "%" and one hex digit    hex digit -> decode, back to 0, to
 *                                   the UTF-8 count, or to 8
 *   8      after a decoded "%" (or hex digit), raw hex digits count
 *          towards double encoding  other byte -> 0
 *
 * Output is bounded by the output buffer whatever the input length: the
 * normaliser stops while room for one step remains and the pass searches
 * what it has, then goes on from the start of the buffer.  Dot segments
 * are resolved within the output of one such piece (the output of a
 * piece searched earlier is gone).
 *
 * Module offsets count the searched text: the normalised bytes (or the
 * raw bytes with flag 0x100), so rule positions and edits point into it.
 */
#include "qvx_int.h"

#define QVX_URI_TAG_PATH   2
#define QVX_URI_TAG_QUERY  3
#define QVX_URI_BLOCK      2048
#define QVX_URI_STEP_ROOM  6    /* bytes one normaliser step may write, and the end */
#define QVX_URI_NOHEX      0xFF

#define QVX_URI_DEF_DEPTH  100
#define QVX_URI_DEF_LEN    512

/* un_stop: why the last normaliser call returned before its input end. */
#define QVX_URI_STOP_QUERY 1    /* after the "?" that ends the path */
#define QVX_URI_STOP_FULL  2    /* the output buffer is full */

/* Engine-wide tables: set at engine start and by every image load. */
static uint8_t uri_opts[QVX_URI_SIZE];
static uint16_t uri_maxdepth = QVX_URI_DEF_DEPTH, uri_maxlen = QVX_URI_DEF_LEN;
static uint8_t uri_badraw[256];
static uint8_t uri_plain[256];  /* legal raw bytes that state 0 copies as they are */
static uint8_t uri_hexval[256];
static uint8_t uri_unreserved[256];

static const char uri_uphex[] = "0123456789ABCDEF";

static void
uri_plain_update(void)
{
	unsigned c;

	for (c = 0; c < 256; c++)
		uri_plain[c] = !uri_badraw[c] && c != '%' && c != '/' && c != '\\' && c != '?';
}

void
qvx_uri_set_default_badchar(void)
{
	static const char bad[] = " <>#\"{}[]|\\^`";
	unsigned c;

	for (c = 0; c < 256; c++)
		uri_badraw[c] = c <= 32 || c >= 127;
	for (c = 0; bad[c] != '\0'; c++)
		uri_badraw[(uint8_t)bad[c]] = 1;
	uri_plain_update();
}

static int
uri_bit(const uint8_t *set, unsigned c)
{
	return (set[c >> 3] >> (c & 7)) & 1;
}

void
qvx_uri_set_options(const uint8_t *rec)
{
	uint8_t flags;
	unsigned c;

	if (rec != NULL)
		memcpy(uri_opts, rec, QVX_URI_SIZE);
	else
		memset(uri_opts, 0, sizeof(uri_opts));
	uri_maxdepth = qvx_get_u16(uri_opts, QVX_URI_MAX_PATHDEPTH);
	uri_maxlen = qvx_get_u16(uri_opts, QVX_URI_MAX_PATHLEN);
	if (uri_maxdepth == 0)
		uri_maxdepth = QVX_URI_DEF_DEPTH;
	if (uri_maxlen == 0)
		uri_maxlen = QVX_URI_DEF_LEN;
	qvx_put_u16(uri_opts, QVX_URI_MAX_PATHDEPTH, uri_maxdepth);
	qvx_put_u16(uri_opts, QVX_URI_MAX_PATHLEN, uri_maxlen);
	flags = uri_opts[QVX_URI_FLAGS];
	if (!(flags & QVX_URIF_RAW_GIVEN)) {
		qvx_uri_set_default_badchar();
		return;
	}
	for (c = 0; c < 256; c++) {
		uri_badraw[c] = (uint8_t)uri_bit(uri_opts + QVX_URI_RAW_DISALLOWED, c);
		if (!(flags & QVX_URIF_CTRL_RAW) && (c <= 32 || c == 127))
			uri_badraw[c] = 1;
		if (!(flags & QVX_URIF_LATIN1_RAW) && c >= 128)
			uri_badraw[c] = 1;
	}
	uri_plain_update();
}

void
qvx_uri_init(void)
{
	unsigned c;

	for (c = 0; c < 256; c++) {
		uri_hexval[c] = QVX_URI_NOHEX;
		uri_unreserved[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		    (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
	}
	for (c = 0; c < 10; c++)
		uri_hexval['0' + c] = (uint8_t)c;
	for (c = 0; c < 6; c++)
		uri_hexval['a' + c] = uri_hexval['A' + c] = (uint8_t)(10 + c);
	qvx_uri_set_options(NULL);
}

/* ---- the normaliser ---- */

static int
uri_ishex(uint8_t c)
{
	return uri_hexval[c] != QVX_URI_NOHEX;
}

static void
uri_put(struct qvx_urinorm *un, uint8_t c)
{
	*un->un_outpos++ = c;
}

static void
uri_put_escaped(struct qvx_urinorm *un, uint8_t v)
{
	uri_put(un, '%');
	uri_put(un, (uint8_t)uri_uphex[v >> 4]);
	uri_put(un, (uint8_t)uri_uphex[v & 15]);
}

static const uint8_t *
uri_disallowed(uint32_t flags)
{
	return uri_opts + ((flags & QVX_URI_QUERYTEXT) ? QVX_URI_QUERY_DISALLOWED :
	    QVX_URI_URI_DISALLOWED);
}

/* A slash (or backslash) in path text: resolves "." and ".." segments. */
static int
uri_slash(struct qvx_urinorm *un)
{
	uint8_t *o = un->un_outpos, *start = un->un_outstart;
	size_t have = (size_t)(o - start);

	if (++un->un_depth > uri_maxdepth)
		return QVX_ERR_URI_DEPTH;
	if (have >= 2 && o[-1] == '.') {
		if (o[-2] == '/') {
			un->un_outpos--;
			return 0;
		}
		if (!(uri_opts[QVX_URI_FLAGS] & QVX_URIF_NOCHECK_TRAVERSAL) && have >= 3 &&
		    o[-2] == '.' && o[-3] == '/') {
			o -= 3;
			while (o > start && o[-1] != '/')
				o--;
			if (o == start)
				return QVX_ERR_URI_TRAVERSAL;
			un->un_outpos = o;
			return 0;
		}
	}
	uri_put(un, '/');
	if (un->un_outpos - start > (ptrdiff_t)uri_maxlen)
		return QVX_ERR_URI_PATHLEN;
	return 0;
}

/*
 * An ordinary byte (state 0): 0, QVX_URI_STOP_QUERY after the "?" that
 * ends the path, or an error.
 */
static int
uri_ordinary(struct qvx_urinorm *un, uint8_t c, uint32_t flags)
{
	un->un_state = 0;
	switch (c) {
	case '%':
		un->un_state = 6;
		return 0;
	case '/':
	case '\\':
		if (flags & QVX_URI_QUERYTEXT) {
			uri_put(un, c);
			return 0;
		}
		return uri_slash(un);
	case '?':
		uri_put(un, c);
		return (flags & QVX_URI_QUERYTEXT) ? 0 : QVX_URI_STOP_QUERY;
	default:
		if (uri_badraw[c])
			return QVX_ERR_URI_RAWCHAR;
		uri_put(un, c);
		return 0;
	}
}

/* Opens a UTF-8 sequence with lead byte v. */
static int
uri_utf8_lead(struct qvx_urinorm *un, uint8_t v)
{
	if (v >= 0xC0 && v <= 0xDF) {
		if ((v & 0x1F) < 2)
			return QVX_ERR_URI_UTF8;  /* overlong two-byte form */
		un->un_u8val = v & 0x1Fu;
		un->un_u8left = 1;
	} else if (v >= 0xE0 && v <= 0xEF) {
		/* E0 opens U+0800-U+0FFF; its overlong forms are refused at
		 * the first continuation */
		un->un_u8val = v & 0x0Fu;
		un->un_u8left = 2;
	} else {
		return QVX_ERR_URI_UTF8;  /* a continuation, or a four-byte lead */
	}
	un->un_state = un->un_u8left;
	return 0;
}

/* A continuation escape v of the UTF-8 sequence under way. */
static int
uri_utf8_cont(struct qvx_urinorm *un, uint8_t v, uint32_t flags)
{
	uri_put_escaped(un, v);
	if ((v & 0xC0) != 0x80)
		return QVX_ERR_URI_UTF8;
	if (un->un_u8left == 2 && un->un_u8val == 0 && v < 0xA0)
		return QVX_ERR_URI_UTF8;  /* overlong three-byte form (E0 80-9F) */
	un->un_u8val = un->un_u8val * 64 + (v & 63u);
	un->un_u8left--;
	un->un_state = un->un_u8left;
	/* a finished character up to 255 is checked as the character */
	if (un->un_u8left == 0 && un->un_u8val < 256 && uri_bit(uri_disallowed(flags), un->un_u8val))
		return QVX_ERR_URI_DISALLOWED;
	return 0;
}

/* The decoded escape v (outside a UTF-8 sequence): 0, a stop or an error. */
static int
uri_decoded(struct qvx_urinorm *un, uint8_t v, uint32_t flags)
{
	if (v < 0x80) {
		if (uri_bit(uri_disallowed(flags), v))
			return QVX_ERR_URI_DISALLOWED;
		if (v == '.' || v == '/' || v == '\\') {
			un->un_dblcount = 0;
			return uri_ordinary(un, v, flags);
		}
	}
	if (uri_unreserved[v])
		uri_put(un, v);
	else
		uri_put_escaped(un, v);
	un->un_state = 0;
	if (!(flags & QVX_URI_NODOUBLE)) {
		if (v == '%') {
			un->un_state = 8;
			un->un_dblcount = 2;
		} else if (uri_ishex(v)) {
			if (un->un_dblcount == 1)
				return QVX_ERR_URI_DOUBLE;
			if (un->un_dblcount != 0) {
				un->un_dblcount--;
				un->un_state = 8;
			}
		} else {
			un->un_dblcount = 0;
		}
	}
	if (v < 0x80)
		return 0;
	if (flags & QVX_URI_LATIN1)
		return uri_bit(uri_disallowed(flags), v) ? QVX_ERR_URI_DISALLOWED : 0;
	if (flags & QVX_URI_NOUTF8)
		return 0;
	return uri_utf8_lead(un, v);
}

/*
 * One input byte in the state the normaliser is in.  *used is set when
 * the byte was consumed (a byte handed on to another state is not).
 */
static int
uri_step(struct qvx_urinorm *un, uint8_t c, uint32_t flags, int *used)
{
	uint8_t v;

	*used = 1;
	switch (un->un_state) {
	case 0:
		return uri_ordinary(un, c, flags);
	case 1: case 2: case 3: case 4: case 5:
		if (c != '%')
			return QVX_ERR_URI_UTF8;
		un->un_state = 6;
		return 0;
	case 6:
		if (!uri_ishex(c)) {
			if (!(flags & QVX_URI_TOLERANT))
				return QVX_ERR_URI_ESCAPE;
			uri_put(un, '%');
			return uri_ordinary(un, c, flags);
		}
		un->un_hex1 = c;
		un->un_hexv1 = uri_hexval[c];
		un->un_state = 7;
		return 0;
	case 7:
		if (!uri_ishex(c)) {
			if (!(flags & QVX_URI_TOLERANT))
				return QVX_ERR_URI_ESCAPE;
			uri_put(un, '%');
			*used = 0;  /* the second byte comes next, in state 0 */
			return uri_ordinary(un, (uint8_t)un->un_hex1, flags);
		}
		un->un_hexv2 = uri_hexval[c];
		v = (uint8_t)(un->un_hexv1 * 16 + un->un_hexv2);
		if (un->un_u8left != 0)
			return uri_utf8_cont(un, v, flags);
		return uri_decoded(un, v, flags);
	default: /* 8 */
		if (c == '%') {
			un->un_state = 6;
			return 0;
		}
		if (uri_ishex(c)) {
			if (--un->un_dblcount == 0)
				return QVX_ERR_URI_DOUBLE;
			uri_put(un, c);
			return 0;
		}
		un->un_dblcount = 0;
		un->un_state = 0;
		*used = 0;
		return 0;
	}
}

/* In state 0, copies the run of plain bytes from in[i] that fits the
 * output; the index after it. */
static uint32_t
uri_plain_run(struct qvx_urinorm *un, const uint8_t *in, uint32_t i, uint32_t len)
{
	uint32_t room = (uint32_t)(un->un_outend - un->un_outpos) - QVX_URI_STEP_ROOM;
	uint32_t end = len - i < room ? len : i + room;
	uint8_t *out = un->un_outpos;

	while (i < end && uri_plain[in[i]])
		*out++ = in[i++];
	un->un_outpos = out;
	return i;
}

int
qvx_urinormalize(struct qvx_urinorm *un, const uint8_t *in, uint32_t len, uint32_t flags)
{
	uint32_t i = 0;

	un->un_stop = 0;
	while (i < len) {
		int used, rc;

		if (un->un_outend - un->un_outpos < QVX_URI_STEP_ROOM) {
			un->un_stop = QVX_URI_STOP_FULL;
			break;
		}
		if (un->un_state == 0 && (i = uri_plain_run(un, in, i, len)) == len)
			break;
		rc = uri_step(un, in[i], flags, &used);
		i += (uint32_t)used;
		if (rc < 0) {
			un->un_erroff = i + (used ? 0 : 1);
			return rc;
		}
		if (rc == QVX_URI_STOP_QUERY) {
			un->un_stop = QVX_URI_STOP_QUERY;
			break;
		}
	}
	return (int)i;
}

/* ---- the module ---- */

static int
uri_unfinished(const struct qvx_urinorm *un)
{
	return (un->un_state != 0 && un->un_state != 8) || un->un_u8left != 0;
}

/* Searches `len` bytes of `text` with the current tag's automaton. */
static int
uri_search(struct qvx_bag *bag, struct qvx_urimod *m, const uint8_t *text, uint32_t len)
{
	struct qvx_module *head = &m->um_scan.sm_head;
	const uint8_t *ta = qvx_tag_automaton(bag->qb_fs, m->um_scan.sm_tag);
	const uint8_t *data = head->qm_data;
	struct qvx_tally own = { 0 }, *tally = qvx_bag_tally(bag, &own);
	uint32_t *box, n, dlen = head->qm_len;
	int rc = 0;

	if (len == 0)
		return 0;
	if (ta == NULL) {
		head->qm_start += len;
		return 0;
	}
	box = qvx_matchbox_alloc(tally);
	if (box == NULL)
		return QVX_ERR_NOMEM;
	for (; len != 0 && rc == 0; text += n, len -= n) {
		int found;

		n = len < QVX_URI_BLOCK ? len : QVX_URI_BLOCK;
		head->qm_data = text;
		head->qm_len = n;
		head->qm_end = head->qm_start + n;
		found = qvx_match(n, text, ta, &m->um_scan, box);
		QVX_STAT(SECONDARY_BYTES, n);
		QVX_STAT(SECONDARY_MATCHES, found > 0 ? found : 0);
		bag->qb_cur = head;
		rc = qvx_processmatch(bag, box, text, n, tally);
		bag->qb_cur = head;
		head->qm_start += n;
		if (head->qm_flags & QVX_MODF_REMOVED)
			break;
	}
	qvx_matchbox_free(box, tally);
	if (tally == &own)
		qvx_tally_flush(&own);
	head->qm_data = data;
	head->qm_len = dlen;
	return rc;
}

int
scan_uri(struct qvx_bag *bag, const uint8_t *in, uint32_t len, uint32_t flags, uint32_t tag)
{
	struct qvx_urimod *m = (struct qvx_urimod *)bag->qb_cur;
	struct qvx_urinorm *un = &m->um_norm;
	uint32_t done = 0, start = m->um_scan.sm_head.qm_start;
	int rc;

	m->um_scan.sm_tag = tag;
	for (;;) {
		uint8_t *piece = un->un_outpos;
		int n = qvx_urinormalize(un, in + done, len - done, flags);

		if (n < 0)
			return qvx_log_err(bag, n, start + done + un->un_erroff, NULL, "uri-normalize");
		done += (uint32_t)n;
		if (un->un_stop == QVX_URI_STOP_QUERY)
			un->un_query = 1;
		if (done == len && m->um_rule != NULL && uri_unfinished(un)) {
			if (!(flags & QVX_URI_TOLERANT) || (un->un_state != 6 && un->un_state != 7))
				return qvx_log_err(bag, QVX_ERR_URI_UTF8STATE, start + len, NULL,
				    "uri-utf8state");
			uri_put(un, '%');
			if (un->un_state == 7)
				uri_put(un, (uint8_t)un->un_hex1);
			un->un_state = 0;
		}
		un->un_consumed = done;
		if (flags & QVX_URI_NOSEARCH)
			rc = 0;
		else if (flags & QVX_URI_RAW)
			rc = uri_search(bag, m, in + done - (uint32_t)n, (uint32_t)n);
		else
			rc = uri_search(bag, m, piece, (uint32_t)(un->un_outpos - piece));
		if (rc != 0 || un->un_stop != QVX_URI_STOP_FULL)
			return rc;
		/* the piece was searched: the buffer takes the next one */
		un->un_outpos = un->un_outstart;
		un->un_pieces++;
	}
}

/* Hands bytes up to the module above, synchronously. */
static int
uri_handup(struct qvx_bag *bag, struct qvx_module *head, const uint8_t *data, uint32_t len)
{
	int rc = qvx_pushup(bag, data, len);

	bag->qb_cur = head;
	return rc;
}

/*
 * The rules queued edits on the searched text of this call: the edited
 * text goes up in place of the input.
 */
static int
uri_edit(struct qvx_bag *bag, struct qvx_urimod *m, const uint8_t *raw, uint32_t rawlen,
    uint32_t start, uint32_t flags)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_urinorm *un = &m->um_norm;
	struct qvx_module *head = &m->um_scan.sm_head;
	uint8_t *src = un->un_outstart, *dst;
	uint32_t srclen = (uint32_t)(un->un_outpos - un->un_outstart), produced = 0;
	uint64_t copied = start;

	if (flags & QVX_URI_RAW)
		srclen = rawlen;
	if (un->un_pieces != 0 || srclen > QVX_TAGBUF_SIZE ||
	    qvx_edited_length(dir->qd_edits, dir->qd_nedits, start, srclen) > QVX_TAGBUF_SIZE)
		return qvx_log_err(bag, QVX_ERR_EDBUF_FULL, head->qm_start, NULL, "uri-edbuf-full");
	dst = qvx_tagbuf_alloc(bag);
	if (dst == NULL)
		return qvx_log_err(bag, QVX_ERR_NOMEM, head->qm_start, NULL, "uri-edbuf-alloc");
	qvx_tagbuf_free(dst);  /* released at once; it lives until the packet ends */
	if (flags & QVX_URI_RAW)
		memcpy(un->un_outstart, raw, rawlen);  /* replacements write into it */
	qvx_processeditq(bag, dir->qd_edits, dir->qd_nedits, start, src, srclen, dst, &produced,
	    &copied);
	return uri_handup(bag, head, dst, produced);
}

/* Path pass, then query pass, over `len` bytes of `data`. */
static int
uri_passes(struct qvx_bag *bag, struct qvx_urimod *m, const uint8_t *data, uint32_t len,
    uint32_t flags)
{
	struct qvx_urinorm *un = &m->um_norm;
	uint8_t uflags = uri_opts[QVX_URI_FLAGS];
	uint32_t skip = 0;
	int reached = 0, rc;

	if (!un->un_query && !(flags & QVX_URI_QUERYTEXT)) {
		rc = scan_uri(bag, data, len, flags | ((uflags & QVX_URIF_LATIN1_URI) ? QVX_URI_LATIN1 : 0),
		    QVX_URI_TAG_PATH);
		if (rc != 0)
			return rc;
		skip = un->un_consumed;
		if (un->un_query) {
			reached = 1;
			m->um_scan.sm_word = 0;  /* the query automaton starts afresh */
		}
	}
	if (un->un_query || (flags & QVX_URI_QUERYTEXT)) {
		if (reached) {
			qvx_mnodes_release(bag->qb_cs, m->um_scan.sm_tree);
			m->um_scan.sm_tree = NULL;
			m->um_scan.sm_nextnode = NULL;
		}
		rc = scan_uri(bag, data + skip, len - skip, flags | QVX_URI_QUERYTEXT |
		    ((uflags & QVX_URIF_LATIN1_QUERY) ? QVX_URI_LATIN1 : 0), QVX_URI_TAG_QUERY);
		if (rc != 0)
			return rc;
	}
	un->un_consumed = 0;
	return 0;
}

int
qvx_uri_process(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_urimod *m = (struct qvx_urimod *)bag->qb_cur;
	struct qvx_module *head = &m->um_scan.sm_head;
	struct qvx_urinorm *un = &m->um_norm;
	struct qvx_dirstate *dir = bag->qb_dir;
	uint32_t flags = m->um_flags, k = 0, start = head->qm_start, body;
	uint8_t *buf;
	int rc;

	ZR_ASSERT(head->qm_type == QVX_MOD_URI);
	/* the rules of the search change the current rule record: the one
	 * that runs this module (a region's) is kept for the whole call */
	m->um_rule = bag->qb_rule;
	if (m->um_rule != NULL) {
		flags = bag->qb_regs != NULL ? bag->qb_regs->rb_r[3] : 0;
		k = bag->qb_rule[QVX_RR_PATLEN];
		if (k > len)
			return uri_handup(bag, head, data, len);
	}
	body = len - k;
	buf = qvx_tagbuf_alloc(bag);
	if (buf == NULL)
		return QVX_ERR_NOMEM;
	qvx_tagbuf_free(buf);  /* released at once; it lives until the packet ends */
	dir->qd_nedits = 0;
	dir->qd_editdelta = 0;
	un->un_outstart = un->un_outpos = buf;
	un->un_outend = buf + QVX_TAGBUF_SIZE;
	un->un_pieces = 0;
	QVX_STAT(URI_BYTES, len);
	QVX_STAT(URI_OPS, 1);
	rc = uri_passes(bag, m, data, body, flags);
	bag->qb_cur = head;
	bag->qb_rule = m->um_rule;
	if (rc == 0 && !(head->qm_flags & QVX_MODF_REMOVED)) {
		head->qm_end = head->qm_start;
		if (!(flags & QVX_URI_NOSEARCH) && dir->qd_nedits > 0) {
			rc = uri_edit(bag, m, data, body, start, flags);
			if (rc == 0)
				rc = uri_handup(bag, head, data + body, k);
		} else {
			rc = uri_handup(bag, head, data, len);
		}
	}
	dir->qd_nedits = 0;
	dir->qd_editdelta = 0;
	un->un_outstart = un->un_outpos = un->un_outend = NULL;
	m->um_rule = NULL;
	return rc;
}

int
qvx_uriprocfn(struct qvx_bag *bag, const uint8_t *data, uint32_t len, uint32_t type)
{
	struct qvx_module *cur = bag->qb_cur, *m;
	int rc, drc;

	(void)type;
	m = qvx_mod_create(bag, QVX_MOD_URI);
	if (m == NULL)
		return QVX_ERR_NOMEM;
	m->qm_data = data;
	m->qm_len = len;
	m->qm_start = bag->qb_dir->qd_regstart;
	m->qm_end = m->qm_start + len;
	m->qm_prev = cur;
	m->qm_next = cur->qm_next;
	cur->qm_next->qm_prev = m;
	cur->qm_next = m;
	bag->qb_cur = m;
	rc = m->qm_process(bag, data, len);
	bag->qb_cur = cur;
	cur->qm_next = m->qm_next;
	m->qm_next->qm_prev = cur;
	m->qm_data = NULL;
	m->qm_len = 0;
	drc = qvx_mod_destroy(bag, m);
	return rc != 0 ? rc : drc;
}

struct qvx_module *
create_uri(struct qvx_bag *bag)
{
	struct qvx_urimod *m = qvx_modalloc(bag, sizeof(*m));

	if (m == NULL)
		return NULL;
	m->um_scan.sm_head.qm_type = QVX_MOD_URI;
	m->um_scan.sm_head.qm_process = qvx_uri_process;
	m->um_scan.sm_tag = QVX_URI_TAG_PATH;
	m->um_flags = bag->qb_regs != NULL ? bag->qb_regs->rb_r[3] : 0;
	return &m->um_scan.sm_head;
}

int
destroy_uri(struct qvx_bag *bag, struct qvx_module *head)
{
	struct qvx_urimod *m = (struct qvx_urimod *)head;
	uint32_t state = m->um_norm.un_state;
	int rc = state != 0 && state != 8 && !(m->um_flags & QVX_URI_TOLERANT) ?
	    QVX_ERR_URI_UTF8STATE : 0;

	ZR_ASSERT(head->qm_type == QVX_MOD_URI);
	destroy_scan(bag, head);
	return rc;
}
