// Key library: secret file life cycle, shared rule-document key, key wrap.
#include "zr_fingerprint.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class Fingerprint : public ::testing::Test {
protected:
	void SetUp() override
	{
		UseFile(dir_ + "/sub/dir/machine.key");
	}
	void TearDown() override
	{
		unsetenv(ZR_FP_KEY_FILE_ENV);
	}
	void UseFile(const std::string &p)
	{
		path_ = p;
		setenv(ZR_FP_KEY_FILE_ENV, p.c_str(), 1);
	}
	std::vector<unsigned char> Key()
	{
		std::vector<unsigned char> k(16, 0xee);
		EXPECT_EQ(ZR_Get_CNxN_Symetric_Key(k.data(), 128), 1);
		return k;
	}
	std::vector<unsigned char> Wrap(const std::vector<unsigned char> &plain)
	{
		size_t len = plain.size();
		unsigned char *w = ZR_N_Choose_K_Encrypt(plain.data(), &len, plain.size());
		EXPECT_NE(w, nullptr);
		if (w == nullptr)
			return {};
		std::vector<unsigned char> out(w, w + len);
		ZR_N_Choose_K_Free(w, len);
		return out;
	}
	bool Unwrap(const std::vector<unsigned char> &w, std::vector<unsigned char> *plain)
	{
		size_t len = w.size();
		int renew = 7;
		unsigned char *p = ZR_N_Choose_K_Decrypt(w.data(), &len, &renew);
		EXPECT_EQ(renew, 0);
		if (p == nullptr)
			return false;
		plain->assign(p, p + len);
		ZR_N_Choose_K_Free(p, len);
		return true;
	}
	qva::test::TempDir tmp_{"zrfp"};
	const std::string &dir_ = tmp_.path();
	std::string path_;
};

TEST_F(Fingerprint, secret_created_private_and_key_stable)
{
	auto k1 = Key();
	struct stat st;
	ASSERT_EQ(stat(path_.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_EQ(st.st_size, ZR_FP_SECRET_LEN);
	EXPECT_EQ(Key(), k1);                  // same secret, same key
	EXPECT_NE(k1, std::vector<unsigned char>(16, 0xee));

	UseFile(dir_ + "/other.key");          // another install
	EXPECT_NE(Key(), k1);
}

TEST_F(Fingerprint, refuses_unsafe_or_damaged_secret)
{
	struct Case {
		const char *name;
		mode_t mode;
		size_t size;
	} cases[] = {
		{"group readable", 0640, ZR_FP_SECRET_LEN},
		{"world readable", 0604, ZR_FP_SECRET_LEN},
		{"short", 0600, 31},
		{"long", 0600, 33},
	};
	for (const auto &c : cases) {
		std::string p = dir_ + "/" + c.name;
		{
			std::ofstream f(p, std::ios::binary);
			f << std::string(c.size, 'x');
		}
		ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
		UseFile(p);
		unsigned char k[16];
		memset(k, 0xee, sizeof(k));
		EXPECT_EQ(ZR_Get_CNxN_Symetric_Key(k, 128), 0) << c.name;
		EXPECT_EQ(k[0], 0) << c.name;     // no stale material left
		struct stat st;
		ASSERT_EQ(stat(p.c_str(), &st), 0);
		EXPECT_EQ((size_t)st.st_size, c.size) << c.name << ": file must not be replaced";
	}
	unsigned char k[16];
	UseFile(dir_ + "/ok.key");
	EXPECT_EQ(ZR_Get_CNxN_Symetric_Key(k, 256), 0);
	EXPECT_EQ(ZR_Get_CNxN_Symetric_Key(nullptr, 128), 0);
}

TEST_F(Fingerprint, wrap_round_trip)
{
	for (size_t n : {0, 1, 16, 31, 32, 33, 128, 4096}) {
		std::vector<unsigned char> plain(n);
		for (size_t i = 0; i < n; i++)
			plain[i] = (unsigned char)(i * 7 + 3);
		auto w = Wrap(plain);
		EXPECT_GE(w.size(), 64u) << n;
		EXPECT_GE(w.size(), (size_t)ZR_FP_WRAP_MIN_LEN) << n;
		std::vector<unsigned char> back;
		ASSERT_TRUE(Unwrap(w, &back)) << n;
		EXPECT_EQ(back, plain) << n;
		EXPECT_NE(Wrap(plain), w) << n;    // fresh nonce per wrap
	}
}

TEST_F(Fingerprint, wrap_detects_tampering_and_foreign_secret)
{
	std::vector<unsigned char> plain(32, 'k');
	auto w = Wrap(plain);
	ASSERT_EQ(w.size(), 68u);
	std::vector<unsigned char> back;
	// One flipped byte in each region: magic, length, nonce, text, tag.
	for (size_t off : {0, 4, 8, 19, 20, 51, 52, 67}) {
		auto t = w;
		t[off] ^= 0x01;
		EXPECT_FALSE(Unwrap(t, &back)) << off;
	}
	auto shortw = w;
	shortw.pop_back();
	EXPECT_FALSE(Unwrap(shortw, &back));
	auto longw = w;
	longw.push_back(0);
	EXPECT_FALSE(Unwrap(longw, &back));

	UseFile(dir_ + "/foreign.key");
	EXPECT_FALSE(Unwrap(w, &back));

	size_t len = 4;
	EXPECT_EQ(ZR_N_Choose_K_Encrypt(plain.data(), &len, 5), nullptr);   // keylen > len
	EXPECT_EQ(len, 4u);
}

} // namespace
