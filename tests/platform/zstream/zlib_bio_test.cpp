// zlib filter BIO: round trips, interoperability with plain zlib, the bound
// on the inflated size, damaged input, retry, and a full cipher chain.
#include "zs_zlib_bio.h"

#include <gtest/gtest.h>

#include <openssl/comperr.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

std::string Text(size_t n)
{
	std::string s;
	unsigned x = 12345;
	while (s.size() < n) {
		x = x * 1103515245u + 12345u;
		s += "<rule id=\"" + std::to_string(x % 1000) + "\"/>\n";
		if (x % 7 == 0)
			s += char('A' + (x >> 16) % 26);
	}
	s.resize(n);
	return s;
}

std::string MemContents(BIO *mem)
{
	char *p = nullptr;
	long n = BIO_get_mem_data(mem, &p);
	return std::string(p, (size_t)n);
}

// Writes text through a zlib BIO in pieces of `chunk` bytes; returns the stream.
std::string Deflate(const std::string &text, size_t chunk)
{
	BIO *z = zs_bio_new_zlib();
	BIO *mem = BIO_new(BIO_s_mem());
	BIO_push(z, mem);
	for (size_t i = 0; i < text.size(); i += chunk) {
		size_t n = std::min(chunk, text.size() - i);
		EXPECT_EQ(BIO_write(z, text.data() + i, (int)n), (int)n);
	}
	EXPECT_EQ(BIO_flush(z), 1);
	std::string out = MemContents(mem);
	BIO_free_all(z);
	return out;
}

// Reads a zlib stream through the BIO; returns -1 in *rc on a failed read.
std::string Inflate(const std::string &stream, size_t chunk, int *rc, uint64_t max = 0)
{
	BIO *z = zs_bio_new_zlib();
	BIO *mem = BIO_new_mem_buf(stream.data(), (int)stream.size());
	BIO_push(z, mem);
	if (max) {
		EXPECT_EQ(zs_bio_set_max_inflated(z, max), 1);
	}
	std::string out;
	std::vector<char> buf(chunk);
	int n;
	while ((n = BIO_read(z, buf.data(), (int)chunk)) > 0)
		out.append(buf.data(), (size_t)n);
	*rc = n;
	BIO_free_all(z);
	return out;
}

TEST(zlib_bio, round_trip_and_interop)
{
	for (size_t size : {0, 1, 1000, 100000, 1000000}) {
		std::string text = Text(size);
		for (size_t wchunk : {1, 7, 4096, 1 << 20}) {
			if (wchunk == 1 && size > 100000) {
				continue;
			}
			std::string z = Deflate(text, wchunk);
			// A real zlib stream: plain zlib inflates it.
			std::vector<unsigned char> plain(size + 1);
			uLongf plen = plain.size();
			ASSERT_EQ(uncompress(plain.data(), &plen, (const Bytef *)z.data(), z.size()), Z_OK)
				<< size << "/" << wchunk << " " << z.size();
			EXPECT_TRUE(std::string((char *)plain.data(), plen) == text);
			for (size_t rchunk : {1, 1023, 65536}) {
				if (rchunk == 1 && size > 100000)
					continue;
				int rc;
				EXPECT_TRUE(Inflate(z, rchunk, &rc) == text) << size << "/" << wchunk << "/" << rchunk;
				EXPECT_EQ(rc, 0);
			}
		}
	}
	// zlib's own output reads back, with trailing bytes ignored.
	std::string text = Text(5000);
	std::vector<unsigned char> c(compressBound(text.size()));
	uLongf clen = c.size();
	ASSERT_EQ(compress(c.data(), &clen, (const Bytef *)text.data(), text.size()), Z_OK);
	int rc;
	EXPECT_TRUE(Inflate(std::string((char *)c.data(), clen) + "junk", 100, &rc) == text);
	EXPECT_EQ(rc, 0);
}

