// The pattern automata of qvc, built in process from hand-made rule entries
// and read back through the driver's image reader: a simulator that walks
// the encoded arrays as the engine does against a naive multi-pattern
// search, the shapes of small tries, counter slots, the messages, and the
// size limit of the encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

extern "C" {
#include "qvc.h"
}

namespace {

// A rule entry as the payload filter reader makes it: class prefix bytes,
// the searched literal, class suffix bytes.
struct Pat {
	unsigned tag;
	std::string pre, lit, suf;
	uint8_t flags;
	uint16_t counter;
	Pat(unsigned t = 0, std::string p = "", std::string l = "", std::string s = "", uint8_t f = 0, uint16_t c = 0)
		: tag(t), pre(std::move(p)), lit(std::move(l)), suf(std::move(s)), flags(f), counter(c) {}
};
using Ids = std::pair<uint16_t, uint16_t>;

constexpr uint16_t kFilters = 400;   // payload filters; a rule's id is its filter index

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? (uint8_t)(c + 32) : c; }

// One parse state with the given rule entries, compiled, written and read
// back. Rule i (in the order given) owns payload filter i (modulo their count).
struct Built {
	struct qvc_config cfg = {};
	struct qvc_parse st;
	std::vector<Pat> pats;
	std::vector<uint64_t> mem;
	int rc = -1;
	std::string out, err;

	explicit Built(const std::vector<Pat> &p, FILE *stats = nullptr) : pats(p)
	{
		cfg.statsfp = stats;
		qvc_parse_setup(&st, &cfg);
		for (uint16_t i = 0; i < kFilters; i++)
			(void)qvc_vec_push(&st.pfilters);
		qvc_sort_pfilters(&st);
		for (size_t i = 0; i < pats.size(); i++)
			add(pats[i], (uint16_t)(i % kFilters));
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		qvc_build_automata(&st);
		fflush(stdout);
		out = testing::internal::GetCapturedStdout();
		err = testing::internal::GetCapturedStderr();
		if (st.errors == 0)
			read_back();
	}
	~Built() { qvc_parse_release(&st); }

	void add(const Pat &p, uint16_t id)
	{
		uint8_t *rr = static_cast<uint8_t *>(qvc_vec_push(&st.tags[p.tag]));
		std::string text = p.pre + p.lit + p.suf;
		qvx_put_u16(rr, QVX_RR_PFIDX, id);
		rr[QVX_RR_PATLEN] = (uint8_t)text.size();
		if (!text.empty())
			qvx_put_u32(rr, QVX_RR_PATTERN, addstrn(&st, text.data(), text.size()));
		rr[QVX_RR_NPREFIX] = (uint8_t)p.pre.size();
		rr[QVX_RR_NSUFFIX] = (uint8_t)p.suf.size();
		rr[QVX_RR_R0REQ] = QVX_R0_ANY;
		rr[QVX_RR_FLAGS] = p.flags;
		qvx_put_u16(rr, QVX_RR_COUNTER, p.counter);
	}

	void read_back()
	{
		char *buf = nullptr;
		size_t len = 0;
		FILE *fp = open_memstream(&buf, &len);
		ASSERT_NE(fp, nullptr);
		ASSERT_EQ(qvx_write_filters(&st, fp), 0);
		fclose(fp);
		mem.assign(len / 8 + 1, 0);
		memcpy(mem.data(), buf, len);
		free(buf);
		rc = qvx_read_filters(len, mem.data());
	}

	const uint8_t *fset() const
	{
		return static_cast<const uint8_t *>(qvx_get_ptr(reinterpret_cast<const uint8_t *>(mem.data()), QVX_HDR_FSET));
	}
	const uint8_t *ta(unsigned tag) const { return fset() + QVX_FS_TAG(tag); }
};

