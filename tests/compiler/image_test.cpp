// Whole images: enciphered input equals plain input, determinism, the
// layout the reader expects, and the preload merge.
#include "qvc_harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

using namespace qvctest;

namespace {

const std::string kDoc = Doc(
	"<SystemSetting name='agentPort' value='4118'/>\n"
	"<SystemSetting name='maxConnectionsTcp' value='5000'/>\n"
	"<InterfaceConfig interface='0' EnableTCPStatefulInspection='true'/>\n"
	"<context id='1' name='c1' on_subtree='a'/>\n"
	"<conType ctype='10' tcp='1' inbound='1' port='80' name='web'/>\n"
	"<conType ctype='11' udp='1' port='53'/>\n");

TEST(image, enciphered_input_equals_plain_input)
{
	Dir d;
	d.write("doc.xml", kDoc);
	d.write("config.zqc", Encipher(kDoc, d.keyfile()));
	Result plain = RunQvc(d, {"-r", "-c", "doc.xml", "-o", "plain.bin"});
	Result enc = RunQvc(d, {"-c", "config.zqc", "-o", "config.bin"});
	ASSERT_EQ(plain.rc, 0) << plain.err;
	ASSERT_EQ(enc.rc, 0) << enc.err;
	EXPECT_EQ(d.read("plain.bin"), d.read("config.bin"));
	EXPECT_EQ(Load(d.read("config.bin")).rc, QVX_READ_OK);

	// Another install's key: the cipher layer yields garbage.
	Dir other;
	RunOpts o;
	o.keyfile = other.keyfile();
	Result wrong = RunQvc(d, {"-c", "config.zqc", "-o", "wrong.bin"}, o);
	EXPECT_EQ(wrong.rc, 1);
	EXPECT_TRUE(wrong.err.find("Error reading input data:") != std::string::npos ||
		    wrong.err.find("XML syntax error") != std::string::npos)
		<< wrong.err;
	EXPECT_FALSE(d.exists("wrong.bin"));

	// The enciphered file read as plain text.
	Result raw = RunQvc(d, {"-r", "-c", "config.zqc", "-o", "raw.bin"});
	EXPECT_EQ(raw.rc, 1);
	EXPECT_NE(raw.err.find("XML syntax error"), std::string::npos) << raw.err;
	EXPECT_FALSE(d.exists("raw.bin"));

	// A large document survives the 1023-byte pieces and the layers.
	std::string big = "<fset>\n<SystemSetting name='agentPort' value='4118'/>\n";
	for (int i = 0; i < 3000; i++)
		big += "<!-- filler " + std::to_string(i) + std::string(50, '.') + " -->\n";
	big += "<conType ctype='10' tcp='1' port='80'/>\n</fset>\n";
	d.write("big.xml", big);
	d.write("big.zqc", Encipher(big, d.keyfile()));
	ASSERT_EQ(RunQvc(d, {"-r", "-c", "big.xml", "-o", "b1.bin"}).rc, 0);
	ASSERT_EQ(RunQvc(d, {"-c", "big.zqc", "-o", "b2.bin"}).rc, 0);
	EXPECT_EQ(d.read("b1.bin"), d.read("b2.bin"));
}

TEST(image, truncated_documents_fail)
{
	Dir d;
	std::string z = Encipher(kDoc, d.keyfile());
	d.write("cut.zqc", z.substr(0, z.size() - 16));
	Result r = RunQvc(d, {"-c", "cut.zqc", "-o", "cut.bin"});
	EXPECT_EQ(r.rc, 1) << r.err;
	EXPECT_FALSE(d.exists("cut.bin"));
	// Plain text cut before the end of the root element.
	r = Compile(d, kDoc.substr(0, kDoc.size() - 8), "half");
	EXPECT_EQ(r.rc, 1);
	EXPECT_NE(r.err.find("XML syntax error"), std::string::npos) << r.err;
	EXPECT_FALSE(d.exists("half.bin"));
}

TEST(image, deterministic_and_framed)
{
	Dir d;
	ASSERT_EQ(Compile(d, kDoc, "one").rc, 0);
	ASSERT_EQ(Compile(d, kDoc, "two").rc, 0);
	std::string one = d.read("one.bin");
	EXPECT_EQ(one, d.read("two.bin"));
	// Plain header and its mark, trailer word.
	ASSERT_GT(one.size(), 4340u);
	EXPECT_EQ(qvx_get_u32(one.data(), 4328), QVX_IMG_MAGIC);
	EXPECT_EQ(qvx_get_u32(one.data(), 4332), 1u);
	EXPECT_EQ(qvx_get_u32(one.data(), one.size() - 4), QVX_IMG_MAGIC);
	EXPECT_EQ(one.size() % 4, 0u);

	Image im = Load(one);
	ASSERT_EQ(im.rc, QVX_READ_OK);
	uint32_t mini = qvx_get_u32(im.hdr(), QVX_HDR_MINILEN);
	EXPECT_EQ(mini % 8, 4u);                                // pool starts 4 mod 8
	EXPECT_EQ(qvx_get_u32(im.hdr(), mini - 4), QVX_IMG_MAGIC);
	EXPECT_EQ(im.fs32(QVX_FS_NPF), 1u);                     // reserved entry 0
	EXPECT_EQ(im.fs32(QVX_FS_NINSN), 1u);
	EXPECT_EQ(im.fs32(QVX_FS_NEVRULES), 1u);                // the closing record
	EXPECT_EQ(im.fs32(QVX_FS_NEVNAMES), 0u);
	EXPECT_EQ(im.fs32(QVX_FS_NTAGS), 0u);
	EXPECT_EQ(qvx_get_i16(im.fset(), QVX_FS_NOPT), 1);
	EXPECT_EQ(im.fs32(QVX_FS_OPTDATALEN), 102u);
	const uint32_t bands[9] = {0, 7, 7, 7, 7, 3, 7, 7, 7};
	for (int k = 0; k < 9; k++)
		EXPECT_EQ(im.fs32(QVX_FS_ERRCLASS + 4 * k), bands[k]) << k;
	EXPECT_EQ(qvx_get_u32(im.hdr(), QVX_HDR_NMICRO), 1u);

	// Mini prefix alone reads too; flipped marks and a cut trailer do not.
	{
		Image m;
		m.mem.assign(one.size() / 8 + 1, 0);
		memcpy(m.mem.data(), one.data(), one.size());
		EXPECT_EQ(qvx_read_filters_mini(mini, m.mem.data()), QVX_READ_OK);
	}
	for (size_t off : {(size_t)4328, (size_t)4332, one.size() - 2}) {
		std::string bad = one;
		bad[off] ^= 0x40;
		EXPECT_NE(Load(bad).rc, QVX_READ_OK) << off;
	}
	EXPECT_NE(Load(one.substr(0, one.size() - 4)).rc, QVX_READ_OK);
}

TEST(image, debug_mode_sets_engine_flags)
{
	Dir d;
	ASSERT_EQ(Compile(d, Doc("<SystemSetting name='agentPort' value='1'/><SystemSetting name='debugMode' value='true'/>\n"))
			  .rc,
		  0);
	Image im = Load(d.read("doc.bin"));
	ASSERT_EQ(im.rc, QVX_READ_OK);
	EXPECT_EQ(im.fset()[QVX_FS_DEBUG], QVX_FSDBG_ALL | QVX_FSDBG_PROFILE);
}

// Patches the plain header of an image.
std::string WithHeaderWord(std::string img, size_t off, uint32_t v)
{
	qvx_put_u32(&img[0], off, v);
	return img;
}

TEST(image, preload_merge)
{
	Dir d;
	// A preload built by qvc itself: two connection types and a context string.
	ASSERT_EQ(Compile(d, Doc("<SystemSetting name='agentPort' value='4118'/>\n"
				 "<context id='3' name='pre' on_subtree='preloaded'/>\n"
				 "<conType ctype='50' tcp='1' port='8080'/>\n"
				 "<conType ctype='51' tcp='1' port='8081'/>\n"),
			  "pre")
			  .rc,
		  0);
	std::string pre = d.read("pre.bin");
	const std::string doc = Doc("<SystemSetting name='agentPort' value='4118'/>\n"
				    "<context id='1' name='mine' on_subtree='own'/>\n"
				    "<conType ctype='60' udp='1' port='53'/>\n");

	d.write("preload.zrf", pre);
	Result r = Compile(d, doc, "merged");
	ASSERT_EQ(r.rc, 0) << r.err;
	EXPECT_NE(r.out.find("config size " + std::to_string(pre.size()) + " mini size "), std::string::npos) << r.out;
	EXPECT_EQ(r.err.find("can't open preload"), std::string::npos);
	Image im = Load(d.read("merged.bin"));
	ASSERT_EQ(im.rc, QVX_READ_OK);
	ASSERT_EQ(im.fs32(QVX_FS_NSETS), 4u);           // 0, two preload types, one own
	ASSERT_EQ(im.fs32(QVX_FS_NCTYPES), 3u);
	uint8_t *ct = im.fs_ptr(QVX_FS_CTYPES);
	EXPECT_EQ(qvx_get_u32(ct, QVX_CT_LOPORT), 8080u);
	EXPECT_EQ(qvx_get_u32(ct + QVX_CT_SIZE, QVX_CT_SETID), 2u);
	EXPECT_EQ(qvx_get_u32(ct + 2 * QVX_CT_SIZE, QVX_CT_LOPORT), 53u);
	EXPECT_EQ(qvx_get_u32(ct + 2 * QVX_CT_SIZE, QVX_CT_SETID), 3u);
	EXPECT_EQ(im.fs32(QVX_FS_SET_CTYPE_AT(3)), 2u);
	// The preload's strings stay, the document's follow them.
	uint8_t *pool = im.fs_ptr(QVX_FS_POOL);
	uint8_t *cx = im.fs_ptr(QVX_FS_CTX);
	ASSERT_EQ(im.fs32(QVX_FS_NCTX), 2u);            // contexts of the preload are not taken
	uint32_t own = qvx_get_u32(cx + QVX_CX_SIZE, QVX_CX_TABLE);
	EXPECT_EQ(std::string((char *)pool + own + 1), "own");
	EXPECT_NE(std::string((char *)pool, im.fs32(QVX_FS_POOLLEN)).find("preloaded"), std::string::npos);

	struct Case {
		const char *name;
		std::string file;
		bool used;
		const char *msg;
	} cases[] = {
		{"build 3499 used after the mismatch line", WithHeaderWord(pre, QVX_HDR_BUILD, 3499), true,
		 "revision missmatch info=9.0.0.3499:rev=5050 expecting=9.0.0.3500:rev=5050\n"},
		{"revision 5049 ignored", WithHeaderWord(pre, QVX_HDR_REVISION, 5049), false, "revision missmatch"},
		{"minor version 1 ignored", WithHeaderWord(pre, QVX_HDR_VMINOR, 1), false, "revision missmatch"},
		{"bad trailer", pre.substr(0, pre.size() - 4) + std::string("\0\0\0\0", 4), false,
		 "bad trailing magic 0, corrupt blob\n"},
		{"corrupt mark", WithHeaderWord(pre, 4332, 7), false, "corrupted preload file - ignored\n"},
		{"short file", pre.substr(0, 100), false, "corrupted preload file - ignored\n"},
	};
	for (const auto &c : cases) {
		d.write("preload.zrf", c.file);
		Result m = Compile(d, doc, "case");
		ASSERT_EQ(m.rc, 0) << c.name << m.err;
		EXPECT_NE(m.err.find(c.msg), std::string::npos) << c.name << "\n" << m.err;
		Image ci = Load(d.read("case.bin"));
		ASSERT_EQ(ci.rc, QVX_READ_OK) << c.name;
		EXPECT_EQ(ci.fs32(QVX_FS_NCTYPES), c.used ? 3u : 1u) << c.name;
	}
	unlink(d.file("preload.zrf").c_str());
	r = Compile(d, doc, "none");
	EXPECT_NE(r.err.find("can't open preload file - ignored preload.zrf\n"), std::string::npos);
}


// A preload built by qvc itself, with one connection type (ctype 50 on TCP
// port 8080): compiled into d as pre.bin, its bytes in *pre.
void CompileOneTypePreload(Dir &d, std::string *pre)
{
	ASSERT_EQ(Compile(d, Doc("<SystemSetting name='agentPort' value='4118'/>\n"
				 "<conType ctype='50' tcp='1' port='8080'/>\n"),
			  "pre")
			  .rc,
		  0);
	*pre = d.read("pre.bin");
}

// The image with another word at the end of its mini prefix, scrambled again
// (the scrambler feeds each plain byte forward, so the rest is re-scrambled).
std::string WithMiniEndWord(std::string img, uint32_t word)
{
	Image im = Load(img);
	const size_t mini = qvx_get_u32(im.hdr(), QVX_HDR_MINILEN);
	uint8_t *p = reinterpret_cast<uint8_t *>(&img[0]);
	const size_t n = img.size() - 4 - QVX_IMG_SCRAMBLE_AT;   // the trailer stays plain
	struct qvx_scrambler s;

	qvx_scrambler_init(&s);
	qvx_unscramble(&s, p + QVX_IMG_SCRAMBLE_AT, n);
	qvx_put_u32(p, mini - 4, word);
	qvx_scrambler_init(&s);
	qvx_scramble(&s, p + QVX_IMG_SCRAMBLE_AT, n);
	return img;
}

// A preload whose only damage is its mini end word ends the run (exit 1, no
// image); damage after the mini prefix is ignored like any other.
TEST(image, preload_with_a_wrong_mini_end_word_ends_the_run)
{
	Dir d;
	std::string pre;
	ASSERT_NO_FATAL_FAILURE(CompileOneTypePreload(d, &pre));
	const size_t mini = qvx_get_u32(Load(pre).hdr(), QVX_HDR_MINILEN);
	const std::string doc = Doc("<SystemSetting name='agentPort' value='4118'/>\n");

	d.write("preload.zrf", WithMiniEndWord(pre, 0x12345678u));
	Result r = Compile(d, doc, "out");
	EXPECT_EQ(r.rc, 1) << r.err;
	EXPECT_NE(r.out.find("config size " + std::to_string(pre.size()) + " mini size " + std::to_string(mini) + "\n"),
		  std::string::npos)
		<< r.out;
	EXPECT_NE(r.err.find("bad trailing mini magic 12345678, corrupt blob\n"), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find("corrupted preload file"), std::string::npos) << r.err;
	EXPECT_FALSE(d.exists("out.bin"));

	// The same word, unchanged, after the rewrite: the preload is used.
	d.write("preload.zrf", WithMiniEndWord(pre, QVX_IMG_MAGIC));
	r = Compile(d, doc, "out");
	ASSERT_EQ(r.rc, 0) << r.err;
	EXPECT_EQ(Load(d.read("out.bin")).fs32(QVX_FS_NCTYPES), 1u);

	// A broken mark after the mini prefix is damage the merge ignores.
	std::string late = pre;
	late[pre.size() - 5] = (char)(late[pre.size() - 5] ^ 0x40);
	d.write("preload.zrf", late);
	r = Compile(d, doc, "out");
	ASSERT_EQ(r.rc, 0) << r.err;
	EXPECT_NE(r.err.find("corrupted preload file - ignored\n"), std::string::npos) << r.err;
}

// A document type equal to a preload type is compressed into it, as into
// an earlier type of the document itself.
TEST(image, preload_types_are_shared_by_equal_document_types)
{
	Dir d;
	ASSERT_EQ(Compile(d, Doc("<SystemSetting name='agentPort' value='4118'/>\n"
				 "<conType ctype='50' tcp='1' port='8080'/>\n"
				 "<conType ctype='51' tcp='1' more='1' port='8081'/>\n"
				 "<conType ctype='51' tcp='1' port='7000-7010'/>\n"
				 "<sslConfig id='4' port='443'/>\n"),
			  "pre")
			  .rc,
		  0);
	d.write("preload.zrf", d.read("pre.bin"));
	d.write("doc.xml", Doc("<SystemSetting name='agentPort' value='4118'/>\n"
			       "<conType ctype='70' tcp='1' port='8080'/>\n"           // = preload 50
			       "<conType ctype='71' tcp='1' more='1' port='7000-7010'/>\n"
			       "<conType ctype='71' tcp='1' port='8081'/>\n"           // = preload 51
			       "<conType ctype='72' udp='1' port='8080'/>\n"));        // new
	Result r = RunQvc(d, {"-s", "-r", "-o", "merged.bin", "-c", "doc.xml"});
	ASSERT_EQ(r.rc, 0) << r.err;
	Image im = Load(d.read("merged.bin"));
	ASSERT_EQ(im.rc, QVX_READ_OK);
	ASSERT_EQ(im.fs32(QVX_FS_NSETS), 4u);            // 0, preload 1 and 2, one new
	ASSERT_EQ(im.fs32(QVX_FS_NCTYPES), 5u);          // 4 preload records, one new
	uint8_t *ct = im.fs_ptr(QVX_FS_CTYPES);
	EXPECT_EQ(qvx_get_u32(ct + 4 * QVX_CT_SIZE, QVX_CT_SETID), 3u);
	EXPECT_EQ(qvx_get_u32(ct + 4 * QVX_CT_SIZE, QVX_CT_LOPORT), 8080u);
	EXPECT_EQ(im.fs32(QVX_FS_SET_CTYPE_AT(3)), 4u);
	std::string stats = d.read("qvc.stats");
	EXPECT_NE(stats.find("compressing qvm_ctype 70 to equivalent ctype 1 (internal)\n"), std::string::npos) << stats;
	EXPECT_NE(stats.find("compressing qvm_ctype 71 to equivalent ctype 2 (internal)\n"), std::string::npos) << stats;
	EXPECT_NE(stats.find("mapping qvm_ctype 72 to internal ctype 3 (internal)\n"), std::string::npos) << stats;
	EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}


// preload.zrf as a symbolic link: followed only into the program's own
// directory (where the agent's copy lives), refused anywhere else.
TEST(image, preload_link_only_into_the_program_directory)
{
	char bin[PATH_MAX];
	ASSERT_NE(realpath(QVC_BIN, bin), nullptr);
	std::string bindir(bin);
	bindir.erase(bindir.rfind('/'));
	const std::string tag = std::to_string(getpid());
	Dir d;
	std::string pre;
	ASSERT_NO_FATAL_FAILURE(CompileOneTypePreload(d, &pre));
	const std::string inside = bindir + "/qvc-preload-test-" + tag + ".zrf";
	const std::string sibling_dir = bindir + "-qvc-test-" + tag;       // shares the prefix only
	const std::string sibling = sibling_dir + "/preload.zrf";
	const std::string escape = bindir + "/../qvc-preload-test-" + tag + ".zrf";
	auto put = [&](const std::string &path) {
		FILE *f = fopen(path.c_str(), "wb");
		ASSERT_NE(f, nullptr) << path;
		ASSERT_EQ(fwrite(pre.data(), 1, pre.size(), f), pre.size());
		fclose(f);
	};
	struct Cleanup {
		std::vector<std::string> files;
		std::string dir;
		~Cleanup()
		{
			for (const auto &f : files)
				unlink(f.c_str());
			rmdir(dir.c_str());
		}
	} cleanup{{inside, escape, sibling}, sibling_dir};
	put(inside);
	put(escape);
	ASSERT_EQ(mkdir(sibling_dir.c_str(), 0700), 0);
	put(sibling);
	struct Case {
		const char *name;
		std::string target;
		bool used;
	} cases[] = {
		{"into the program directory", inside, true},
		{"outside, in the working directory", d.file("pre.bin"), false},
		{"out of the program directory through ..", escape, false},
		{"a directory that only shares the prefix", sibling, false},
		{"relative, in the working directory", "pre.bin", false},
	};
	const std::string doc = Doc("<SystemSetting name='agentPort' value='4118'/>\n"
				    "<conType ctype='60' udp='1' port='53'/>\n");
	for (const auto &c : cases) {
		unlink(d.file("preload.zrf").c_str());
		ASSERT_EQ(symlink(c.target.c_str(), d.file("preload.zrf").c_str()), 0) << c.name;
		Result r = Compile(d, doc, "case");
		ASSERT_EQ(r.rc, 0) << c.name << r.err;
		EXPECT_EQ(r.err.find("can't open preload file - ignored preload.zrf\n") == std::string::npos, c.used)
			<< c.name << "\n" << r.err;
		Image im = Load(d.read("case.bin"));
		ASSERT_EQ(im.rc, QVX_READ_OK) << c.name;
		EXPECT_EQ(im.fs32(QVX_FS_NCTYPES), c.used ? 2u : 1u) << c.name;
	}
	// A plain file in the working directory is read as before.
	unlink(d.file("preload.zrf").c_str());
	d.write("preload.zrf", pre);
	Result r = Compile(d, doc, "plain");
	ASSERT_EQ(r.rc, 0) << r.err;
	EXPECT_EQ(Load(d.read("plain.bin")).fs32(QVX_FS_NCTYPES), 2u);
}

} // namespace
