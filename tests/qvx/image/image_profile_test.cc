// Export of the profile counters of an installed image.
#include <gtest/gtest.h>

#include "image_test_util.h"

extern "C" {
#include "qvx_host_stub.h"
}

namespace {

struct Loaded {
	Image im;
	uint8_t *fset;
};

// The sample: tag 0 and tag 2 have automata of 2 rule records each,
// tag 1 none.  Counter words are filled with their own byte offsets.
Loaded
load_sample()
{
	Loaded L{ make_image(true), nullptr };
	EXPECT_EQ(QVX_READ_OK, qvx_read_filters(L.im.len, L.im.p()));
	L.fset = fset_of(L.im.p(), L.im.lay);
	uint32_t k = 1;
	for (unsigned t : { 0u, 2u }) {
		uint8_t *pc = (uint8_t *)qvx_get_ptr(L.fset + QVX_FS_TAG(t), QVX_TA_PROFILE);
		for (int i = 0; i < 8; i++)
			qvx_put_u32(pc, 4 * (size_t)i, k++);
	}
	return L;
}

TEST(profile, size_counts_tags_with_automata_only)
{
	Loaded L = load_sample();
	EXPECT_EQ(64u, qvx_profile_size(L.fset));

	Image empty = make_image(false);
	ASSERT_EQ(QVX_READ_OK, qvx_read_filters(empty.len, empty.p()));
	EXPECT_EQ(0u, qvx_profile_size(fset_of(empty.p(), empty.lay)));
}

TEST(profile, write_all_and_one_byte_short)
{
	Loaded L = load_sample();
	uint8_t out[64];
	const struct { size_t size; long want; } rows[] = {
		{ 64, 64 },   // everything
		{ 100, 64 },  // more room than needed
		{ 63, 32 },   // the last tag does not fit: dropped
		{ 31, 0 },    // not even the first
	};
	for (const auto &r : rows) {
		memset(out, 0, sizeof(out));
		EXPECT_EQ(r.want, qvx_profile_write(L.fset, out, r.size, 0)) << r.size;
		for (long i = 0; i < r.want / 4; i++)
			EXPECT_EQ((uint32_t)i + 1, qvx_get_u32(out, 4 * (size_t)i));
	}
}

TEST(profile, copy_modes)
{
	Loaded L = load_sample();
	uint8_t out[64];

	EXPECT_EQ(64, qvx_profile_write(L.fset, out, sizeof(out), 1));
	EXPECT_EQ(-1, qvx_profile_write(L.fset, out, sizeof(out), 2));
	EXPECT_EQ(-1, qvx_profile_write(L.fset, out, sizeof(out), 3));
	EXPECT_EQ(-1, qvx_profile_write(L.fset, out, sizeof(out), 7));
	qvx_host_stub_copyout_fail = 1;
	EXPECT_EQ(-1, qvx_profile_write(L.fset, out, sizeof(out), 1));
	qvx_host_stub_copyout_fail = 0;
}

}  // namespace
