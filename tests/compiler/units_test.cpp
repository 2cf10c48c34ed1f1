// In-process checks of the reader's helpers: attribute numbers, the maps,
// dynamic ports referenced before their definition; and the reader's own
// state: two documents read side by side, a compilation that fails in
// process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include "qvc.h"
}

namespace {

// One parse state per test, set up as parsefilters sets it up and released
// at the end.
struct State {
	struct qvc_config cfg = {};
	struct qvc_parse st;
	State() { qvc_parse_setup(&st, &cfg); }
	~State() { qvc_parse_release(&st); }
};

TEST(units, attribute_numbers)
{
	qvc_init_case_tables();
	struct Case { const char *text; int32_t v; } nums[] = {
		{"10", 10}, {"0x1f", 31}, {"017", 15}, {"-1", -1}, {"abc", 0}, {"12abc", 12},
		{"4294967295", -1}, {"99999999999999999999", -1}, {"", 0},
	};
	for (const auto &c : nums)
		EXPECT_EQ(intattr(c.text), c.v) << c.text;
	EXPECT_EQ(intattr(nullptr), 0);
	struct B { const char *text; int v; } bools[] = {
		{"false", 0}, {"FALSE", 0}, {"FaLsE", 0}, {"0", 0}, {"true", 1}, {"1", 1}, {"no", 1}, {"00", 1}, {"", 1},
	};
	for (const auto &c : bools)
		EXPECT_EQ(boolattr(c.text), c.v) << c.text;
	EXPECT_TRUE(qvc_strcaseeq("PacketEngine", "packetengine"));
	EXPECT_FALSE(qvc_strcaseeq("PacketEngine", "PacketEngines"));
}

TEST(units, maps)
{
	struct imap im = {};
	for (int64_t k : {5, -3, 9, 0})
		EXPECT_EQ(imap_add(&im, k, k * 10), 0);
	EXPECT_EQ(imap_add(&im, 9, 1), -1);               // adding twice fails
	int64_t v = 0;
	EXPECT_TRUE(imap_find(&im, -3, &v));
	EXPECT_EQ(v, -30);
	EXPECT_FALSE(imap_find(&im, 4, &v));
	for (uint32_t i = 1; i < im.n; i++)
		EXPECT_LT(im.e[i - 1].key, im.e[i].key);

	struct smap sm = {};
	for (const char *k : {"zeta", "alpha", "mid"})
		EXPECT_EQ(smap_add(&sm, k, (int64_t)strlen(k)), 0);
	EXPECT_EQ(smap_add(&sm, "mid", 0), -1);
	EXPECT_TRUE(smap_find(&sm, "zeta", &v));
	EXPECT_EQ(v, 4);
	EXPECT_EQ(smap_del(&sm, "alpha"), 0);
	EXPECT_EQ(smap_del(&sm, "alpha"), -1);
	ASSERT_EQ(sm.n, 2u);
	EXPECT_STREQ(sm.e[0].key, "mid");                 // key order
	EXPECT_STREQ(sm.e[1].key, "zeta");

	struct fltmap fm = {};
	EXPECT_EQ(fltmap_add(&fm, 3, 1, "web"), 0);
	EXPECT_EQ(fltmap_add(&fm, 3, 2, "mail"), 0);
	EXPECT_EQ(fltmap_add(&fm, 3, 1, "again"), -1);
	EXPECT_STREQ(fltmap_find(&fm, 3, 2), "mail");
	EXPECT_EQ(fltmap_find(&fm, 4, 1), nullptr);

	// The compiler keeps its maps to the end of the run; the test frees them.
	free(im.e);
	for (uint32_t i = 0; i < sm.n; i++)
		free(sm.e[i].key);
	free(sm.e);
	for (uint32_t i = 0; i < fm.n; i++)
		free(fm.names[i]);
	free(fm.names);
	free(fm.idx.e);
}

TEST(units, forward_dynamic_port_reference_keeps_its_number)
{
	qvc_init_case_tables();
	State s;
	struct qvc_parse *pinfo = &s.st;
	uint32_t early = qvc_dport_reference(pinfo, "ftpdata");       // a rule names it first
	EXPECT_EQ(early, 65537u);
	EXPECT_EQ(qvc_dport_reference(pinfo, "ftpdata"), 65537u);
	EXPECT_EQ(qvc_dport_reference(pinfo, "other"), 65538u);
	const char *atts[] = {"ctype", "9", "tcp", "1", "port", "21", "qvm_id", "5", "dynamic_port", "ftpdata", nullptr};
	qvc_contype_start(pinfo, "conType", atts);
	qvc_contype_end(pinfo);
	EXPECT_EQ(pinfo->errors, 0);
	ASSERT_EQ(pinfo->contypes.n, 2u);
	auto *vp = static_cast<struct qvc_contype *>(qvc_vec_at(&pinfo->contypes, 1));
	EXPECT_EQ(vp->lo, 65537u);
	EXPECT_EQ(vp->hi, 65537u);
	ASSERT_EQ(pinfo->dports.n, 2u);
	EXPECT_EQ(*static_cast<uint32_t *>(qvc_vec_at(&pinfo->dports, 0)), 5u);
	EXPECT_EQ(*static_cast<uint32_t *>(qvc_vec_at(&pinfo->dports, 1)), 65537u);
	EXPECT_FALSE(smap_find(&pinfo->dport_ref, "ftpdata", nullptr));   // no longer pending
	EXPECT_TRUE(smap_find(&pinfo->dport_ref, "other", nullptr));      // noted at the end
	EXPECT_EQ(qvc_dport_reference(pinfo, "ftpdata"), 65537u);
}


// Settings whose error stops the image are checked on the variables
// themselves: the value of an erroneous throttle setting is still used.
TEST(units, setting_values_and_errors)
{
	qvc_init_case_tables();
	struct Case {
		const char *name, *value;
		int errors;
		std::vector<std::pair<unsigned, uint32_t>> expect;
	} cases[] = {
		{"maxConnectionsTcp", "9", 1, {{31, 7}, {32, 9}, {38, 10}}},
		{"maxConnectionsTcp", "10", 0, {{31, 8}, {32, 10}}},
		{"maxConnectionsTcp", "-5", 1, {{31, 0}, {32, 0}, {38, 10}}},          // below 10, not 2^32 - 5
		{"maxConnectionsUdp", "-99999999999", 1, {{33, 0}, {34, 0}}},
		{"maxConnectionsIcmp", "99999999999999999999", 0, {{35, 3435973836u}, {36, 0xffffffffu}}},
		{"maxConnectionsTcp", "abc", 1, {{31, 0}, {32, 0}}},
		{"MAXIPFRAG", "4294967296", 0, {{18, 0xffffffffu}}},                   // saturates, no wrap to 0
		{"TIMEOUTESTAB", "0x100000005", 0, {{7, 0xffffffffu}}},
		{"TIMEOUTESTAB", "99999999999999999999999", 0, {{7, 0xffffffffu}}},
		{"MAXIPFRAG", "4294967295", 0, {{18, 0xffffffffu}}},
		{"MAXIPFRAG", "-1", 0, {{18, 0xffffffffu}}},                          // 32-bit strtoul: negated
		{"MAXIPFRAG", "-5", 0, {{18, 0xfffffffbu}}},
		{"MAXIPFRAG", "-4294967296", 0, {{18, 0xffffffffu}}},
		{"MAXIPFRAG", " 12", 0, {{18, 12}}},
		{"SSLSessionTime", "8589934592000", 0, {{75, 4294967}}},              // clamped, then seconds
		{"pduStatefulPeriod", "1500", 0, {{49, 1}}},
	};
	State s;
	struct qvc_parse *pinfo = &s.st;
	for (const auto &c : cases) {
		qvc_default_settings(pinfo);
		pinfo->errors = 0;
		const char *atts[] = {"name", c.name, "value", c.value, nullptr};
		parse_system_setting(pinfo, atts);
		EXPECT_EQ(pinfo->errors, c.errors) << c.name << "=" << c.value;
		for (auto [id, v] : c.expect)
			EXPECT_EQ(pinfo->vars[id], v) << c.name << "=" << c.value << " variable " << id;
	}
}

// Each parser carries its own state: two documents fed byte by byte in
// turn keep their settings and records apart.
TEST(units, two_documents_read_side_by_side)
{
	qvc_init_case_tables();
	const std::string docs[2] = {
		"<fset><SystemSetting name='MAXIPFRAG' value='11'/><InterfaceConfig interface='3'/>"
		"<context id='1' name='x'/></fset>",
		"<fset><SystemSetting name='MAXIPFRAG' value='22'/><conType ctype='1' tcp='1' port='80'/></fset>",
	};
	State s[2];
	for (auto &one : s) {
		one.st.parser = XML_ParserCreate(nullptr);
		ASSERT_NE(one.st.parser, nullptr);
		qvc_reader_attach(&one.st, one.st.parser);
	}
	for (size_t at = 0; at < docs[0].size() || at < docs[1].size(); at++)
		for (int k = 0; k < 2; k++) {
			if (at < docs[k].size()) {
				ASSERT_EQ(XML_Parse(s[k].st.parser, &docs[k][at], 1, at + 1 == docs[k].size()), XML_STATUS_OK);
			}
		}
	EXPECT_EQ(s[0].st.vars[18], 11u);
	EXPECT_EQ(s[1].st.vars[18], 22u);
	EXPECT_EQ(s[0].st.ifcfg_max, 3);
	EXPECT_EQ(s[1].st.ifcfg_max, -1);
	EXPECT_EQ(s[0].st.contexts.n, 2u);   // entry 0 and x
	EXPECT_EQ(s[1].st.contexts.n, 1u);
	EXPECT_EQ(s[0].st.contypes.n, 0u);
	EXPECT_EQ(s[1].st.contypes.n, 1u);
	EXPECT_EQ(s[0].st.errors + s[1].st.errors, 0);
}

int Compile(const std::string &doc)
{
	static struct qvc_parse st;
	const struct qvc_config cfg = {nullptr, 1};
	BIO *in = BIO_new_mem_buf(doc.data(), (int)doc.size());
	BIO_set_mem_eof_return(in, 0);
	int rc = parsefilters(&st, in, &cfg);
	qvc_parse_release(&st);
	BIO_free(in);
	return rc;
}

// A failed compilation returns to its caller (which ends the program in
// qvc): at the error limit, at the error check, and at an input limit.
TEST(units, failed_compilation_returns_one)
{
	qvc_init_case_tables();
	std::string eleven, deep;
	for (int i = 0; i < 11; i++)
		eleven += "<bogus/>";
	for (unsigned i = 0; i <= QVC_DEPTH_MAX; i++)
		deep += "<fset>";
	EXPECT_EQ(Compile("<fset>" + eleven + "</fset>"), 1);
	EXPECT_EQ(Compile("<fset><bogus/></fset>"), 1);
	EXPECT_EQ(Compile(deep), 1);
	EXPECT_EQ(Compile("<fset><SystemSetting name='agentPort' value='4118'/></fset>"), 0);
	EXPECT_EQ(Compile("<fset><SystemSetting name='agentPort' value='4118'/></fset>"), 0);   // set up again
}

} // namespace
