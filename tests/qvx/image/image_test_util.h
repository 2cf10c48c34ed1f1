// Helpers of the image reader tests: an owned 8-aligned image and the
// offsets of the marks in a built image.
#ifndef QVX_IMAGE_TEST_UTIL_H
#define QVX_IMAGE_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "qvx_image.h"
#include "qvx_imagebuilder.h"
#include "qvx_opcodes.h"

struct ImageDeleter {
	void operator()(uint8_t *p) const { qib_image_free(p); }
};
using ImagePtr = std::unique_ptr<uint8_t, ImageDeleter>;

struct Image {
	ImagePtr data;
	size_t len = 0;
	qib_layout lay{};
	uint8_t *p() const { return data.get(); }
	std::vector<uint8_t> bytes() const { return {p(), p() + len}; }
};

using BuilderEdit = std::function<void(qib *)>;
using PlainEdit = std::function<void(uint8_t *, const qib_layout &)>;

// Build the sample (or the minimal image), apply the edits, seal.
inline Image
make_image(bool sample, const BuilderEdit &pre = nullptr,
    const PlainEdit &post = nullptr)
{
	qib *b = qib_new();
	uint8_t *img = nullptr;
	Image out;

	if (sample)
		qib_sample(b);
	if (pre)
		pre(b);
	if (qib_build_plain(b, &img, &out.len) != 0)
		std::abort();
	out.data.reset(img);
	out.lay = *qib_get_layout(b);
	if (post)
		post(img, out.lay);
	qib_seal(img, out.len);
	qib_free(b);
	return out;
}

// Offset of the mark that closes the section of `tag` (2..28).
inline size_t
mark_at(const qib_layout &l, unsigned tag)
{
	if (tag == QVX_TAG_CONTEXTS)
		return l.pool_at - 4 - QVX_IMG_MARK_SIZE;
	if (tag == QVX_TAG_LAST)
		return l.automata_at - QVX_IMG_MARK_SIZE;
	return l.sec_at[tag + 1] - QVX_IMG_MARK_SIZE;
}

inline uint8_t *
fset_of(uint8_t *img, const qib_layout &l)
{
	return img + l.sec_at[QVX_TAG_FSET];
}

#endif
