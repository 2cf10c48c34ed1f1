/*
 * Compiled filter image reader: converts an image in place, once, after it
 * has been copied into memory.  Shared by the driver (configuration load)
 * and qvc (its preload image); the host program provides the trace.
 *
 * Conversion: check the plain trailer, unscramble everything behind the
 * header's mark, walk the sections in their fixed order checking the mark
 * after each and zeroing the padding before it, and store each section's
 * address in the pointer field its owner reserves for it.  The layout is
 * qvx_image.h.
 *
 * The image is outside input that the agent hands to the kernel.  Besides
 * the marks, the walk refuses every count that would place a section past
 * the given length (QVX_READ_EMARK, as a bad mark), and once the walk is
 * done the content checks (qvx_image_check*.c) refuse every index, offset
 * and opcode that does not fit what it names (QVX_READ_EINVAL).  Sizes are
 * computed in 64 bits so that no count can wrap them.
 *
 *   step                        failure            image afterwards
 *   trailer != 0xacfeedac       QVX_READ_ETRAILER  untouched
 *   header mark                 QVX_READ_EMARK     untouched
 *   later mark / past the end   QVX_READ_EMARK     partly converted
 *   content check               QVX_READ_EINVAL    converted, not usable
 *   mini end word (mini mode)   QVX_READ_ETRAILER  prefix converted
 */
#include <assert.h>
#include <string.h>

#include "qvx_image_int.h"

#define ALIGN8(x) (((x) + (uint64_t)(QVX_IMG_ALIGN - 1)) & ~(uint64_t)(QVX_IMG_ALIGN - 1))

int
qvx_img_bad(const char *what, uint64_t value)
{
	QVX_RTRACE("qvx/cfg_read: image check failed: %s (%llu)\n", what,
	    (unsigned long long)value);
	return QVX_READ_EINVAL;
}

/*
 * Zero the bytes from `pos` up to the next multiple of 8.  Returns the
 * aligned offset, or 0 when it would pass the end (0 is never a valid
 * result: the header precedes everything).
 */
static uint64_t
pad(struct qvx_rd *rd, uint64_t pos)
{
	uint64_t end = ALIGN8(pos);

	if (end > rd->rd_len)
		return 0;
	if (end != pos) {
		QVX_RTRACE("pad @%lx pad=%d\n", (unsigned long)pos, (int)(end - pos));
		memset(rd->rd_base + pos, 0, (size_t)(end - pos));
	}
	return end;
}

/*
 * The structure at `pos` of `size` bytes: pad behind it and expect the mark
 * {magic, tag}.  Returns the offset just behind the mark, or 0.
 */
static uint64_t
checkmark(struct qvx_rd *rd, uint64_t pos, uint64_t size, unsigned tag)
{
	uint64_t end;

	if (size > rd->rd_len || pos > rd->rd_len - size) {
		QVX_RTRACE("structure integrity check failed at tag %d "
		    "(past the end)\n", (int)tag);
		return 0;
	}
	end = pad(rd, pos + size);
	if (end == 0 || rd->rd_len - end < QVX_IMG_MARK_SIZE) {
		QVX_RTRACE("structure integrity check failed at tag %d "
		    "(past the end)\n", (int)tag);
		return 0;
	}
	if (qvx_get_u32(rd->rd_base, (size_t)end) != QVX_IMG_MAGIC ||
	    qvx_get_u32(rd->rd_base, (size_t)end + 4) != tag) {
		QVX_RTRACE("structure integrity check failed at tag %d\n", (int)tag);
		return 0;
	}
	return end + QVX_IMG_MARK_SIZE;
}

/*
 * A vector of `count` elements of `elsize` bytes at the cursor, followed by
 * its mark.  Returns its address and advances the cursor behind the mark,
 * or returns NULL (cursor unchanged) on a bad mark or a vector past the end.
 */
