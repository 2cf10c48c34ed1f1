// The validating reader: counts that place a section past the end give -1,
// indices and offsets that do not fit what they name give -10003.  Each
// case starts from the sample image (which reads) and breaks one field.
#include <gtest/gtest.h>

#include <string>

#include "image_test_util.h"

extern "C" {
#include "qvx_host_stub.h"
}

namespace {

struct Case {
	const char *name;
	BuilderEdit pre;
	PlainEdit post;
	int want;
	const char *why;   // the check that must refuse it (its trace text)
};

uint8_t *fs(uint8_t *img, const qib_layout &l) { return fset_of(img, l); }
uint8_t *pe(uint8_t *img, const qib_layout &l) { return img + l.sec_at[QVX_TAG_PKTENG]; }
uint8_t *ta0(uint8_t *img, const qib_layout &l) { return fs(img, l) + QVX_FS_TAG(0); }

// Plain edit of a u32 field of the filter set, packet engine or header.
PlainEdit fs_u32(size_t off, uint32_t v)
{
	return [=](uint8_t *img, const qib_layout &l) { qvx_put_u32(fs(img, l), off, v); };
}
PlainEdit pe_u32(size_t off, uint32_t v)
{
	return [=](uint8_t *img, const qib_layout &l) { qvx_put_u32(pe(img, l), off, v); };
}
PlainEdit hdr_u32(size_t off, uint32_t v)
{
	return [=](uint8_t *img, const qib_layout &) { qvx_put_u32(img, off, v); };
}
// Plain edit of a u32 inside an automaton area of tag 0.
PlainEdit ac_u32(int area, size_t index, uint32_t v)
{
	return [=](uint8_t *img, const qib_layout &l) {
		qvx_put_u32(img, l.tag_at[0][area] + 4 * index, v);
	};
}
// Builder edit of instruction i.
BuilderEdit insn(uint32_t i, uint16_t op, uint8_t flags, int32_t op1, int32_t op2)
{
	return [=](qib *b) {
		uint8_t *in = qib_elem(b, QVX_TAG_INSNS, i);
		qvx_put_u16(in, 0, op);
		in[2] = flags;
		qvx_put_u32(in, 4, (uint32_t)op1);
		qvx_put_u32(in, 8, (uint32_t)op2);
	};
}
BuilderEdit lexi(uint32_t i, uint32_t type, uint32_t arg)
{
	return [=](qib *b) {
		uint8_t *li = qib_elem(b, QVX_TAG_LEXINSNS, i);
		qvx_put_u32(li, QVX_LI_TYPE, type);
		qvx_put_u32(li, QVX_LI_ARG, arg);
	};
}
BuilderEdit elem_u32(unsigned tag, uint32_t i, size_t off, uint32_t v)
{
	return [=](qib *b) { qvx_put_u32(qib_elem(b, tag, i), off, v); };
}
BuilderEdit elem_u8(unsigned tag, uint32_t i, size_t off, uint8_t v)
{
	return [=](qib *b) { qib_elem(b, tag, i)[off] = v; };
}
// The rule record of tag 0's automaton (record 1).
PlainEdit rule0_u8(size_t off, uint8_t v)
{
	return [=](uint8_t *img, const qib_layout &l) {
		img[l.tag_at[0][5] + QVX_RR_SIZE + off] = v;
	};
}

const int MARK = QVX_READ_EMARK, INVAL = QVX_READ_EINVAL;

const Case cases[] = {
	// ---- counts that would place a section past the end: -1 ----
	{ "micro count huge", nullptr, hdr_u32(QVX_HDR_NMICRO, 0x40000000), MARK, "structure integrity check failed" },
	{ "log policy count", nullptr, hdr_u32(QVX_HDR_NLOGPOL, 0xffffffff), MARK, "structure integrity check failed" },
	{ "filter set count", nullptr, fs_u32(QVX_FS_NSETS, 0x7fffffff), MARK, "structure integrity check failed" },
	{ "global variables", nullptr, fs_u32(QVX_FS_NGVARS, 1000000), MARK, "structure integrity check failed" },
	{ "connection types", nullptr, fs_u32(QVX_FS_NCTYPES, 0x10000000), MARK, "structure integrity check failed" },
	{ "contexts", nullptr, fs_u32(QVX_FS_NCTX, 0xffffffff), MARK, "structure integrity check failed" },
	{ "instructions", nullptr, fs_u32(QVX_FS_NINSN, 0x20000000), MARK, "structure integrity check failed" },
	{ "payload filters", nullptr, fs_u32(QVX_FS_NPF, 0x3000000), MARK, "structure integrity check failed" },
	{ "packet rules", nullptr, pe_u32(QVX_PE_COUNT(QVX_PE_RULES), 0x2000000), MARK, "structure integrity check failed" },
	{ "pool length negative", nullptr, fs_u32(QVX_FS_POOLLEN, 0xfffffff0), MARK, "structure integrity check failed" },
	{ "pool length huge", nullptr, fs_u32(QVX_FS_POOLLEN, 0x7ffffff0), MARK, "structure integrity check failed" },
	{ "option count negative", nullptr,
	  [](uint8_t *img, const qib_layout &l) { qvx_put_u16(fs(img, l), QVX_FS_NOPT, 0x8000); }, MARK, "structure integrity check failed" },
	{ "option data length", nullptr, fs_u32(QVX_FS_OPTDATALEN, 0xfffffff0), MARK, "structure integrity check failed" },
	{ "tag count 17", nullptr, fs_u32(QVX_FS_NTAGS, 17), MARK, "structure integrity check failed" },
	{ "full states huge", nullptr,
	  [](uint8_t *img, const qib_layout &l) { qvx_put_u32(ta0(img, l), QVX_TA_NFULL, 0x00ffffff); }, MARK, "structure integrity check failed" },
	{ "states huge", nullptr,
	  [](uint8_t *img, const qib_layout &l) { qvx_put_u32(ta0(img, l), QVX_TA_NSTATES, 0xffffffff); }, MARK, "structure integrity check failed" },
	{ "rule records huge", nullptr,
	  [](uint8_t *img, const qib_layout &l) { qvx_put_u32(ta0(img, l), QVX_TA_NCNTRULES, 0xfffffffe); }, MARK, "structure integrity check failed" },
	{ "counters huge", nullptr,
	  [](uint8_t *img, const qib_layout &l) { qvx_put_u32(ta0(img, l), QVX_TA_NCOUNTERS, 0xffffffff); }, MARK, "structure integrity check failed" },
	// ---- indices and offsets that do not fit: -10003 ----
	{ "no micro table", [](qib *b) { qib_clear(b, QVX_TAG_MICRO_IN); qib_clear(b, QVX_TAG_MICRO_OUT); }, nullptr, INVAL, "no micro filter table" },
	{ "micro index past count", [](qib *b) { qvx_put_u32(qib_header(b), QVX_HDR_MICRO_IDX + 8, 1); }, nullptr, INVAL, "micro table index" },
	{ "micro index negative", [](qib *b) { qvx_put_u32(qib_header(b), QVX_HDR_MICRO_IDX, 0xffffffff); }, nullptr, INVAL, "micro table index" },
	{ "packet rule schedule", elem_u32(QVX_TAG_PKTRULES, 0, QVX_PR_SCHED, 2), nullptr, INVAL, "packet rule schedule" },
	{ "packet rule context", elem_u32(QVX_TAG_PKTRULES, 0, QVX_PR_CONTEXT, 2), nullptr, INVAL, "packet rule context" },
	{ "packet rule mask list", elem_u32(QVX_TAG_PKTRULES, 0, QVX_PR_SRC + QVX_PRP_MASK_FIRST, 1), nullptr, INVAL, "rule IP mask list" },
	{ "packet rule MAC list", elem_u32(QVX_TAG_PKTRULES, 0, QVX_PR_DST + QVX_PRP_MAC_COUNT, 2), nullptr, INVAL, "rule MAC list" },
	{ "log field kind", elem_u8(QVX_TAG_LOGPOL, 0, QVX_LP_FIELD(1) + QVX_KF_KIND, 18), nullptr, INVAL, "log field kind" },
	{ "log field count", elem_u32(QVX_TAG_LOGPOL, 0, QVX_LP_NFIELDS, 19), nullptr, INVAL, "log policy field count" },
	{ "log port list", elem_u32(QVX_TAG_LOGPOL, 0, QVX_LP_FIELD(1) + QVX_KF_LO, 1), nullptr, INVAL, "log field port list" },
	{ "log IP range list", elem_u8(QVX_TAG_LOGPOL, 0, QVX_LP_FIELD(2) + QVX_KF_IP_RANGE_COUNT, 2), nullptr, INVAL, "log field IP list" },
	{ "filter sets over 256", nullptr, nullptr, INVAL, "filter set count" },  // built below
	{ "set filters past table", elem_u32(QVX_TAG_SET_NPF, 1, 0, 2), nullptr, INVAL, "filter set payload filters" },
	{ "set connection type", [](qib *b) { qvx_put_u32(qib_fset(b), QVX_FS_SET_CTYPE_AT(0), 2); }, nullptr, INVAL, "filter set connection type" },
	{ "dynamic ports odd", [](qib *b) { qib_add(b, QVX_TAG_DYNPORTS, nullptr); }, nullptr, INVAL, "dynamic port vector not in pairs" },
	{ "connection type set", elem_u32(QVX_TAG_CTYPES, 0, QVX_CT_SETID, 2), nullptr, INVAL, "connection type filter set" },
	{ "connection type program", elem_u32(QVX_TAG_CTYPES, 1, QVX_CT_BWD, 15), nullptr, INVAL, "connection type init program" },
	{ "context key past pool", elem_u32(QVX_TAG_CONTEXTS, 1, QVX_CX_KEY, 100000), nullptr, INVAL, "context key name" },
	{ "context table negative", elem_u32(QVX_TAG_CONTEXTS, 1, QVX_CX_TABLE, 0xfffffffe), nullptr, INVAL, "context table name" },
	{ "context program", elem_u32(QVX_TAG_CONTEXTS, 1, QVX_CX_INSN, 15), nullptr, INVAL, "context program" },
	{ "payload filter context", elem_u32(QVX_TAG_PFILTERS, 1, QVX_PF_CONTEXT, 2), nullptr, INVAL, "payload filter context" },
	{ "payload filter string base", elem_u32(QVX_TAG_PFILTERS, 1, QVX_PF_STRBASE, 100000), nullptr, INVAL, "payload filter string base" },
	{ "no default payload filter", [](qib *b) { qib_clear(b, QVX_TAG_PFILTERS); qvx_put_u32(qib_elem(b, QVX_TAG_SET_NPF, 0), 0, 0); qvx_put_u32(qib_elem(b, QVX_TAG_SET_NPF, 1), 0, 0); qvx_put_u32(qib_elem(b, QVX_TAG_SET_FIRSTPF, 0), 0, 0); qvx_put_u32(qib_elem(b, QVX_TAG_SET_FIRSTPF, 1), 0, 0); }, nullptr, INVAL, "no default payload filter" },
	{ "option type", nullptr, [](uint8_t *img, const qib_layout &l) { qvx_put_u32(img, l.opt_at, 2); }, INVAL, "option type" },
	{ "option offset", nullptr, [](uint8_t *img, const qib_layout &l) { qvx_put_u32(img, l.opt_at + 4, 1); }, INVAL, "option offset" },
	{ "event index", elem_u32(QVX_TAG_EVINDEX, 0, 0, 2), nullptr, INVAL, "event index" },
	{ "event table not closed", elem_u32(QVX_TAG_EVRULES, 1, QVX_RR_SIGNAL, 0), nullptr, INVAL, "event table not closed" },
	{ "event rule program", elem_u32(QVX_TAG_EVRULES, 0, QVX_RR_INSN, 15), nullptr, INVAL, "rule program" },
	{ "event rule filter set", elem_u8(QVX_TAG_EVRULES, 0, QVX_RR_SETID, 2), nullptr, INVAL, "rule filter set" },
	// instructions
	{ "opcode 69", insn(0, 69, 0, 0, 0), nullptr, INVAL, "instruction without operation" },
	{ "opcode 250", insn(0, 250, 0, 0, 0), nullptr, INVAL, "instruction without operation" },
	{ "opcode 20", insn(0, 20, 0, 0, 0), nullptr, INVAL, "instruction without operation" },
	{ "opcode 0x8002 ", insn(0, 0x8002, 0, 0, 0), nullptr, INVAL, "instruction without operation" },
	{ "instruction flag 0x40", insn(0, QVX_OP_NOP, 0x40, 0, 0), nullptr, INVAL, "instruction flags" },
	{ "jump past the end", insn(13, QVX_OP_JUMP, 0, 15, 0), nullptr, INVAL, "instruction operand" },
	{ "jump negative", insn(13, QVX_OP_JUMP, 0, -1, 0), nullptr, INVAL, "instruction operand" },
	{ "jump register flag", insn(13, QVX_OP_JUMP, QVX_INSN_OP1_REG, 99, 0), nullptr, INVAL, "instruction operand" },
	{ "ifthen past the end", insn(4, QVX_OP_IFTHEN, 0, 1000, 0), nullptr, INVAL, "instruction operand" },
	{ "call past the end", insn(11, QVX_OP_CALL, 0, 15, 0), nullptr, INVAL, "instruction operand" },
	{ "signal unknown event", insn(6, QVX_OP_SIGNAL, 0, 1, 0), nullptr, INVAL, "instruction operand" },
	{ "lex past the program", insn(7, QVX_OP_LEX, 0, 8, 0), nullptr, INVAL, "instruction operand" },
	{ "header lex past the program", insn(7, QVX_OP_PACKET_IP_HEADER_LEX, 0, 8, 0), nullptr, INVAL, "instruction operand" },
	{ "modinsert module 0", insn(8, QVX_OP_MODINSERT, QVX_MOD_TOP, 1, 0), nullptr, INVAL, "instruction operand" },
	{ "modinsert module 6", insn(8, QVX_OP_MODINSERT, 6, 1, 0), nullptr, INVAL, "instruction operand" },
	{ "modinsert lex start", insn(8, QVX_OP_MODINSERT, QVX_MOD_LEX, 1, 8), nullptr, INVAL, "instruction operand" },
	{ "loadvar set", insn(2, QVX_OP_LOADVAR, 1, (2 << 16) | 0, 0), nullptr, INVAL, "instruction operand" },
	{ "loadvar word", insn(2, QVX_OP_STOREVAR, 1, (0 << 16) | 2, 0), nullptr, INVAL, "instruction operand" },
	{ "loadvar set without words", insn(2, QVX_OP_LOADVAR, 1, (1 << 16) | 0, 0), nullptr, INVAL, "instruction operand" },
	{ "global variable", insn(3, QVX_OP_GADD, 2, 2, 0), nullptr, INVAL, "instruction operand" },
	{ "region type", insn(10, QVX_OP_OPEN, 0, 16, 0), nullptr, INVAL, "instruction operand" },
	{ "log note past pool", insn(5, QVX_OP_LOG, 0, 100000, 0), nullptr, INVAL, "instruction operand" },
	{ "drop note negative", insn(5, QVX_OP_DROP, 0, -5, 0), nullptr, INVAL, "instruction operand" },
	{ "strload past pool", insn(5, QVX_OP_STRLOAD, 0, 100000, 0), nullptr, INVAL, "instruction operand" },
	{ "table key past pool", insn(9, QVX_OP_TABLE_SET, 0, 100000, 0), nullptr, INVAL, "instruction operand" },
	{ "table handle register", insn(9, QVX_OP_TABLE_FIRST, 0, 8, 0), nullptr, INVAL, "instruction operand" },
	{ "table find handle", insn(9, QVX_OP_TABLE_FIND, QVX_INSN_OP1_REG, 1, 8), nullptr, INVAL, "instruction operand" },
	// lexer
	{ "lexer type 56", lexi(0, 56, 0), nullptr, INVAL, "lexer instruction type" },
	{ "lexer struct target", lexi(0, QVX_LEX_STRUCT, 8), nullptr, INVAL, "lexer instruction argument" },
	{ "lexer try target", lexi(0, QVX_LEX_TRY, 100), nullptr, INVAL, "lexer instruction argument" },
	{ "lexer string record", lexi(3, QVX_LEX_STRING, 1), nullptr, INVAL, "lexer instruction argument" },
	{ "lexer regex record", lexi(3, QVX_LEX_REGEX, 1), nullptr, INVAL, "lexer instruction argument" },
	{ "lexer munch set", lexi(4, QVX_LEX_MUNCH, 1), nullptr, INVAL, "lexer instruction argument" },
	{ "lexer token string", lexi(2, QVX_LEX_TOKEN, 100000), nullptr, INVAL, "lexer instruction argument" },
	{ "lexer exec block", lexi(6, QVX_LEX_EXEC, 15), nullptr, INVAL, "lexer instruction argument" },
	{ "lexer plug 0", lexi(5, QVX_LEX_PLUG, 0), nullptr, INVAL, "lexer instruction argument" },
	{ "lexer plug 8", lexi(5, QVX_LEX_PLUG, 8), nullptr, INVAL, "lexer instruction argument" },
	{ "lexer dstring register", lexi(5, QVX_LEX_DSTRING, 8), nullptr, INVAL, "lexer instruction argument" },
	{ "lexer bytescan value", lexi(5, QVX_LEX_BYTESCAN, 256), nullptr, INVAL, "lexer instruction argument" },
	{ "horspool shift 0", elem_u32(QVX_TAG_HORSPOOL, 0, QVX_HS_SHIFT + 4 * 'x', 0), nullptr, INVAL, "Horspool shift" },
	{ "horspool shift above m", elem_u32(QVX_TAG_HORSPOOL, 0, QVX_HS_SHIFT, 4), nullptr, INVAL, "Horspool shift" },
	{ "horspool longer than string", elem_u32(QVX_TAG_HORSPOOL, 0, QVX_HS_M, 4), nullptr, INVAL, "Horspool string" },
	{ "horspool string past pool", elem_u32(QVX_TAG_HORSPOOL, 0, QVX_HS_POOLPOS, 100000), nullptr, INVAL, "Horspool string" },
	// automata (tag 0: state 0 full; states 1 and 2 compressed)
	{ "full row to missing state", nullptr, ac_u32(0, 'x', 9u << 2), INVAL, "full transition" },
	{ "full row claims full for compressed", nullptr, ac_u32(0, 'a', 1u << 2), INVAL, "full transition" },
	{ "full row claims compressed for full", nullptr, ac_u32(0, 'x', QVX_TW_COMPRESSED), INVAL, "full transition" },
	{ "compressed entry to missing state", nullptr, ac_u32(2, 0, 'b' | ((7u << 2 | 2) << 12)), INVAL, "compressed transition" },
	{ "compressed entry character", nullptr, ac_u32(2, 0, 0x1ff | ((2u << 2 | 2) << 12)), INVAL, "compressed transition" },
	{ "compressed lists not closed", nullptr, ac_u32(2, 2, 'c' | ((2u << 2 | 2) << 12)), INVAL, "compressed lists not closed" },
	{ "list start past entries", nullptr, ac_u32(1, 2, 3), INVAL, "compressed list start" },
	{ "failure link to missing state", nullptr, ac_u32(3, 1, 5u << 1), INVAL, "failure link" },
	{ "failure cycle", nullptr, [](uint8_t *img, const qib_layout &l) {
		qvx_put_u32(img, l.tag_at[0][3] + 4, (2u << 1) | 1);
		qvx_put_u32(img, l.tag_at[0][3] + 8, (1u << 1) | 1);
	  }, INVAL, "failure chain does not end" },
	{ "rule list without last", nullptr, rule0_u8(QVX_RR_FLAGS, 0), INVAL, "rule list" },
	{ "first rule past records", nullptr, ac_u32(4, 2, 2), INVAL, "rule list" },
	{ "rule filter set", nullptr, rule0_u8(QVX_RR_SETID, 2), INVAL, "rule filter set" },
	{ "rule payload filter", nullptr, rule0_u8(QVX_RR_PFIDX, 1), INVAL, "rule payload filter" },
	{ "rule program", nullptr, rule0_u8(QVX_RR_INSN, 15), INVAL, "rule program" },
	{ "rule history slot", nullptr, rule0_u8(QVX_RR_PGSLOT, 16), INVAL, "rule history slot" },
	{ "rule counter", nullptr, rule0_u8(QVX_RR_COUNTER, 1), INVAL, "rule counter" },
	{ "rule class bytes", nullptr, rule0_u8(QVX_RR_NPREFIX, 3), INVAL, "rule class bytes" },
	{ "suffix counter past the map", nullptr, [](uint8_t *img, const qib_layout &l) {
		uint8_t *r = img + l.tag_at[0][5] + QVX_RR_SIZE;
		r[QVX_RR_NSUFFIX] = 1;
		r[QVX_RR_FLAGS] |= QVX_RRF_COUNTER;
	  }, INVAL, "rule counter" },
	{ "rule pattern longer than string", nullptr, rule0_u8(QVX_RR_PATLEN, 3), INVAL, "rule pattern" },
	{ "rule pattern past pool", nullptr, rule0_u8(QVX_RR_PATTERN + 3, 0x7f), INVAL, "rule pattern" },
	{ "counter rule past records", nullptr, ac_u32(7, 0, 2), INVAL, "counter rule" },
	{ "initial counters numbering", nullptr, [](uint8_t *img, const qib_layout &l) {
		qvx_put_u32(ta0(img, l), QVX_TA_LASTNONINIT, 1);
	  }, INVAL, "initial counter numbering" },
	{ "no full state", nullptr, [](uint8_t *img, const qib_layout &l) {
		// move the one full row's bytes into the areas behind: size shrinks
		// by 1024; the walk still fits, the shape check refuses it
		qvx_put_u32(ta0(img, l), QVX_TA_NFULL, 0);
	  }, INVAL, "automaton full states" },
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class corrupt : public ::testing::TestWithParam<Case> {};

TEST_P(corrupt, refused)
{
	const Case &c = GetParam();
	Image im;

	if (std::string(c.name) == "filter sets over 256") {
		im = make_image(true, [](qib *b) {
			uint32_t z = 0;
			for (int s = 2; s < 257; s++) {
				qib_add(b, QVX_TAG_SET_FIRSTPF, &z);
				qib_add(b, QVX_TAG_SET_NPF, &z);
				qib_add(b, QVX_TAG_SET_NWORDS, &z);
			}
		});
	} else {
		im = make_image(true, c.pre, c.post);
	}
	qvx_host_stub_last[0] = '\0';
	EXPECT_EQ(c.want, qvx_read_filters(im.len, im.p())) << c.name;
	EXPECT_NE(nullptr, strstr(qvx_host_stub_last, c.why))
	    << c.name << ": refused by \"" << qvx_host_stub_last << "\"";
}

std::string
case_name(const ::testing::TestParamInfo<Case> &info)
{
	std::string s;
	for (const char *p = info.param.name; *p; p++)
		s += isalnum((unsigned char)*p) ? *p : '_';
	return s;
}

INSTANTIATE_TEST_SUITE_P(image, corrupt, ::testing::ValuesIn(cases), case_name);

// The sample image is valid as built: every case above breaks one field.
TEST(corrupt_baseline, sample_reads)
{
	Image im = make_image(true);
	EXPECT_EQ(QVX_READ_OK, qvx_read_filters(im.len, im.p()));
}

// Cutting the image anywhere (and putting a trailer at the new end) never
// reads outside it: the result is a refusal, never a crash.
TEST(corrupt_baseline, truncated_anywhere)
{
	Image im = make_image(true);
	for (size_t cut = QVX_IMG_HDR_SIZE; cut + 4 < im.len; cut += 97) {
		size_t len = (cut + 4) & ~(size_t)3;
		uint8_t *copy = (uint8_t *)aligned_alloc(8, (len + 7) & ~(size_t)7);
		memcpy(copy, im.p(), len - 4);
		qvx_put_u32(copy, len - 4, QVX_IMG_MAGIC);
		int rc = qvx_read_filters(len, copy);
		EXPECT_NE(QVX_READ_OK, rc) << "cut at " << cut;
		free(copy);
	}
}

}  // namespace
