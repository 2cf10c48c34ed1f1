// System settings: parsers, defaults, overrides, as the image carries them.
#include "qvc_harness.h"

#include <gtest/gtest.h>

using namespace qvctest;

namespace {

std::string Setting(const std::string &name, const std::string &value)
{
	return "<SystemSetting name='" + name + "' value='" + value + "'/>\n";
}

const std::string kAgent = Setting("agentPort", "4118");

TEST(settings, table)
{
	struct Case {
		const char *name, *value;
		std::vector<std::pair<unsigned, uint32_t>> expect;
	} cases[] = {
		{"maxConnectionsTcp", "5000", {{31, 4000}, {32, 5000}, {38, 50}}},
		{"maxConnectionsUdp", "100", {{33, 80}, {34, 100}, {38, 10}}},     // 38 only rises
		{"maxConnectionsIcmp", "4000000000", {{35, 3200000000u}, {36, 4000000000u}, {38, 40000000}}},
		{"maxConnectionsTcp", "99999999999", {{31, 3435973836u}, {32, 0xffffffffu}}},   // clamped, 64-bit
		{"maxConnectionsTcp", "10", {{31, 8}, {32, 10}, {38, 10}}},
		{"MAXIPFRAG", "4294967296", {{18, 0xffffffffu}}},          // saturates, no wrap to 0
		{"TIMEOUTUDP", "0x100000005", {{9, 0xffffffffu}}},
		{"SSLSessionTime", "3600000", {{75, 3600}}},
		{"pduStatefulPeriod", "999", {{49, 0}}},
		{"PDUSTATEFULPERIOD", "61000", {{49, 61}}},
		{"sslsessionsize", "77", {{74, 77}}},                       // any case
		{"standbySecret1", "21474836487", {{56, 7}, {57, 5}}},      // 5 x 2^32 + 7
		{"standbySecret2", "0x100000002", {{58, 2}, {59, 1}}},
		{"logsPerSec", "0x10", {{28, 16}}},
		{"TIMEOUTESTAB", "010", {{7, 8}}},                         // octal prefix
		{"nodeMax", "5", {{41, 5}}},
		{"logNodeMax", "6", {{41, 6}}},
		{"tcpSilentRst", "TRUE", {{43, 1}}},
		{"reassemblyOverlapFragAct", "False", {{68, 0}}},
		{"BLOCKIPV6", "true", {{20, 0}}},                           // no packet rules
		{"filterIPv4Tunnels", "5", {{76, 0}}},
		{"dropIPv6Bogons", "true", {{87, 0}}},
		{"firewallEnabled", "true", {{90, 0}}},
		{"dpiEnabled", "true", {{91, 0}}},
		{"debugMode", "true", {{44, 1}}},
	};
	for (const auto &c : cases) {
		Dir d;
		Result r = Compile(d, Doc(kAgent + Setting(c.name, c.value)));
		ASSERT_EQ(r.rc, 0) << c.name << "\n" << r.err;
		Image im = Load(d.read("doc.bin"));
		ASSERT_EQ(im.rc, QVX_READ_OK) << c.name;
		for (auto [id, v] : c.expect)
			EXPECT_EQ(im.var(id), v) << c.name << "=" << c.value << " variable " << id;
	}
}

TEST(settings, defaults_and_empty_document)
{
	Dir d;
	Result r = Compile(d, "<fset>\n</fset>\n");
	ASSERT_EQ(r.rc, 0) << r.err;
	EXPECT_NE(r.err.find("error: agent port not defined"), std::string::npos);
	Image im = Load(d.read("doc.bin"));
	ASSERT_EQ(im.rc, QVX_READ_OK);
	const std::pair<unsigned, uint32_t> defaults[] = {
		{0, 60000}, {7, 10800000}, {17, 10000}, {19, 1}, {21, 1}, {25, 1}, {27, 3600000}, {29, 4096},
		{30, 16182}, {31, 1000}, {32, 2000}, {35, 10000}, {36, 20000}, {38, 10}, {41, 10000}, {45, 8},
		{49, 60}, {50, 1500}, {53, 10000}, {63, 1000}, {68, 0xffffffffu}, {72, 60}, {73, 120}, {74, 2500},
		{75, 86400}, {76, 0}, {77, 0}, {78, 1}, {82, 60000}, {86, 0}, {89, 1}, {90, 0}, {91, 0}, {92, 1},
		{93, 0}, {94, 0}, {1023, 0},
	};
	for (auto [id, v] : defaults)
		EXPECT_EQ(im.var(id), v) << "variable " << id;
	EXPECT_EQ(qvx_get_u32(im.hdr(), QVX_HDR_NVARS), 1024u);
	EXPECT_EQ(qvx_get_u32(im.hdr(), QVX_HDR_REVISION), 5050u);
	EXPECT_EQ(qvx_get_u32(im.hdr(), QVX_HDR_BUILD), 3500u);
	// Empty document, no agentPort: no bypass, no rules.
	EXPECT_EQ(im.pe_count(QVX_PE_RULES), 0u);
	uint8_t *in = static_cast<uint8_t *>(qvx_get_ptr(im.hdr(), QVX_HDR_MICRO_IN));
	EXPECT_EQ(qvx_get_u32(in, QVX_MT_PROTO), 0u);
}

TEST(settings, agent_port_without_rules_bypasses_everything)
{
	Dir d;
	ASSERT_EQ(Compile(d, Doc(kAgent)).rc, 0);
	Image im = Load(d.read("doc.bin"));
	ASSERT_EQ(im.rc, QVX_READ_OK);
	for (size_t hdr_off : {QVX_HDR_MICRO_IN, QVX_HDR_MICRO_OUT}) {
		uint8_t *t = static_cast<uint8_t *>(qvx_get_ptr(im.hdr(), hdr_off));
		EXPECT_EQ(qvx_get_u32(t, QVX_MT_PROTO + 28), 0xffffffffu);
		EXPECT_EQ(qvx_get_u32(t, QVX_MT_TCP + 4 * 2047), 0xffffffffu);
		EXPECT_EQ(qvx_get_u32(t, QVX_MT_UDP), 0u);
	}
}

TEST(settings, errors_and_notes)
{
	struct Case {
		std::string body;
		int rc;
		const char *msg;
	} cases[] = {
		{Setting("maxConnectionsTcp", "9"), 1, "error: invalid throttle setting"},
		{Setting("maxConnectionsTcp", "-5"), 1, "error: invalid throttle setting"},
		{Setting("maxConnectionsIcmp", "-1"), 1, "error: invalid throttle setting"},
		{Setting("BLOCKIPV6", "yes"), 1, "error: invalid syntax for bool true/false setting"},
		{"<SystemSetting name='BLOCKIPV6'/>\n", 1, "error: invalid system setting"},
		{"<SystemSetting value='1'/>\n", 1, "error: invalid system setting"},
		{"<SystemSetting NAME='BLOCKIPV6' Value='true' extra='1'/>\n", 0, "note: unrecognised attribute"},
		{Setting("noSuch", "1"), 0, "note: unrecognised system setting"},
		{"<systemsetting name='logRules' value='-1'/>\n", 0, ""},
		{Setting("ignoreStatus2", "0x10"), 0, ""},
	};
	for (const auto &c : cases) {
		Dir d;
		Result r = Compile(d, Doc(kAgent + c.body));
		EXPECT_EQ(r.rc, c.rc) << c.body << r.err;
		EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.body << r.err;
		EXPECT_EQ(d.exists("doc.bin"), c.rc == 0) << c.body;
	}
}

// A number value keeps what strtoul reads of it; text after the number is
// a note that names the setting (the run still succeeds).
TEST(settings, numbers_with_trailing_text_are_noted)
{
	struct Case {
		const char *name, *value;
		unsigned id;
		uint32_t v;
		const char *note;   // "" when no note may appear
	} cases[] = {
		{"MAXIPFRAG", "12abc", 18, 12, "note: setting MAXIPFRAG: value \"12abc\" has text after its number, 12 read\n"},
		{"maxipfrag", "7 x", 18, 7, "note: setting MAXIPFRAG: value \"7 x\" has text after its number, 7 read\n"},
		{"TIMEOUTUDP", "abc", 9, 0, "note: setting TIMEOUTUDP: value \"abc\" is not a number, 0 read\n"},
		{"SSLSessionTime", "5000ms", 75, 5, "note: setting SSLSessionTime: value \"5000ms\" has text"},
		{"standbySecret1", "7x", 56, 7, "note: setting standbySecret1: value \"7x\" has text"},
		{"maxConnectionsTcp", "5000 conns", 32, 5000, "note: setting maxConnectionsTcp: value \"5000 conns\" has text"},
		{"MAXIPFRAG", " 12 ", 18, 12, ""},
		{"logsPerSec", "0x10", 28, 16, ""},
	};
	for (const auto &c : cases) {
		Dir d;
		Result r = Compile(d, Doc(kAgent + Setting(c.name, c.value)));
		ASSERT_EQ(r.rc, 0) << c.name << "=" << c.value << "\n" << r.err;
		EXPECT_EQ(Load(d.read("doc.bin")).var(c.id), c.v) << c.name << "=" << c.value;
		if (*c.note != '\0')
			EXPECT_NE(r.err.find(c.note), std::string::npos) << c.name << "=" << c.value << "\n" << r.err;
		else
			EXPECT_EQ(r.err.find("note: setting"), std::string::npos) << c.value << "\n" << r.err;
	}
}

TEST(settings, later_setting_wins_and_dpi_follows_connection_types)
{
	Dir d;
	ASSERT_EQ(Compile(d, Doc(kAgent + Setting("SSLSessionSize", "1") + Setting("SSLSessionSize", "2") +
				 "<conType ctype='5' tcp='1' port='80'/>\n"))
			  .rc,
		  0);
	Image im = Load(d.read("doc.bin"));
	ASSERT_EQ(im.rc, QVX_READ_OK);
	EXPECT_EQ(im.var(74), 2u);
	EXPECT_EQ(im.var(91), 1u);
	EXPECT_EQ(im.var(90), 0u);
}

} // namespace