static uint8_t *
vecread(struct qvx_rd *rd, uint32_t elsize, uint32_t count)
{
	uint64_t start = rd->rd_pos;
	uint64_t next;

	QVX_RTRACE("vecread @%lx sz %d n=%d tag %d\n", (unsigned long)start,
	    (int)elsize, (int)count, (int)rd->rd_tag);
	next = checkmark(rd, start, (uint64_t)elsize * count, rd->rd_tag);
	if (next == 0)
		return NULL;
	rd->rd_pos = (size_t)next;
	rd->rd_tag++;
	return rd->rd_base + start;
}

/* One structure of `size` bytes: vecread of a single element. */
static uint8_t *
ptrread(struct qvx_rd *rd, uint32_t size)
{
	QVX_RTRACE("ptrread @%lx sz %d tag %d\n", (unsigned long)rd->rd_pos,
	    (int)size, (int)rd->rd_tag);
	return vecread(rd, size, 1);
}

static uint8_t *
owner_rec(struct qvx_rd *rd, int owner)
{
	switch (owner) {
	case QVX_OWN_HDR:
		return rd->rd_base;
	case QVX_OWN_FSET:
		return rd->rd_fset;
	case QVX_OWN_PKTENG:
		return rd->rd_pe;
	default:
		return NULL;
	}
}

struct section {
	uint8_t tag;
	uint32_t elsize;
	uint8_t count_owner;
	uint16_t count_off;
	uint8_t ptr_owner;
	uint16_t ptr_off;
};

#define SECTION_ROW(tag, elsize, cown, coff, pown, poff) \
	{ tag, elsize, cown, coff, pown, poff },
static const struct section sections[] = {
	QVX_IMG_SECTION_LIST(SECTION_ROW)
};
#undef SECTION_ROW

/* Read one marked section of the table; 0 or QVX_READ_EMARK. */
static int
read_section(struct qvx_rd *rd, const struct section *s)
{
	uint8_t *crec = owner_rec(rd, s->count_owner);
	uint8_t *prec = owner_rec(rd, s->ptr_owner);
	uint32_t count = 1;
	uint8_t *at;

	assert(rd->rd_tag == s->tag);
	assert(prec != NULL);
	if (s->count_owner != QVX_OWN_NONE) {
		assert(crec != NULL);
		count = qvx_get_u32(crec, s->count_off);
	}
	if (s->tag == QVX_TAG_CTYPES) {
		/* run-time field of the connection-type build */
		qvx_put_u64(rd->rd_fset, QVX_FS_RUNTIME, 0);
	}
	at = s->count_owner == QVX_OWN_NONE ? ptrread(rd, s->elsize) :
	    vecread(rd, s->elsize, count);
	if (at == NULL)
		return QVX_READ_EMARK;
	qvx_put_ptr(prec, s->ptr_off, at);
	if (s->tag == QVX_TAG_FSET)
		rd->rd_fset = at;
	else if (s->tag == QVX_TAG_PKTENG)
		rd->rd_pe = at;
	return 0;
}

/* Walk the sections whose tags lie in [first, last]. */
static int
read_sections(struct qvx_rd *rd, unsigned first, unsigned last)
{
	for (size_t i = 0; i < sizeof(sections) / sizeof(sections[0]); i++) {
		int rc;

		if (sections[i].tag < first || sections[i].tag > last)
			continue;
		if ((rc = read_section(rd, &sections[i])) != 0)
			return rc;
	}
	return 0;
}

/* Clear what the full mode would set beyond the mini prefix. */
static void
clear_full_fields(uint8_t *fset)
{
	static const uint16_t ptrs[] = {
		QVX_FS_POOL, QVX_FS_OPT, QVX_FS_OPTDATA, QVX_FS_EVIDX,
		QVX_FS_EVRULES, QVX_FS_LEX, QVX_FS_INSN, QVX_FS_MUNCH,
		QVX_FS_BPREG, QVX_FS_HORSP, QVX_FS_PF,
	};
	static const uint16_t counts[] = {
		QVX_FS_POOLLEN, QVX_FS_OPTDATALEN, QVX_FS_NEVNAMES,
		QVX_FS_NEVRULES, QVX_FS_NLEX, QVX_FS_NINSN, QVX_FS_NMUNCH,
		QVX_FS_NBPREG, QVX_FS_NHORSP, QVX_FS_NPF, QVX_FS_NTAGS,
	};

	for (size_t i = 0; i < sizeof(ptrs) / sizeof(ptrs[0]); i++)
		qvx_put_u64(fset, ptrs[i], 0);
	for (size_t i = 0; i < sizeof(counts) / sizeof(counts[0]); i++)
		qvx_put_u32(fset, counts[i], 0);
	qvx_put_u16(fset, QVX_FS_NOPT, 0);
}

