// The document reader: interface configurations, contexts and connection
// types, checked through the compiled image.
#include "qvc_harness.h"

#include <gtest/gtest.h>

using namespace qvctest;

namespace {

const std::string kAgent = "<SystemSetting name='agentPort' value='4118'/>\n";

Built Build(Dir &d, const std::string &body)
{
	return CompileAndLoad(d, Doc(kAgent + body));
}

uint8_t *IfState(Image &im, unsigned id)
{
	return im.pe_vec(QVX_PE_IFSTATE) + (size_t)id * QVX_IFS_SIZE;
}

uint8_t *Ct(Image &im, unsigned i)
{
	return im.fs_ptr(QVX_FS_CTYPES) + (size_t)i * QVX_CT_SIZE;
}

TEST(reader, interface_configs)
{
	Dir d;
	Built c = Build(d, "");
	ASSERT_EQ(c.r.rc, 0);
	EXPECT_NE(c.r.err.find("note: no global interface config provided, using default"), std::string::npos);
	ASSERT_EQ(c.im.pe_count(QVX_PE_IFSTATE), 1u);
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 0), QVX_IFS_MARKER), 18u);
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 0), QVX_IFS_ACKSTORM_DROP), 1u);
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 0), QVX_IFS_ACKSTORM_THRESH), 300u);
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 0), QVX_IFS_TCP), 0u);

	c = Build(d, "<InterfaceConfig interface='0' EnableTCPStatefulInspection='true' IncomingConnectionLimit='0x20'"
		     " statefulConfiguration='x' name='n' AckStormDropConnection='FALSE'/>\n"
		     "<interfaceconfig INTERFACE='3' enableudpstatefulinspection='1' HalfOpenConnectionLimit='7'/>\n");
	ASSERT_EQ(c.r.rc, 0) << c.r.err;
	EXPECT_EQ(c.r.err.find("no global interface config"), std::string::npos);
	ASSERT_EQ(c.im.pe_count(QVX_PE_IFSTATE), 4u);
	for (unsigned id : {0u, 1u, 2u}) {           // 1 and 2 are copies of 0
		EXPECT_EQ(qvx_get_u32(IfState(c.im, id), QVX_IFS_TCP), 1u) << id;
		EXPECT_EQ(qvx_get_u32(IfState(c.im, id), QVX_IFS_INLIMIT), 32u) << id;
		EXPECT_EQ(qvx_get_u32(IfState(c.im, id), QVX_IFS_ACKSTORM_DROP), 0u) << id;
	}
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 3), QVX_IFS_TCP), 0u);
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 3), QVX_IFS_UDP), 1u);
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 3), QVX_IFS_HALFOPEN), 7u);
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 3), QVX_IFS_ACKSTORM_THRESH), 300u);

	// Without a global record the other ids copy the defaults.
	c = Build(d, "<InterfaceConfig interface='2' DenyFragmentedPackets='true'/>\n");
	ASSERT_EQ(c.r.rc, 0);
	ASSERT_EQ(c.im.pe_count(QVX_PE_IFSTATE), 3u);
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 1), QVX_IFS_DENYFRAG), 0u);
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 1), QVX_IFS_MARKER), 18u);
	EXPECT_EQ(qvx_get_u32(IfState(c.im, 2), QVX_IFS_DENYFRAG), 1u);
}