// The tables of one tag as the image holds them.
struct Tables {
	const uint32_t *full, *cidx, *ctrans, *fail, *first, *cntmap;
	const uint8_t *rules;
	uint32_t nstates, nfull, nctrans, nlist, ncnt, ncounters, lastnoninit;
	explicit Tables(const uint8_t *ta)
	{
		full = static_cast<const uint32_t *>(qvx_get_ptr(ta, QVX_TA_FULL));
		cidx = static_cast<const uint32_t *>(qvx_get_ptr(ta, QVX_TA_CIDX));
		ctrans = static_cast<const uint32_t *>(qvx_get_ptr(ta, QVX_TA_CTRANS));
		fail = static_cast<const uint32_t *>(qvx_get_ptr(ta, QVX_TA_FAIL));
		first = static_cast<const uint32_t *>(qvx_get_ptr(ta, QVX_TA_FIRSTRULE));
		cntmap = static_cast<const uint32_t *>(qvx_get_ptr(ta, QVX_TA_CNTMAP));
		rules = static_cast<const uint8_t *>(qvx_get_ptr(ta, QVX_TA_RULES));
		nstates = qvx_get_u32(ta, QVX_TA_NSTATES);
		nfull = qvx_get_u32(ta, QVX_TA_NFULL);
		nctrans = qvx_get_u32(ta, QVX_TA_NCTRANS);
		nlist = qvx_get_u32(ta, QVX_TA_NLISTRULES);
		ncnt = qvx_get_u32(ta, QVX_TA_NCNTRULES);
		ncounters = qvx_get_u32(ta, QVX_TA_NCOUNTERS);
		lastnoninit = qvx_get_u32(ta, QVX_TA_LASTNONINIT);
	}
	const uint8_t *rule(uint32_t r) const { return rules + (size_t)r * QVX_RR_SIZE; }

	// One byte of the walk as the engine takes it: a full state indexes its
	// row; a compressed state looks the lower-case byte up in its list and
	// follows failure links until a full state's row gives the word.
	uint32_t step(uint32_t w, uint8_t b) const
	{
		uint32_t s = QVX_TW_STATE(w);
		if (!(w & QVX_TW_COMPRESSED))
			return full[(size_t)s * 256 + b];
		uint8_t c = fold(b);
		for (;;) {
			uint32_t e = cidx[s];
			while (QVX_CE_CHAR(ctrans[e]) < c)
				e++;
			if (QVX_CE_CHAR(ctrans[e]) == c)
				return QVX_CE_WORD(ctrans[e]);
			uint32_t f = fail[s];
			s = QVX_FL_STATE(f);
			if (!(f & QVX_FL_COMPRESSED))
				return full[(size_t)s * 256 + c];
		}
	}
	uint32_t walk(const std::string &text) const
	{
		uint32_t w = 0;
		for (unsigned char b : text)
			w = step(w, b);
		return w;
	}
	// The filter indices of a state's match list, in list order.
	std::vector<uint16_t> list(uint32_t state) const
	{
		std::vector<uint16_t> ids;
		for (uint32_t r = first[state]; r != 0; r++) {
			ids.push_back(qvx_get_u16(rule(r), QVX_RR_PFIDX));
			if (rule(r)[QVX_RR_FLAGS] & QVX_RRF_LAST)
				break;
		}
		return ids;
	}
};

// Every (end position, rule) a walk over text reports for tag t.
std::set<std::pair<size_t, uint16_t>> simulate(const Tables &t, const std::string &text)
{
	std::set<std::pair<size_t, uint16_t>> got;
	uint32_t w = 0;
	for (size_t i = 0; i < text.size(); i++) {
		w = t.step(w, (uint8_t)text[i]);
		EXPECT_EQ((w & QVX_TW_ACCEPT) != 0, t.first[QVX_TW_STATE(w)] != 0);
		if (!(w & QVX_TW_ACCEPT))
			continue;
		std::vector<uint16_t> ids = t.list(QVX_TW_STATE(w));
		EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "list out of rule order";
		for (uint16_t id : ids)
			EXPECT_TRUE(got.insert({i, id}).second) << "rule twice in a list";
	}
	return got;
}

std::set<std::pair<size_t, uint16_t>> naive(const std::vector<Pat> &pats, unsigned tag, const std::string &text)
{
	std::set<std::pair<size_t, uint16_t>> want;
	for (size_t id = 0; id < pats.size(); id++) {
		const std::string &l = pats[id].lit;
		if (pats[id].tag != tag || l.empty())
			continue;
		for (size_t end = l.size(); end <= text.size(); end++) {
			bool same = true;
			for (size_t k = 0; k < l.size() && same; k++)
				same = fold((uint8_t)text[end - l.size() + k]) == fold((uint8_t)l[k]);
			if (same)
				want.insert({end - 1, (uint16_t)id});
		}
	}
	return want;
}