/*
 * The unmarked middle: mini end word, string pool, option table and option
 * data.  The cursor stands on the mini end word.
 */
static int
past_end(const char *what)
{
	QVX_RTRACE("structure integrity check failed: %s past the end\n", what);
	return QVX_READ_EMARK;
}

static int
read_pool_and_options(struct qvx_rd *rd)
{
	uint8_t *fset = rd->rd_fset;
	uint64_t pos = rd->rd_pos, pool;
	int32_t poollen = qvx_get_i32(fset, QVX_FS_POOLLEN);
	int16_t nopt = qvx_get_i16(fset, QVX_FS_NOPT);
	uint32_t optlen = qvx_get_u32(fset, QVX_FS_OPTDATALEN);

	if (rd->rd_len - pos < 4 ||
	    qvx_get_u32(rd->rd_base, (size_t)pos) != QVX_IMG_MAGIC) {
		QVX_RTRACE("structure integrity check failed at tag %d\n",
		    (int)rd->rd_tag);
		return QVX_READ_EMARK;
	}
	pool = pos + 4;
	qvx_put_u32(rd->rd_base, QVX_HDR_MINILEN, (uint32_t)pool);
	if (poollen < 0 || (uint64_t)poollen > rd->rd_len - pool)
		return past_end("string pool");
	qvx_put_ptr(fset, QVX_FS_POOL, rd->rd_base + pool);
	if ((pos = pad(rd, pool + (uint64_t)poollen)) == 0)
		return past_end("string pool");
	if (nopt < 0 || (uint64_t)nopt * QVX_OPT_SIZE > rd->rd_len - pos)
		return past_end("option table");
	qvx_put_ptr(fset, QVX_FS_OPT, rd->rd_base + pos);
	pos += (uint64_t)nopt * QVX_OPT_SIZE;
	if (optlen > rd->rd_len - pos)
		return past_end("option data");
	qvx_put_ptr(fset, QVX_FS_OPTDATA, rd->rd_base + pos);
	if ((pos = pad(rd, pos + optlen)) == 0)
		return past_end("option data");
	rd->rd_pos = (size_t)pos;
	return 0;
}

/* Size in bytes of each automaton area, in their order in the image. */
static void
automaton_sizes(const uint8_t *ta, uint64_t sz[8])
{
	uint64_t nstates = qvx_get_u32(ta, QVX_TA_NSTATES);
	uint64_t nrules = (uint64_t)qvx_get_u32(ta, QVX_TA_NLISTRULES) +
	    qvx_get_u32(ta, QVX_TA_NCNTRULES) + 1;

	sz[0] = (uint64_t)qvx_get_u32(ta, QVX_TA_NFULL) * QVX_FULL_ROW_BYTES;
	sz[1] = (uint64_t)qvx_get_u32(ta, QVX_TA_NCIDX) * 4;
	sz[2] = (uint64_t)qvx_get_u32(ta, QVX_TA_NCTRANS) * 4;
	sz[3] = nstates * 4;
	sz[4] = nstates * 4;
	sz[5] = nrules * QVX_RR_SIZE;
	sz[6] = nrules * QVX_PC_SIZE;
	sz[7] = ((uint64_t)qvx_get_u32(ta, QVX_TA_NCOUNTERS) + 1) * 4;
}