TEST(reader, document_errors)
{
	struct Case {
		const char *body;
		const char *msg;
	} cases[] = {
		{"<InterfaceConfig DenyTcpEcnFlags='1'/>\n", "error: no interface id specified"},
		{"<InterfaceConfig interface='0' Bogus='1'/>\n", "error: unexpected attribute"},
		{"<InterfaceConfig interface='100000000'/>\n", "error: interface id 100000000 out of range 0-32"},
		{"<InterfaceConfig interface='-1'/>\n", "out of range"},
		{"<unknownElement/>\n", "3: error: unrecognised element"},
		{"<filter id='1' name='f'><bogus/><rule event='e'/></filter>\n", "filter=\"f\" rule=0: unexpected element"},
		{"<PacketEngine><PacketFilter id='1'><Bogus/></PacketFilter></PacketEngine>\n", "error: unrecognised element"},
		{"<context name='c'/>\n", "context=\"c\": missing id attribute"},
		{"<context id='1'/>\n", "error: missing name attribute"},
		{"<context id='1' name='c' bogus='1'/>\n", "error: context=\"c\": unrecognised context attribute"},
		{"<context id='1' name='c' on_context='nope'/>\n", "dependent context nope not previously defined"},
		{"<context id='1' name='c' byvar='novar'/>\n", "missing '/' in tbl var novar"},
		{"<context id='1' name='a'/><context id='1' name='b'/>\n", "duplicate context definition"},
		{"<context id='1' name='c' on_subtree='" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
		 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
		 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'/>\n",
		 "text too long (272 bytes, at most 255)"},
		{"<conType tcp='1' port='80'/>\n", "error: no ctype specified"},
		{"<conType ctype='1' port='80'/>\n", "tcp or udp required for port range"},
		{"<conType ctype='1' tcp='1' port='8x'/>\n", "error parsing port/port range"},
		{"<conType ctype='1' tcp='1' port='90-80'/>\n", "invalid port range"},
		{"<conType ctype='1' tcp='1' port='70000'/>\n", "error parsing port/port range"},
		{"<conType ctype='1' tcp='1'/>\n", "invalid port range"},
		{"<conType ctype='1' tcp='1' port='80' specificIP='10.0.0.1x'/>\n",
		 "unexpected ip format, expected xx.xx.xx.xx or xx.xx.xx.*"},
		{"<conType ctype='1' tcp='1' port='80' specificIP='10.0.0.*'/>\n",
		 "mask not allowed, exact ip address is required"},
		{"<conType ctype='1' tcp='1' port='80' specificIP='10.0.0.0/8'/>\n", "mask not allowed"},
		{"<sslConfig id='0' port='443'/>\n", "error: ssl config id cannot be 0"},
		{"<sslConfig id='4' port='443-444' specificIP='10.1.2.3'/>\n",
		 "port range not supported for ssl config with specificip"},
		{"<sslConfig id='4' ctype='3' port='443'/>\n", "ssl config ctype should not be specified"},
		{"<conType ctype='1' tcp='1' port='80' name='web'/><conType ctype='1' tcp='1' port='81'/>\n",
		 "duplicate or out of order contype definitions"},
		{"<conType ctype='1' tcp='1' port='80-90'/><conType ctype='1' tcp='1' port='85' more='0'/>\n",
		 "duplicate or out of order contype definitions"},
		{"<conType ctype='1' tcp='1' port='80-90' more='1'/><conType ctype='1' tcp='1' port='85'/>\n",
		 "application type 1 has duplicate ports or overlapping port ranges for port 85"},
		{"<sslConfig id='1' port='443'/><sslConfig id='2' port='440-450'/>\n",
		 "ambiguous ssl config, multiple apply to 443"},
		{"<conType ctype='1' tcp='1' port='1' dynamic_port='d'/>\n", "dynamic port but no dport_id defined"},
		{"<conType ctype='1' tcp='1' port='1' qvm_id='5' dynamic_port='d'/>"
		 "<conType ctype='2' tcp='1' port='2' qvm_id='6' dynamic_port='d'/>\n",
		 "duplicate dynamic port definition"},
	};
	for (const auto &c : cases) {
		Dir d;
		Built b = Build(d, c.body);
		EXPECT_EQ(b.r.rc, 1) << c.body;
		EXPECT_NE(b.r.err.find(c.msg), std::string::npos) << c.body << "\n" << b.r.err;
		EXPECT_FALSE(d.exists("doc.bin")) << c.body;
	}
}

TEST(reader, notes_and_comments)
{
	Dir d;
	Built c = Build(d, "# a comment line\nstray words\n#pragma once\n#pragma tag(3)\n");
	ASSERT_EQ(c.r.rc, 0) << c.r.err;
	EXPECT_NE(c.r.err.find("note: spurious non comment text between elements"), std::string::npos) << c.r.err;
	EXPECT_NE(c.r.err.find("note: unrecognised pragma #pragma once\n"), std::string::npos) << c.r.err;
	EXPECT_EQ(c.r.err.find("tag(3)"), std::string::npos) << c.r.err;   // a tag pragma is read
	EXPECT_EQ(c.r.err.find("a comment line"), std::string::npos);
}

