// Test harness for qvc: runs the real binary in a private directory and
// reads the images it writes through the shared image reader.
#pragma once

#include "tempdir.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qvx_image.h"

namespace qvctest {

struct Result {
	int rc = -1;
	std::string out, err;
};

// A scratch directory (removed at the end) with its own key file.
class Dir : public qva::test::TempDir {
public:
	Dir() : TempDir("qvctest") {}
	void write(const std::string &name, const std::string &data) const;
	std::string read(const std::string &name) const;
	bool exists(const std::string &name) const;
	std::string keyfile() const { return file("machine.key"); }
};

struct RunOpts {
	std::string keyfile;          // QVA_FINGERPRINT_FILE ("" keeps the Dir's)
	long fsize_limit = 0;         // RLIMIT_FSIZE in bytes, 0 none
};

// Runs qvc with args in dir (its working directory).
Result RunQvc(const Dir &dir, const std::vector<std::string> &args, const RunOpts &o = {});

// Compiles a plain document with -r into "<name>.bin"; returns the run.
Result Compile(const Dir &dir, const std::string &doc, const std::string &name = "doc");

// The document as the agent writes it: zlib, then AES-CBC with the key and
// IV derived from the key library's material (EVP_BytesToKey, 59 rounds).
std::string Encipher(const std::string &plain, const std::string &keyfile);

// A converted image; ok is false when the reader refused it.
struct Image {
	std::vector<uint64_t> mem;   // 8-aligned storage
	size_t len = 0;
	int rc = -1;
	uint8_t *hdr() { return reinterpret_cast<uint8_t *>(mem.data()); }
	uint8_t *fset() { return static_cast<uint8_t *>(qvx_get_ptr(hdr(), QVX_HDR_FSET)); }
	uint8_t *pkteng() { return static_cast<uint8_t *>(qvx_get_ptr(hdr(), QVX_HDR_PKTENG)); }
	uint32_t var(unsigned id) { return qvx_get_u32(hdr(), QVX_HDR_VAR(id)); }
	uint32_t fs32(size_t off) { return qvx_get_u32(fset(), off); }
	uint32_t pe_count(size_t vec) { return qvx_get_u32(pkteng(), QVX_PE_COUNT(vec)); }
	uint8_t *pe_vec(size_t vec) { return static_cast<uint8_t *>(qvx_get_ptr(pkteng(), vec)); }
	uint8_t *fs_ptr(size_t off) { return static_cast<uint8_t *>(qvx_get_ptr(fset(), off)); }
};
Image Load(const std::string &bytes);

// <fset> around the given body.
std::string Doc(const std::string &body);

// A document compiled with Compile and, when it compiled, its image read
// back (the reader is expected to accept it).
struct Built {
	Result r;
	Image im;
};
Built CompileAndLoad(const Dir &dir, const std::string &doc);

// The image bytes of a document that must compile (empty when it did not),
// as a driver loads them.
std::vector<uint8_t> CompileImage(const std::string &doc);

} // namespace qvctest