/* The unmarked automaton data behind the last mark. */
static int
read_automata(struct qvx_rd *rd)
{
	static const uint8_t fields[8] = {
		QVX_TA_FULL, QVX_TA_CIDX, QVX_TA_CTRANS, QVX_TA_FAIL,
		QVX_TA_FIRSTRULE, QVX_TA_RULES, QVX_TA_PROFILE, QVX_TA_CNTMAP,
	};
	uint32_t ntags = qvx_get_u32(rd->rd_fset, QVX_FS_NTAGS);
	uint64_t pos = rd->rd_pos;

	if (ntags > QVX_IMG_MAX_TAGS) {
		QVX_RTRACE("structure integrity check failed: %u tags\n", ntags);
		return QVX_READ_EMARK;
	}
	for (uint32_t t = 0; t < ntags; t++) {
		uint8_t *ta = rd->rd_fset + QVX_FS_TAG(t);
		uint64_t sz[8];

		if (qvx_get_u32(ta, QVX_TA_NSTATES) == 0)
			continue;
		automaton_sizes(ta, sz);
		for (int a = 0; a < 8; a++) {
			if (sz[a] > rd->rd_len - pos)
				return past_end("automaton data");
			qvx_put_ptr(ta, fields[a], rd->rd_base + pos);
			pos += sz[a];
		}
	}
	/* the trailer follows the data and must not overlap it */
	if (rd->rd_len - pos < 4)
		return past_end("automaton data");
	rd->rd_pos = (size_t)pos;
	return 0;
}

static int
read_rest(struct qvx_rd *rd)
{
	int rc;

	if ((rc = read_pool_and_options(rd)) != 0)
		return rc;
	if ((rc = read_sections(rd, QVX_TAG_EVINDEX, QVX_TAG_LAST)) != 0)
		return rc;
	if ((rc = read_automata(rd)) != 0)
		return rc;
	if ((rc = qvx_img_check_prefix(rd->rd_base, rd->rd_fset, rd->rd_pe)) != 0)
		return rc;
	return qvx_img_check_full(rd->rd_base, rd->rd_fset);
}

int
qvx_read_filters_gen(size_t length, void *image, int mini)
{
	struct qvx_rd rd;
	int rc;

	memset(&rd, 0, sizeof(rd));
	rd.rd_base = image;
	rd.rd_len = length;
	if (image == NULL || ((uintptr_t)image & (QVX_IMG_ALIGN - 1)) != 0)
		return qvx_img_bad("image not 8-aligned", (uintptr_t)image);
	QVX_RTRACE("qvx/cfg_read: reading %lu bytes%s\n", (unsigned long)length,
	    mini ? " (mini)" : "");
	if (!mini && (length < 4 ||
	    qvx_get_u32(image, length - 4) != QVX_IMG_MAGIC))
		return QVX_READ_ETRAILER;
	rd.rd_tag = QVX_TAG_HEADER;
	rd.rd_pos = 0;
	if (ptrread(&rd, QVX_IMG_HDR_SIZE) == NULL)
		return QVX_READ_EMARK;
	{
		struct qvx_scrambler s;

		qvx_scrambler_init(&s);
		qvx_unscramble(&s, rd.rd_base + QVX_IMG_SCRAMBLE_AT,
		    length - QVX_IMG_SCRAMBLE_AT);
	}
	if ((rc = read_sections(&rd, QVX_TAG_MICRO_IN, QVX_TAG_CONTEXTS)) != 0)
		return rc;
	if (mini) {
		clear_full_fields(rd.rd_fset);
		return qvx_img_check_prefix(rd.rd_base, rd.rd_fset, rd.rd_pe);
	}
	return read_rest(&rd);
}

int
qvx_read_filters(size_t length, void *image)
{
	return qvx_read_filters_gen(length, image, 0);
}

int
qvx_read_filters_mini(size_t length, void *image)
{
	int rc = qvx_read_filters_gen(length, image, 1);

	if (rc != 0)
		return rc;
	if (length < 4 || qvx_get_u32(image, length - 4) != QVX_IMG_MAGIC)
		return QVX_READ_ETRAILER;
	return 0;
}