TEST(reader, contexts)
{
	Dir d;
	Built c = Build(d, "<context id='7' name='first' on_update='1' cache='30' on_subtree='sub/tree'/>\n"
			      "<context id='9' name='second' on_context='first' on_locked='true' byvar='tbl/a/key'/>\n");
	ASSERT_EQ(c.r.rc, 0) << c.r.err;
	ASSERT_EQ(c.im.fs32(QVX_FS_NCTX), 3u);       // entry 0 unused
	uint8_t *cx = c.im.fs_ptr(QVX_FS_CTX);
	uint8_t *pool = c.im.fs_ptr(QVX_FS_POOL);
	uint8_t *a = cx + QVX_CX_SIZE, *b = cx + 2 * QVX_CX_SIZE;
	EXPECT_EQ(qvx_get_u32(a, QVX_CX_ID), 7u);
	EXPECT_EQ(qvx_get_u32(a, QVX_CX_LIFETIME), 30u);
	EXPECT_EQ(qvx_get_u32(a, QVX_CX_FLAGS), (uint32_t)(QVX_CXF_GENCACHE | QVX_CXF_SUBTREE));
	EXPECT_EQ(qvx_get_u32(a, QVX_CX_INSN), 0u);   // empty code block
	uint32_t t = qvx_get_u32(a, QVX_CX_TABLE);
	ASSERT_GT(t, 0u);
	EXPECT_EQ(pool[t], 8);                           // counted string
	EXPECT_EQ(std::string((char *)pool + t + 1), "sub/tree");
	EXPECT_EQ(qvx_get_u32(b, QVX_CX_DEPENDS), 1u);
	EXPECT_EQ(qvx_get_u32(b, QVX_CX_FLAGS), (uint32_t)QVX_CXF_LOCKED);
	EXPECT_EQ(std::string((char *)pool + qvx_get_u32(b, QVX_CX_TABLE) + 1), "tbl/a");
	EXPECT_EQ(std::string((char *)pool + qvx_get_u32(b, QVX_CX_KEY) + 1), "key");
	EXPECT_EQ(pool[0], QVX_POOL_FIRST_BYTE);
}

TEST(reader, connection_types)
{
	Dir d;
	Built c = Build(d,
		"<conType ctype='10' tcp='1' inbound='1' port='80' name='web'/>\n"       // internal 1
		"<conType ctype='11' tcp='1' inbound='1' port='80'/>\n"                  // equal: shares 1
		"<conType ctype='12' udp='1' port='110' more='1'/>\n"                    // internal 2, two records
		"<conType ctype='12' udp='1' port='25-26'/>\n"
		"<conType ctype='13' tcp='1' port='80' interfaces='2'/>\n"               // other interfaces: 3
		"<sslConfig id='4' port='443' specificIP='10.1.2.3'/>\n"                 // type 0
		"<conType ctype='14' icmp_type='8'/>\n");                                // internal 4, no port
	ASSERT_EQ(c.r.rc, 0) << c.r.err;
	ASSERT_EQ(c.im.fs32(QVX_FS_NSETS), 5u);
	ASSERT_EQ(c.im.fs32(QVX_FS_NCTYPES), 6u);
	struct Want { uint32_t lo, hi, set, flags, ifmask; } want[] = {
		{80, 80, 1, QVX_CTF_TCP | QVX_CTF_INBOUND, 0xffffffffu},
		{25, 26, 2, QVX_CTF_UDP, 0xffffffffu},     // sorted by port within the group
		{110, 110, 2, QVX_CTF_UDP, 0xffffffffu},
		{80, 80, 3, QVX_CTF_TCP, 2},
		{443, 443, 0, QVX_CTF_SSL | QVX_CTF_INBOUND | QVX_CTF_TCP, 0xffffffffu},
		{0, 0, 4, QVX_CTF_ICMPTYPE, 0xffffffffu},
	};
	for (unsigned i = 0; i < 6; i++) {
		uint8_t *r = Ct(c.im, i);
		EXPECT_EQ(qvx_get_u32(r, QVX_CT_LOPORT), want[i].lo) << i;
		EXPECT_EQ(qvx_get_u32(r, QVX_CT_HIPORT), want[i].hi) << i;
		EXPECT_EQ(qvx_get_u32(r, QVX_CT_SETID), want[i].set) << i;
		EXPECT_EQ(r[QVX_CT_FLAGS], want[i].flags) << i;
		EXPECT_EQ(qvx_get_u32(r, QVX_CT_IFMASK), want[i].ifmask) << i;
	}
	EXPECT_EQ(qvx_get_u32(Ct(c.im, 4), QVX_CT_ADDR), 0x0a010203u);
	EXPECT_EQ(qvx_get_u32(Ct(c.im, 4), QVX_CT_SSLID), 4u);
	EXPECT_EQ(qvx_get_u16(Ct(c.im, 5), QVX_CT_ICMPTYPE), 8u);
	const uint32_t first[] = {4, 0, 1, 3, 5};
	for (unsigned s = 0; s < 5; s++)
		EXPECT_EQ(c.im.fs32(QVX_FS_SET_CTYPE_AT(s)), first[s]) << s;
	EXPECT_EQ(c.im.var(91), 1u);

	// Statistics name the mapping and the compression.
	d.write("s.xml", Doc(kAgent + "<conType ctype='10' tcp='1' port='80'/><conType ctype='11' tcp='1' port='80'/>"
				      "<conType ctype='12' tcp='1' port='80-81'/>\n"));
	Result r = RunQvc(d, {"-s", "-r", "-c", "s.xml"});
	ASSERT_EQ(r.rc, 0);
	std::string st = d.read("qvc.stats");
	EXPECT_NE(st.find("mapping qvm_ctype 10 to internal ctype 1 (internal)\n"), std::string::npos) << st;
	EXPECT_NE(st.find("compressing qvm_ctype 11 to equivalent ctype 1 (internal)\n"), std::string::npos) << st;
	EXPECT_NE(st.find("port 80 IN has ctypes  0 (tcp) 0 (udp) 0 (ssl)\nport 80 OUT has ctypes  2 (tcp) 0 (udp) 0 (ssl)\n"),
		  std::string::npos) << st;
	EXPECT_EQ(st.find("port 81 IN"), std::string::npos) << st;
}