std::string random_text(std::mt19937 &rng, size_t n, const std::string &alphabet)
{
	std::string s(n, ' ');
	for (auto &c : s)
		c = alphabet[rng() % alphabet.size()];
	return s;
}

// Encoded rows: upper-case entries equal lower-case ones, words name states
// of the kind they claim.
void check_rows(const Tables &t)
{
	for (uint32_t s = 0; s < t.nfull; s++)
		for (int c = 'A'; c <= 'Z'; c++)
			ASSERT_EQ(t.full[(size_t)s * 256 + c], t.full[(size_t)s * 256 + c + 32]) << "state " << s;
}

TEST(aho, simulator_matches_naive_search)
{
	std::mt19937 rng(20261227);
	const std::string classes = "\x01\x02\x03\x04";
	struct Round {
		const char *what;
		std::string alphabet;
		size_t npats, maxlen;
	} rounds[] = {
		{"few short, folded letters", "abAB", 6, 3},
		{"dense, wide branching", "abcdefgh", 120, 7},
		{"long, sparse", std::string("xyXY.\xe9\x00\xff", 8), 40, 14},
		{"many, mixed bytes", "aAbB01 \xc1\xe1", 250, 9},
	};
	for (const Round &r : rounds)
		for (int rep = 0; rep < 3; rep++) {
			SCOPED_TRACE(std::string(r.what) + " #" + std::to_string(rep));
			const std::string &alpha = r.alphabet;
			std::vector<Pat> pats;
			for (size_t i = 0; i < r.npats; i++) {
				Pat p;
				p.tag = rng() % 4 == 3 ? 2 : rng() % 2;   // tag 1 or 0 mostly, 3 never
				p.lit = random_text(rng, 1 + rng() % r.maxlen, alpha);
				if (rng() % 4 == 0)
					p.pre = random_text(rng, 1 + rng() % 2, classes);
				if (rng() % 4 == 0)
					p.suf = random_text(rng, 1 + rng() % 2, classes);
				if (rng() % 10 == 0 && !pats.empty())
					p.lit = pats[rng() % pats.size()].lit;   // repeats share a state
				pats.push_back(p);
			}
			Built b(pats);
			ASSERT_EQ(b.st.errors, 0) << b.err;
			ASSERT_EQ(b.rc, QVX_READ_OK);
			for (unsigned tag = 0; tag < 3; tag++) {
				SCOPED_TRACE("tag " + std::to_string(tag));
				Tables t(b.ta(tag));
				if (t.nstates == 0)
					continue;
				check_rows(t);
				for (int k = 0; k < 4; k++) {
					std::string text = random_text(rng, 400, alpha + "zZ");
					ASSERT_EQ(simulate(t, text), naive(pats, tag, text));
				}
			}
		}
}

