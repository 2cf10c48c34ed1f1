#include "qvc_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "zr_fingerprint.h"
#include "zs_zlib_bio.h"

namespace qvctest {

void Dir::write(const std::string &name, const std::string &data) const
{
	std::ofstream f(file(name), std::ios::binary);
	f << data;
}

std::string Dir::read(const std::string &name) const
{
	std::ifstream f(file(name), std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

bool Dir::exists(const std::string &name) const
{
	struct stat st;
	return stat(file(name).c_str(), &st) == 0;
}

static std::string Slurp(int fd)
{
	std::string s;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		s.append(buf, (size_t)n);
	return s;
}

Result RunQvc(const Dir &dir, const std::vector<std::string> &args, const RunOpts &o)
{
	Result r;
	std::string outf = dir.path() + "/.stdout", errf = dir.path() + "/.stderr";
	pid_t pid = fork();
	if (pid == 0) {
		if (chdir(dir.path().c_str()) != 0)
			_exit(127);
		int fo = open(outf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int fe = open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(fo, 1);
		dup2(fe, 2);
		setenv(ZR_FP_KEY_FILE_ENV, (o.keyfile.empty() ? dir.keyfile() : o.keyfile).c_str(), 1);
		if (o.fsize_limit > 0) {
			struct rlimit rl = {(rlim_t)o.fsize_limit, (rlim_t)o.fsize_limit};
			signal(SIGXFSZ, SIG_IGN);
			setrlimit(RLIMIT_FSIZE, &rl);
		}
		std::vector<char *> argv;
		argv.push_back(const_cast<char *>(QVC_BIN));
		for (const auto &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(QVC_BIN, argv.data());
		_exit(127);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	int fo = open(outf.c_str(), O_RDONLY), fe = open(errf.c_str(), O_RDONLY);
	r.out = Slurp(fo);
	r.err = Slurp(fe);
	close(fo);
	close(fe);
	unlink(outf.c_str());
	unlink(errf.c_str());
	return r;
}

Result Compile(const Dir &dir, const std::string &doc, const std::string &name)
{
	dir.write(name + ".xml", doc);
	return RunQvc(dir, {"-r", "-c", name + ".xml", "-o", name + ".bin"});
}

std::string Encipher(const std::string &plain, const std::string &keyfile)
{
	unsigned char km[16], key[32], iv[16];
	setenv(ZR_FP_KEY_FILE_ENV, keyfile.c_str(), 1);
	EXPECT_EQ(ZR_Get_CNxN_Symetric_Key(km, 128), 1);
	unsetenv(ZR_FP_KEY_FILE_ENV);
	EXPECT_GT(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), nullptr, km, 16, ZR_RULE_DOC_KDF_ROUNDS, key, iv), 0);
	BIO *mem = BIO_new(BIO_s_mem());
	BIO *enc = BIO_new(BIO_f_cipher());
	BIO_set_cipher(enc, EVP_aes_256_cbc(), key, iv, 1);
	BIO *z = zs_bio_new_zlib();
	BIO_push(z, BIO_push(enc, mem));
	EXPECT_EQ(BIO_write(z, plain.data(), (int)plain.size()), (int)plain.size());
	EXPECT_EQ(BIO_flush(z), 1);
	char *p = nullptr;
	long n = BIO_get_mem_data(mem, &p);
	std::string out(p, (size_t)n);
	BIO_free_all(z);
	OPENSSL_cleanse(key, sizeof(key));
	return out;
}

// FIXUP entries are the compiler's placeholders: none may reach an image.
static void ExpectNoFixup(Image &im)
{
	const uint8_t *lex = im.fs_ptr(QVX_FS_LEX);
	uint32_t n = im.fs32(QVX_FS_NLEX);

	for (uint32_t i = 0; lex != nullptr && i < n; i++)
		if (qvx_get_u32(lex, (size_t)i * QVX_LI_SIZE + QVX_LI_TYPE) == QVX_LEX_FIXUP)
			ADD_FAILURE() << "lexer instruction " << i << " of the image is a FIXUP";
}

Image Load(const std::string &bytes)
{
	Image im;
	im.len = bytes.size();
	im.mem.assign(bytes.size() / 8 + 1, 0);
	memcpy(im.mem.data(), bytes.data(), bytes.size());
	im.rc = qvx_read_filters(im.len, im.mem.data());
	if (im.rc == QVX_READ_OK)
		ExpectNoFixup(im);
	return im;
}

Built CompileAndLoad(const Dir &dir, const std::string &doc)
{
	Built b;
	b.r = Compile(dir, doc);
	if (b.r.rc == 0) {
		b.im = Load(dir.read("doc.bin"));
		EXPECT_EQ(b.im.rc, QVX_READ_OK) << doc;
	}
	return b;
}

std::vector<uint8_t> CompileImage(const std::string &doc)
{
	Dir dir;
	Result r = Compile(dir, doc);
	EXPECT_EQ(r.rc, 0) << r.err;
	std::string img = r.rc == 0 ? dir.read("doc.bin") : std::string();
	return std::vector<uint8_t>(img.begin(), img.end());
}

std::string Doc(const std::string &body)
{
	return "<fset>\n" + body + "</fset>\n";
}

} // namespace qvctest