TEST(zlib_bio, bound_and_damaged_input_fail)
{
	std::string text = Text(50000);
	std::string z = Deflate(text, 4096);
	std::string bad = z;
	bad[z.size() / 2] ^= 0x55;
	std::string header_bad = z;
	header_bad[0] = 0;
	struct Case {
		const char *name;
		std::string stream;
		uint64_t max;
		bool ok;
	} cases[] = {
		{"exact bound", z, text.size(), true},
		{"one byte over the bound", z, text.size() - 1, false},
		{"truncated", z.substr(0, z.size() - 5), 0, false},
		{"no trailer at all", z.substr(0, z.size() / 2), 0, false},
		{"flipped byte", bad, 0, false},
		{"bad header", header_bad, 0, false},
		{"empty input", "", 0, false},
	};
	for (const auto &c : cases) {
		ERR_clear_error();
		int rc;
		std::string out = Inflate(c.stream, 1023, &rc, c.max);
		if (c.ok) {
			EXPECT_EQ(rc, 0) << c.name;
			EXPECT_TRUE(out == text) << c.name;
			continue;
		}
		EXPECT_EQ(rc, -1) << c.name;
		unsigned long e = ERR_peek_error();
		EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_COMP) << c.name;
		EXPECT_EQ(ERR_GET_REASON(e), COMP_R_ZLIB_INFLATE_ERROR) << c.name;
		EXPECT_LE(out.size(), text.size()) << c.name;
	}
	ERR_clear_error();
	BIO *plain = BIO_new(BIO_s_mem());
	EXPECT_EQ(zs_bio_set_max_inflated(plain, 5), 0); // not a zlib BIO
	BIO_free(plain);
}

TEST(zlib_bio, read_passes_retry_and_resumes)
{
	std::string text = Text(20000);
	std::string z = Deflate(text, 4096);
	BIO *z_bio = zs_bio_new_zlib();
	BIO *mem = BIO_new(BIO_s_mem());
	BIO_set_mem_eof_return(mem, -1); // empty means "try again"
	BIO_push(z_bio, mem);
	std::string out;
	char buf[512];
	size_t fed = 0;
	int retries = 0;
	for (;;) {
		int n = BIO_read(z_bio, buf, sizeof(buf));
		if (n > 0) {
			out.append(buf, (size_t)n);
			continue;
		}
		if (n == 0)
			break;
		ASSERT_TRUE(BIO_should_retry(z_bio));
		ASSERT_LT(fed, z.size());
		size_t piece = std::min<size_t>(97, z.size() - fed);
		BIO_write(mem, z.data() + fed, (int)piece);
		fed += piece;
		retries++;
	}
	EXPECT_TRUE(out == text);
	EXPECT_GT(retries, 1);
	BIO_free_all(z_bio);
}

TEST(zlib_bio, free_finishes_stream_and_cipher_chain_round_trips)
{
	std::string text = Text(30000);
	// Freeing an unflushed writer finishes the stream.
	BIO *mem = BIO_new(BIO_s_mem());
	BIO *z = zs_bio_new_zlib();
	BIO_push(z, mem);
	ASSERT_EQ(BIO_write(z, text.data(), (int)text.size()), (int)text.size());
	BIO_up_ref(mem);
	BIO_free_all(z); // drops z and our extra reference only
	int rc;
	EXPECT_TRUE(Inflate(MemContents(mem), 4096, &rc) == text);
	EXPECT_EQ(rc, 0);
	BIO_free(mem);

	// zlib over an AES-CBC cipher layer, as the rule document is written.
	unsigned char key[32] = {1, 2, 3}, iv[16] = {9};
	BIO *out = BIO_new(BIO_s_mem());
	BIO *enc = BIO_new(BIO_f_cipher());
	BIO_set_cipher(enc, EVP_aes_256_cbc(), key, iv, 1);
	BIO *wz = zs_bio_new_zlib();
	BIO_push(wz, BIO_push(enc, out));
	ASSERT_EQ(BIO_write(wz, text.data(), (int)text.size()), (int)text.size());
	ASSERT_EQ(BIO_flush(wz), 1);
	std::string file = MemContents(out);
	BIO_free_all(wz);

	BIO *in = BIO_new_mem_buf(file.data(), (int)file.size());
	BIO *dec = BIO_new(BIO_f_cipher());
	BIO_set_cipher(dec, EVP_aes_256_cbc(), key, iv, 0);
	BIO *rz = zs_bio_new_zlib();
	BIO_push(rz, BIO_push(dec, in));
	std::string back;
	char buf[1023];
	int n;
	while ((n = BIO_read(rz, buf, sizeof(buf))) > 0)
		back.append(buf, (size_t)n);
	EXPECT_EQ(n, 0);
	EXPECT_TRUE(back == text);
	BIO_free_all(rz);
}

} // namespace