TEST(aho, small_tries)
{
	// he, she, his, hers: "she" fails to "he" and lists both rules.
	{
		Built b({{0, "", "he"}, {0, "", "she"}, {0, "", "his"}, {0, "", "hers"}});
		ASSERT_EQ(b.rc, QVX_READ_OK);
		Tables t(b.ta(0));
		uint32_t she = t.walk("she"), he = t.walk("he");
		EXPECT_EQ(t.list(QVX_TW_STATE(she)), (std::vector<uint16_t>{0, 1}));
		EXPECT_EQ(t.list(QVX_TW_STATE(he)), (std::vector<uint16_t>{0}));
		EXPECT_EQ(t.fail[QVX_TW_STATE(she)], QVX_TW_STATE(he) << 1);
		EXPECT_EQ(t.list(QVX_TW_STATE(t.walk("hers"))), (std::vector<uint16_t>{3}));
		// creation order: h e s(he) r s(hers) ... , every state up to depth 3 full
		EXPECT_EQ(t.nstates, 10u);
		EXPECT_EQ(t.nfull, 9u);
		EXPECT_EQ(t.fail[QVX_TW_STATE(t.walk("hers"))], QVX_TW_STATE(t.walk("s")) << 1);
	}
	// Upper case reaches the lower-case state; repeats share it, in insertion order.
	{
		Built b({{0, "", "ABC"}, {0, "\x02", "abc"}, {0, "", "aBc", "\x01"}});
		ASSERT_EQ(b.rc, QVX_READ_OK);
		Tables t(b.ta(0));
		EXPECT_EQ(t.nstates, 4u);
		EXPECT_EQ(t.walk("abc"), t.walk("ABC"));
		EXPECT_EQ(t.list(QVX_TW_STATE(t.walk("AbC"))), (std::vector<uint16_t>{0, 1, 2}));
	}
	// One one-byte pattern: two full states and no compressed words.
	{
		Built b({{0, "", "x"}});
		ASSERT_EQ(b.rc, QVX_READ_OK);
		Tables t(b.ta(0));
		EXPECT_EQ(t.nstates, 2u);
		EXPECT_EQ(t.nfull, 2u);
		EXPECT_EQ(t.nctrans, 0u);
		EXPECT_EQ(t.full['x'], (1u << 2) | QVX_TW_ACCEPT);
		EXPECT_EQ(t.full['X'], (1u << 2) | QVX_TW_ACCEPT);
		EXPECT_EQ(t.full[256 + 'x'], (1u << 2) | QVX_TW_ACCEPT);   // from the root's row
		EXPECT_EQ(t.full[256 + 'y'], 0u);
	}
	// A depth-4 node with 5 children is full; with 4 it is compressed,
	// its list in byte order and closed by 256.
	for (int kids : {5, 4}) {
		SCOPED_TRACE(kids);
		std::vector<Pat> pats;
		for (int k = kids - 1; k >= 0; k--)
			pats.push_back({0, "", std::string("abcd") + (char)('e' + k)});
		Built b(pats);
		ASSERT_EQ(b.rc, QVX_READ_OK);
		Tables t(b.ta(0));
		uint32_t abcd = t.walk("abcd");
		EXPECT_EQ((abcd & QVX_TW_COMPRESSED) != 0, kids == 4);
		EXPECT_EQ(t.nfull, kids == 5 ? 5u : 4u);   // root, a, ab, abc (, abcd)
		if (kids == 4) {
			const uint32_t *l = t.ctrans + t.cidx[QVX_TW_STATE(abcd)];
			for (int k = 0; k < 4; k++)
				EXPECT_EQ(QVX_CE_CHAR(l[k]), (uint32_t)('e' + k));
			EXPECT_EQ(l[4], QVX_CE_END);
			EXPECT_EQ(QVX_CE_WORD(l[0]), t.walk("abcde"));
		}
	}
}

TEST(aho, tags_without_patterns)
{
	// Tag 1 has no entries: no data, and the count stops after tag 2.
	Built b({{0, "", "a"}, {2, "", "b"}});
	ASSERT_EQ(b.rc, QVX_READ_OK);
	EXPECT_EQ(qvx_get_u32(b.fset(), QVX_FS_NTAGS), 3u);
	EXPECT_EQ(Tables(b.ta(1)).nstates, 0u);
	EXPECT_EQ(Tables(b.ta(2)).nstates, 2u);
	EXPECT_EQ(Tables(b.ta(2)).list(1), (std::vector<uint16_t>{1}));
	Built none({});
	ASSERT_EQ(none.rc, QVX_READ_OK);
	EXPECT_EQ(qvx_get_u32(none.fset(), QVX_FS_NTAGS), 0u);
}