namespace {

TEST(settings, generated_port_rules)
{
	struct Case {
		const char *body;
		uint32_t rules;
		const char *msg;
	} cases[] = {
		// Connection types but no packet rules: a rule pair per agent port.
		{"<SystemSetting name='agentPort' value='4118,4119'/><conType ctype='1' tcp='1' port='80'/>", 4, ""},
		{"<SystemSetting name='agentPort' value='4118'/><SystemSetting name='managerPort' value='4120'/>"
		 "<conType ctype='1' tcp='1' port='80'/>", 4, ""},
		// No types, no rules: bypass instead of agent rules; manager rules still come.
		{"<SystemSetting name='agentPort' value='4118'/><SystemSetting name='managerPort' value='4120'/>", 2, ""},
		{"<SystemSetting name='managerPort' value='4120'/>", 2, "error: agent port not defined"},
		{"<SystemSetting name='agentPort' value='4118x'/><conType ctype='1' tcp='1' port='80'/>", 0,
		 "error: error in qvm port list"},
	};
	for (const auto &c : cases) {
		Dir d;
		Result r = Compile(d, Doc(std::string(c.body) + "\n"));
		ASSERT_EQ(r.rc, 0) << c.body << r.err;
		EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.body << r.err;
		Image im = Load(d.read("doc.bin"));
		ASSERT_EQ(im.rc, QVX_READ_OK) << c.body;
		ASSERT_EQ(im.pe_count(QVX_PE_RULES), c.rules) << c.body;
		EXPECT_EQ(im.var(90), 0u) << c.body;   // generated rules do not enable the firewall
	}
	// The agent pair: incoming to the port, outgoing from it.
	Dir d;
	ASSERT_EQ(Compile(d, Doc(std::string(cases[1].body) + "\n")).rc, 0);
	Image im = Load(d.read("doc.bin"));
	ASSERT_EQ(im.rc, QVX_READ_OK);
	uint8_t *rules = im.pe_vec(QVX_PE_RULES), *ports = im.pe_vec(QVX_PE_PORT);
	struct Want { bool in; size_t port_part; uint8_t flags; uint16_t tcpflags; uint16_t port; } want[] = {
		{true, QVX_PR_DST, 0xa2, 0, 4118},
		{false, QVX_PR_SRC, 0x82, 0, 4118},
		{false, QVX_PR_DST, 0x82, 0, 4120},
		{true, QVX_PR_SRC, 0xa1, 2, 4120},    // replies from the manager: SYN test negated
	};
	// Each rule is found by its fields, whatever its place.
	for (const auto &w : want) {
		int found = 0;
		for (unsigned i = 0; i < 4; i++) {
			uint8_t *r = rules + (size_t)i * QVX_PR_SIZE;
			uint8_t *part = r + w.port_part;
			if (r[QVX_PR_FLAGS] != w.flags || qvx_get_u32(part, QVX_PRP_PORT_COUNT) != 1 ||
			    qvx_get_u16(ports + (size_t)qvx_get_u32(part, QVX_PRP_PORT_FIRST) * QVX_PORT_SIZE, QVX_PORT_LO) !=
				    w.port)
				continue;
			found++;
			EXPECT_EQ(qvx_get_u32(r, QVX_PR_TYPE), 1u);
			EXPECT_EQ(qvx_get_u16(r, QVX_PR_PROTO), 6u);
			EXPECT_EQ(qvx_get_u16(r, QVX_PR_FRAMETYPE), 0x800u);
			EXPECT_EQ(qvx_get_u32(r, QVX_PR_ACTION), 2u);
			EXPECT_EQ(qvx_get_u16(r, QVX_PR_PRIO), 4u);
			EXPECT_EQ(qvx_get_u32(r, QVX_PR_IFMASK), 0xffffffffu);
			EXPECT_EQ(r[QVX_PR_LOGOPT], 0x10);
			EXPECT_EQ(qvx_get_u16(r, QVX_PR_TCPFLAGS), w.tcpflags);
		}
		EXPECT_EQ(found, 1) << "port " << w.port << " flags " << (int)w.flags;
	}
}

} // namespace
