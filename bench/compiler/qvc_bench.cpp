// Compile time against document size: qvc runs as a child process on a
// document of N elements (settings, interface configurations, contexts,
// comments and up to 254 overlapping connection types), plain (-r) or
// enciphered as the agent writes it; and on payload filter documents:
//   - 1k and 10k payload filters of one connection type, 3 rules each,
//     with patterns of 6 to 20 bytes over 16 tags;
//   - one payload filter whose rules are the 7,739 literals of the shared
//     reference set (goal: within 1 s on one core).
// Counters of the payload cases: the image size and the child's peak
// resident memory (getrusage of the child).
//
// Wall time (UseRealTime): the work is done by the child, which the CPU
// time of the benchmark's own thread does not see.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "reference_literals.h"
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

// qvc in `dir` on doc.xml (raw) or config.zqc, writing config.bin: its exit
// status (-1 when it did not exit); `peakKB` gets its peak resident memory.
int RunQvc(const std::string &dir, bool raw, long *peakKB = nullptr)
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
	struct rusage ru = {};
	if (wait4(pid, &st, 0, &ru) != pid)
		return -1;
	if (peakKB != nullptr)
		*peakKB = ru.ru_maxrss;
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

// A pattern's bytes in the rule language: letters and digits as they are,
// every other byte as \xHH (no XML or pattern escape is needed then).
std::string Pattern(const std::string &bytes)
{
	static const char hex[] = "0123456789abcdef";
	std::string p;
	for (unsigned char c : bytes) {
		if (isalnum(c)) {
			p += (char)c;
		} else {
			p += "\\x";
			p += hex[c >> 4];
			p += hex[c & 15];
		}
	}
	return p;
}

const char kPayloadHead[] = "<fset>\n<SystemSetting name='agentPort' value='4118'/>\n"
			    "<SystemSetting name='dpiEnabled' value='true'/>\n"
			    "<conType ctype='1' tcp='1' inbound='1' port='80' name='web'/>\n";

std::string PayloadFilters(int n)
{
	std::mt19937 rng(42);
	const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGH0123/.-_ ";
	std::string d = kPayloadHead;
	for (int f = 0; f < n; f++) {
		d += "<PayloadFilter ctype='1' id='" + std::to_string(f + 1) + "' name='f" + std::to_string(f + 1) + "'>";
		for (int r = 0; r < 3; r++) {
			std::string s(6 + rng() % 15, ' ');
			for (auto &c : s)
				c = alphabet[rng() % alphabet.size()];
			d += "<rule pat='" + Pattern(s) + "' tag='" + std::to_string((f + r) % 16) + "'>drop</rule>";
		}
		d += "</PayloadFilter>\n";
	}
	return d + "</fset>\n";
}

std::string LiteralFilter(const std::vector<std::string> &literals)
{
	std::string d = kPayloadHead;
	d += "<PayloadFilter ctype='1' id='1' name='literals'>\n";
	for (const std::string &l : literals)
		d += "<rule pat='" + Pattern(l) + "'>drop</rule>\n";
	return d + "</PayloadFilter>\n</fset>\n";
}

void CompilePayload(benchmark::State &state, const std::string &doc)
{
	qva::test::TempDir tmp("qvcbench");
	const std::string &dir = tmp.path();
	std::ofstream(dir + "/doc.xml") << doc;
	long peakKB = 0;
	for (auto _ : state) {
		long kb = 0;
		if (RunQvc(dir, true, &kb) != 0) {
			state.SkipWithError("qvc failed");
			return;
		}
		peakKB = std::max(peakKB, kb);
	}
	struct stat image = {};
	stat((dir + "/config.bin").c_str(), &image);
	state.counters["doc_MB"] = (double)doc.size() / (1024.0 * 1024.0);
	state.counters["image_MB"] = (double)image.st_size / (1024.0 * 1024.0);
	state.counters["peak_MB"] = (double)peakKB / 1024.0;
}

void BM_CompilePayloadFilters(benchmark::State &state) { CompilePayload(state, PayloadFilters((int)state.range(0))); }
void BM_CompileLiterals7739(benchmark::State &state)
{
	std::vector<std::string> literals = ReferenceLiterals(QVC_SOURCE_DIR, 255);
	if (literals.empty()) {
		state.SkipWithError("no reference literals");
		return;
	}
	CompilePayload(state, LiteralFilter(literals));
}

BENCHMARK(BM_CompilePlain)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompileEnciphered)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompilePayloadFilters)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompileLiterals7739)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
