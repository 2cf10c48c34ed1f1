// Damaged documents: qvc ends with 0 or 1 (never a crash), and whatever it
// writes loads through the reader.
#include "qvc_harness.h"

#include <gtest/gtest.h>

#include <random>

using namespace qvctest;

namespace {

const std::string kRich = Doc(
	"<SystemSetting name='agentPort' value='4118,4119'/>\n"
	"<SystemSetting name='managerPort' value='4120'/>\n"
	"<SystemSetting name='maxConnectionsUdp' value='3000'/>\n"
	"<InterfaceConfig interface='0' EnableTCPStatefulInspection='true'/>\n"
	"<InterfaceConfig interface='5' HalfOpenConnectionLimit='9'/>\n"
	"<context id='1' name='a' on_subtree='x/y' cache='5'/>\n"
	"<context id='2' name='b' on_context='a' byvar='t/v'/>\n"
	"<conType ctype='1' tcp='1' port='80-90' more='1' name='web'/>\n"
	"<conType ctype='1' udp='1' port='53'/>\n"
	"<sslConfig id='3' port='443' specificIP='192.168.1.1'/>\n"
	"<conType ctype='2' tcp='1' port='21' qvm_id='4' dynamic_port='ftp'/>\n");

TEST(robust, mutated_documents)
{
	std::mt19937 rng(12345);
	Dir d;
	for (int round = 0; round < 80; round++) {
		std::string doc = kRich;
		int edits = 1 + (int)(rng() % 4);
		for (int e = 0; e < edits; e++) {
			size_t at = rng() % doc.size();
			switch (rng() % 4) {
			case 0: doc[at] = (char)(rng() % 256); break;
			case 1: doc.insert(at, 1, "<>'\"=/0x9-,"[rng() % 11]); break;
			case 2: doc.erase(at, 1 + rng() % 8); break;
			default: doc.insert(at, std::to_string(rng())); break;
			}
		}
		Result r = Compile(d, doc, "m");
		ASSERT_TRUE(r.rc == 0 || r.rc == 1) << "round " << round << " rc " << r.rc << "\n" << doc;
		if (r.rc == 0) {
			EXPECT_EQ(Load(d.read("m.bin")).rc, QVX_READ_OK) << doc;
		} else {
			EXPECT_FALSE(d.exists("m.bin")) << doc;
		}
		std::remove(d.file("m.bin").c_str());
	}
	// Random bytes as an enciphered document.
	std::string junk;
	for (int i = 0; i < 5000; i++)
		junk += (char)(rng() % 256);
	d.write("junk.zqc", junk);
	Result r = RunQvc(d, {"-c", "junk.zqc", "-o", "junk.bin"});
	EXPECT_EQ(r.rc, 1);
	EXPECT_FALSE(d.exists("junk.bin"));
}

} // namespace