TEST(aho, counter_slots)
{
	const uint8_t init = QVX_RRF_LAST;   // the reader's mark of an initial rule
	// 0 "ab" + 2 suffix bytes, counter 1, takes a counter (the next, 2)
	// 1 the counting rule of counter 2 (no pattern)
	// 2 an initial rule
	// 3 "cd", counter 3, no suffix: its slot is the counting rule 4
	// 4 the counting rule of counter 3
	// 5 another initial rule, with a pattern
	Built b({{0, "", "ab", "\x02\x02", QVX_RRF_COUNTER, 1},
		 {0, "", "", "", init, 2},
		 {0, "", "", "", init, 0},
		 {0, "", "cd", "", QVX_RRF_COUNTER, 3},
		 {0, "", "", "", init, 3},
		 {0, "", "ef", "", init, 0}});
	ASSERT_EQ(b.rc, QVX_READ_OK) << b.err;
	Tables t(b.ta(0));
	EXPECT_EQ(t.lastnoninit, 3u);
	EXPECT_EQ(t.ncounters, 5u);
	ASSERT_EQ(t.nlist, 3u);   // ab, cd, ef
	ASSERT_EQ(t.ncnt, 4u);    // two initial copies, the copies for counters 2 and 3
	auto slot_of = [&](uint32_t c) {
		const uint8_t *rr = t.rule(t.cntmap[c]);
		return std::make_pair(qvx_get_u16(rr, QVX_RR_PFIDX), qvx_get_u16(rr, QVX_RR_COUNTER));
	};
	EXPECT_EQ(t.cntmap[1], t.first[QVX_TW_STATE(t.walk("ab"))]);   // the entry itself
	EXPECT_EQ(slot_of(2), Ids(1, 2));
	EXPECT_EQ(slot_of(3), Ids(4, 3));
	EXPECT_EQ(slot_of(4), Ids(2, 4));
	EXPECT_EQ(slot_of(5), Ids(5, 5));
	EXPECT_GT(t.cntmap[2], t.nlist);
	// In a match list the initial mark is not taken for "last".
	Built two({{0, "", "x", "", init, 0}, {0, "", "x"}});
	ASSERT_EQ(two.rc, QVX_READ_OK);
	EXPECT_EQ(Tables(two.ta(0)).list(1), (std::vector<uint16_t>{0, 1}));

	// 8191 initial counters fit, one more does not.
	for (unsigned n : {8191u, 8192u}) {
		Built many(std::vector<Pat>(n, Pat{0, "", "", "", init, 0}));
		EXPECT_EQ(many.st.errors, n == 8192u ? 1 : 0);
		EXPECT_EQ(many.err.find("too many counters") != std::string::npos, n == 8192u);
	}
}

TEST(aho, messages_and_statistics)
{
	char *buf = nullptr;
	size_t len = 0;
	FILE *stats = open_memstream(&buf, &len);
	std::vector<Pat> pats{{0, "", "he"}, {0, "", "she"}, {0, "\x02", "h\x01s"}, {0, "", "hers", "\x03"}};
	{
		Built b(pats, stats);
		fclose(stats);
		EXPECT_EQ(b.out, "total 10; simple tr: 1 totbranch=0\n");
		EXPECT_NE(b.err.find("tag 0: rules=4 pattern chars=12; orig states=10, total states=10; "
				     "compressed states=10 firstoneway=9; firstmatching=9 total accepting=1; "
				     "rulesize=5\n"), std::string::npos) << b.err;
	}
	std::string s(buf, len);
	free(buf);
	EXPECT_EQ(s.substr(0, s.find("0\t0\t")),
		  "0\the\t2\t?\n0\tshe\t3\t?\n0\th\\x01s\t3\t?\n0\thers\t4\t?\n");
	EXPECT_NE(s.find("0\t0\t2\t\n"), std::string::npos) << s;       // the root: its own two children
	EXPECT_NE(s.find("9\t4\t0\t*\n"), std::string::npos) << s;      // "hers": compressed, accepting
}

// States number 0..2^18-1 in compressed words: one state more is refused.
TEST(aho, automaton_too_large_for_the_encoding)
{
	for (uint32_t want : {QVX_MAX_CSTATE, QVX_MAX_CSTATE + 1}) {
		SCOPED_TRACE(want);
		std::string second;   // bytes that fold to no other
		for (int c = 0; c < 256; c++)
			if (c < 'A' || c > 'Z')
				second += (char)c;
		std::vector<Pat> pats;
		uint32_t states = 1;
		for (uint32_t i = 0; states < want; i++) {
			std::string lit{(char)(1 + i / second.size()), second[i % second.size()]};
			states += i % second.size() == 0 ? 2 : 1;
			uint32_t more = std::min<uint32_t>(253, want - states);
			lit += std::string(more, 'q');
			states += more;
			pats.push_back({0, "", lit});
		}
		ASSERT_EQ(states, want);
		Built b(pats);
		if (want == QVX_MAX_CSTATE) {
			EXPECT_EQ(b.st.errors, 0);
			ASSERT_EQ(b.rc, QVX_READ_OK);
			EXPECT_EQ(Tables(b.ta(0)).nstates, want);
		} else {
			EXPECT_EQ(b.st.errors, 1);
			EXPECT_NE(b.err.find("does not fit the encoding"), std::string::npos) << b.err.substr(0, 300);
		}
	}
}

}  // namespace
