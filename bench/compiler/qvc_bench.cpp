// Compile time against document size: qvc runs as a child process on a
// document of N elements (settings, interface configurations, contexts,
// comments and up to 254 overlapping connection types), plain (-r) or
// enciphered as the agent writes it.
//
// Wall time (UseRealTime): the work is done by the child, which the CPU
// time of the benchmark's own thread does not see.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "tempdir.h"
#include "zr_fingerprint.h"
#include "zs_zlib_bio.h"

namespace {

std::string Document(int n)
{
	std::string d = "<fset>\n<SystemSetting name='agentPort' value='4118'/>\n";
	int types = std::min(254, n / 10);
	for (int i = 0; i < types; i++)
		d += "<conType ctype='" + std::to_string(i + 1) + "' tcp='1' inbound='" + std::to_string(i % 2) +
		     "' port='" + std::to_string(1000 + 97 * i) + "-" + std::to_string(1000 + 97 * i + 150) + "'/>\n";
	for (int i = 0; i < n - types; i++) {
		switch (i % 4) {
		case 0:
			d += "<SystemSetting name='maxConnectionsTcp' value='" + std::to_string(1000 + i) + "'/>\n";
			break;
		case 1:
			d += "<InterfaceConfig interface='" + std::to_string(i % 33) +
			     "' EnableTCPStatefulInspection='true' IncomingConnectionLimit='100'/>\n";
			break;
		case 2:
			d += "<context id='" + std::to_string(i) + "' name='ctx" + std::to_string(i) +
			     "' on_subtree='some/tree'/>\n";
			break;
		default:
			d += "<!-- comment line " + std::to_string(i) + " -->\n";
		}
	}
	return d + "</fset>\n";
}

std::string Encipher(const std::string &plain)
{
	unsigned char km[16], key[32], iv[16];
	if (ZR_Get_CNxN_Symetric_Key(km, 128) != 1)
		abort();
	EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), nullptr, km, 16, ZR_RULE_DOC_KDF_ROUNDS, key, iv);
	BIO *mem = BIO_new(BIO_s_mem()), *enc = BIO_new(BIO_f_cipher()), *z = zs_bio_new_zlib();
	BIO_set_cipher(enc, EVP_aes_256_cbc(), key, iv, 1);
	BIO_push(z, BIO_push(enc, mem));
	BIO_write(z, plain.data(), (int)plain.size());
	(void)BIO_flush(z);
	char *p;
	long len = BIO_get_mem_data(mem, &p);
	std::string out(p, (size_t)len);
	BIO_free_all(z);
	return out;
}

int RunQvc(const std::string &dir, bool raw)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
			_exit(127);
		if (raw)
			execl(QVC_BIN, QVC_BIN, "-r", "-c", "doc.xml", "-o", "config.bin", (char *)nullptr);
		else
			execl(QVC_BIN, QVC_BIN, "-c", "config.zqc", "-o", "config.bin", (char *)nullptr);
		_exit(127);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void Compile(benchmark::State &state, bool raw)
{
	qva::test::TempDir tmp("qvcbench");
	const std::string &dir = tmp.path();
	setenv(ZR_FP_KEY_FILE_ENV, (dir + "/machine.key").c_str(), 1);
	std::string doc = Document((int)state.range(0));
	std::ofstream(dir + "/doc.xml") << doc;
	std::ofstream(dir + "/config.zqc", std::ios::binary) << Encipher(doc);
	for (auto _ : state) {
		if (RunQvc(dir, raw) != 0) {
			state.SkipWithError("qvc failed");
			break;
		}
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
	state.counters["doc_bytes"] = (double)doc.size();
}

void BM_CompilePlain(benchmark::State &state) { Compile(state, true); }
void BM_CompileEnciphered(benchmark::State &state) { Compile(state, false); }

BENCHMARK(BM_CompilePlain)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompileEnciphered)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