TEST(reader, dynamic_ports)
{
	Dir d;
	Built c = Build(d, "<conType ctype='20' tcp='1' port='21' qvm_id='7' dynamic_port='ftpdata'/>\n"
			      "<conType ctype='21' udp='1' port='0-65535' qvm_id='8' dynamic_port='tftp'/>\n");
	ASSERT_EQ(c.r.rc, 0) << c.r.err;
	ASSERT_EQ(c.im.fs32(QVX_FS_NCTYPES), 3u);
	EXPECT_EQ(qvx_get_u32(Ct(c.im, 0), QVX_CT_LOPORT), 21u);
	EXPECT_EQ(qvx_get_u32(Ct(c.im, 1), QVX_CT_LOPORT), 65537u);   // the virtual port
	EXPECT_EQ(qvx_get_u32(Ct(c.im, 1), QVX_CT_HIPORT), 65537u);
	EXPECT_EQ(qvx_get_u32(Ct(c.im, 2), QVX_CT_LOPORT), 65538u);   // full range: virtual port only
	ASSERT_EQ(c.im.fs32(QVX_FS_NDYNPORT), 4u);
	uint8_t *dp = c.im.fs_ptr(QVX_FS_DYNPORT);
	EXPECT_EQ(qvx_get_u32(dp, 0), 7u);
	EXPECT_EQ(qvx_get_u32(dp, 4), 65537u);
	EXPECT_EQ(qvx_get_u32(dp, 8), 8u);
	EXPECT_EQ(qvx_get_u32(dp, 12), 65538u);
}

std::string ManyTypes(int n, bool same_port)
{
	std::string body;
	for (int i = 0; i < n; i++) {
		std::string port = same_port ? "80-" + std::to_string(80 + i) : std::to_string(1000 + i);
		body += "<conType ctype='" + std::to_string(100 + i) + "' tcp='1' inbound='1' port='" + port + "'/>\n";
	}
	return body;
}

TEST(reader, type_limits)
{
	Dir d;
	Built c = Build(d, ManyTypes(254, false));
	ASSERT_EQ(c.r.rc, 0) << c.r.err.substr(0, 500);
	EXPECT_EQ(c.im.fs32(QVX_FS_NSETS), 255u);
	c = Build(d, ManyTypes(255, false));
	EXPECT_EQ(c.r.rc, 1);
	EXPECT_NE(c.r.err.find("257: error: too many application types\n"), std::string::npos) << c.r.err;

	c = Build(d, ManyTypes(8, true));
	EXPECT_EQ(c.r.rc, 0) << c.r.err;
	c = Build(d, ManyTypes(9, true));
	EXPECT_EQ(c.r.rc, 1);
	EXPECT_NE(c.r.err.find("error: too many application types apply to port 80\n"), std::string::npos) << c.r.err;
	EXPECT_EQ(c.r.err.find("apply to port 81\n"), std::string::npos) << c.r.err;
}

} // namespace
