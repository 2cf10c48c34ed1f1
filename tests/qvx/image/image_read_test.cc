// The image reader's conversion: pointers, marks, trailer, padding, mini
// mode and the scrambler.
#include <gtest/gtest.h>

#include "image_test_util.h"

namespace {

TEST(scrambler, known_answer_pins_the_key)
{
	// Changing a key word would make every image written before unreadable.
	uint8_t buf[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xac, 0xed, 0xfe, 0xac };
	const uint8_t want[16] = { 0xb9, 0xce, 0x2e, 0xb5, 0x46, 0x78, 0xdf, 0x64,
	    0xd6, 0x8f, 0xa4, 0x04, 0x27, 0x25, 0x19, 0xe0 };
	qvx_scrambler s;

	qvx_scrambler_init(&s);
	qvx_scramble(&s, buf, sizeof(buf));
	EXPECT_EQ(0, memcmp(buf, want, sizeof(want)));
	qvx_scrambler_init(&s);
	qvx_unscramble(&s, buf, sizeof(buf));
	EXPECT_EQ(0xac, buf[12]);
	EXPECT_EQ(0, buf[0]);
}

TEST(scrambler, split_calls_form_one_stream)
{
	uint8_t a[100], b[100];
	qvx_scrambler s1, s2;

	for (int i = 0; i < 100; i++)
		a[i] = b[i] = (uint8_t)(i * 7);
	qvx_scrambler_init(&s1);
	qvx_scramble(&s1, a, 100);
	qvx_scrambler_init(&s2);
	qvx_scramble(&s2, b, 33);
	qvx_scramble(&s2, b + 33, 67);
	EXPECT_EQ(0, memcmp(a, b, 100));
}

// Every section pointer lands on the offset the builder wrote it at.
TEST(reader, round_trip_pointers)
{
	Image im = make_image(true);
	uint8_t *img = im.p();
	const qib_layout &l = im.lay;

	ASSERT_EQ(QVX_READ_OK, qvx_read_filters(im.len, img));
	uint8_t *owners[4] = { nullptr, img, fset_of(img, l),
	    img + l.sec_at[QVX_TAG_PKTENG] };
	struct Row { unsigned tag; int pown; size_t poff; };
	const Row rows[] = {
#define ROW(tag, es, co, cf, po, pf) { tag, po, pf },
		QVX_IMG_SECTION_LIST(ROW)
#undef ROW
	};
	for (const Row &r : rows)
		EXPECT_EQ(img + l.sec_at[r.tag], qvx_get_ptr(owners[r.pown], r.poff))
		    << "tag " << r.tag;
	uint8_t *fs = owners[2];
	EXPECT_EQ(img + l.pool_at, qvx_get_ptr(fs, QVX_FS_POOL));
	EXPECT_EQ(img + l.opt_at, qvx_get_ptr(fs, QVX_FS_OPT));
	EXPECT_EQ(img + l.optdata_at, qvx_get_ptr(fs, QVX_FS_OPTDATA));
	EXPECT_EQ(l.pool_at, qvx_get_u32(img, QVX_HDR_MINILEN));
	const size_t fields[8] = { QVX_TA_FULL, QVX_TA_CIDX, QVX_TA_CTRANS,
	    QVX_TA_FAIL, QVX_TA_FIRSTRULE, QVX_TA_RULES, QVX_TA_PROFILE,
	    QVX_TA_CNTMAP };
	for (unsigned t : { 0u, 2u })
		for (int a = 0; a < 8; a++)
			EXPECT_EQ(img + l.tag_at[t][a],
			    qvx_get_ptr(fs + QVX_FS_TAG(t), fields[a])) << t << "/" << a;
	// the empty tag between them keeps its pointers as written (0)
	EXPECT_EQ(nullptr, qvx_get_ptr(fs + QVX_FS_TAG(1), QVX_TA_FULL));
	// the content is unscrambled: the pattern text sits in the pool
	const uint8_t *pool = (const uint8_t *)qvx_get_ptr(fs, QVX_FS_POOL);
	EXPECT_EQ(QVX_POOL_FIRST_BYTE, pool[0]);
	EXPECT_EQ(QVX_IMG_MAGIC, qvx_get_u32(fs, QVX_FS_GEN));
	EXPECT_EQ(0u, qvx_get_u64(fs, QVX_FS_RUNTIME));
}

TEST(reader, smallest_image_reads)
{
	Image im = make_image(false);

	EXPECT_EQ(QVX_READ_OK, qvx_read_filters(im.len, im.p()));
}

TEST(reader, runtime_field_cleared)
{
	Image im = make_image(true, [](qib *b) {
		qvx_put_u64(qib_fset(b), QVX_FS_RUNTIME, 0x1234);
	});
	ASSERT_EQ(QVX_READ_OK, qvx_read_filters(im.len, im.p()));
	EXPECT_EQ(0u, qvx_get_u64(fset_of(im.p(), im.lay), QVX_FS_RUNTIME));
}

TEST(reader, bad_trailer_leaves_image_untouched)
{
	Image im = make_image(true);
	im.p()[im.len - 1] ^= 0x40;
	std::vector<uint8_t> before = im.bytes();

	EXPECT_EQ(QVX_READ_ETRAILER, qvx_read_filters(im.len, im.p()));
	EXPECT_EQ(before, im.bytes());
}

TEST(reader, header_mark_leaves_image_untouched)
{
	Image im = make_image(true, nullptr, [](uint8_t *img, const qib_layout &) {
		img[QVX_IMG_HDR_SIZE + 4] = 2;  // tag 2 where 1 belongs
	});
	std::vector<uint8_t> before = im.bytes();

	EXPECT_EQ(QVX_READ_EMARK, qvx_read_filters(im.len, im.p()));
	EXPECT_EQ(before, im.bytes());
}

// A wrong magic or tag in the mark of any section gives -1 there.
TEST(reader, every_mark_checked)
{
	for (unsigned tag = QVX_TAG_MICRO_IN; tag <= QVX_TAG_LAST; tag++) {
		for (int word = 0; word < 2; word++) {
			Image im = make_image(true, nullptr,
			    [&](uint8_t *img, const qib_layout &l) {
				size_t at = mark_at(l, tag) + 4 * (size_t)word;
				ASSERT_EQ(word ? tag : QVX_IMG_MAGIC, qvx_get_u32(img, at));
				qvx_put_u32(img, at, qvx_get_u32(img, at) + 1);
			});
			EXPECT_EQ(QVX_READ_EMARK, qvx_read_filters(im.len, im.p()))
			    << "tag " << tag << " word " << word;
		}
	}
}

TEST(reader, swapped_sections_refused)
{
	// MAC and port sections of one element each, swapped with their marks
	Image im = make_image(true, nullptr, [](uint8_t *img, const qib_layout &l) {
		size_t mac = l.sec_at[QVX_TAG_MAC], port = l.sec_at[QVX_TAG_PORT];
		size_t macsz = port - mac, portsz = l.sec_at[QVX_TAG_IPRANGE] - port;
		std::vector<uint8_t> tmp(img + mac, img + mac + macsz + portsz);
		memcpy(img + mac, tmp.data() + macsz, portsz);
		memcpy(img + mac + portsz, tmp.data(), macsz);
	});
	EXPECT_EQ(QVX_READ_EMARK, qvx_read_filters(im.len, im.p()));
}

TEST(reader, padding_reads_as_zero)
{
	Image im = make_image(true, nullptr, [](uint8_t *img, const qib_layout &l) {
		// the MAC record is 10 bytes: 6 pad bytes before its mark
		memset(img + l.sec_at[QVX_TAG_MAC] + QVX_MAC_SIZE, 0x5a, 6);
		// the pool's pad before the option table
		size_t poolend = l.pool_at + qvx_get_u32(img + l.sec_at[QVX_TAG_FSET],
		    QVX_FS_POOLLEN);
		memset(img + poolend, 0x5a, l.opt_at - poolend);
	});
	ASSERT_EQ(QVX_READ_OK, qvx_read_filters(im.len, im.p()));
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(0, im.p()[im.lay.sec_at[QVX_TAG_MAC] + QVX_MAC_SIZE + i]);
	size_t poolend = im.lay.pool_at + qvx_get_u32(fset_of(im.p(), im.lay),
	    QVX_FS_POOLLEN);
	for (size_t i = poolend; i < im.lay.opt_at; i++)
		EXPECT_EQ(0, im.p()[i]) << i;
}

TEST(reader, mini_prefix_reads_alone)
{
	Image full = make_image(true);
	Image mini = make_image(true);

	ASSERT_EQ(QVX_READ_OK, qvx_read_filters(full.len, full.p()));
	uint32_t minilen = qvx_get_u32(full.p(), QVX_HDR_MINILEN);
	ASSERT_EQ(full.lay.pool_at, minilen);
	ASSERT_EQ(QVX_READ_OK, qvx_read_filters_mini(minilen, mini.p()));
	uint8_t *fs = fset_of(mini.p(), mini.lay);
	EXPECT_EQ(nullptr, qvx_get_ptr(fs, QVX_FS_POOL));
	EXPECT_EQ(0, qvx_get_i32(fs, QVX_FS_POOLLEN));
	EXPECT_EQ(0, qvx_get_i16(fs, QVX_FS_NOPT));
	EXPECT_EQ(0u, qvx_get_u32(fs, QVX_FS_NTAGS));
	for (size_t off : { QVX_FS_EVIDX, QVX_FS_EVRULES, QVX_FS_INSN, QVX_FS_LEX,
	    QVX_FS_MUNCH, QVX_FS_BPREG, QVX_FS_HORSP, QVX_FS_PF })
		EXPECT_EQ(nullptr, qvx_get_ptr(fs, off)) << off;
	for (size_t off : { QVX_FS_NEVNAMES, QVX_FS_NEVRULES, QVX_FS_NINSN,
	    QVX_FS_NLEX, QVX_FS_NMUNCH, QVX_FS_NBPREG, QVX_FS_NHORSP, QVX_FS_NPF })
		EXPECT_EQ(0u, qvx_get_u32(fs, off)) << off;
	// the prefix itself is converted
	EXPECT_EQ(mini.p() + mini.lay.sec_at[QVX_TAG_CONTEXTS],
	    qvx_get_ptr(fs, QVX_FS_CTX));
}

TEST(reader, mini_end_word_checked)
{
	Image im = make_image(true, nullptr, [](uint8_t *img, const qib_layout &l) {
		img[l.pool_at - 1] ^= 1;
	});
	EXPECT_EQ(QVX_READ_ETRAILER, qvx_read_filters_mini(im.lay.pool_at, im.p()));
	Image full = make_image(true, nullptr, [](uint8_t *img, const qib_layout &l) {
		img[l.pool_at - 1] ^= 1;
	});
	EXPECT_EQ(QVX_READ_EMARK, qvx_read_filters(full.len, full.p()));
}

TEST(reader, misaligned_image_refused)
{
	Image im = make_image(false);
	std::vector<uint8_t> copy(im.len + 8);
	uint8_t *odd = copy.data() + ((8 - ((uintptr_t)copy.data() & 7)) & 7) + 4;

	memcpy(odd, im.p(), im.len);
	EXPECT_EQ(QVX_READ_EINVAL, qvx_read_filters(im.len, odd));
}

TEST(reader, header_alone_has_no_trailer)
{
	Image im = make_image(false);
	EXPECT_EQ(QVX_READ_ETRAILER, qvx_read_filters(QVX_IMG_HDR_SIZE, im.p()));
}

}  // namespace
