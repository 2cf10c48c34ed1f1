/*
 * Export of the pattern-search profile counters of an installed image
 * (driver command 55 writes the u32 size first, then these bytes): the
 * 16-byte counters of every rule record of every tag that has an
 * automaton, tag by tag.  Shared by the driver and qvc.
 */
#include <string.h>

#include "qvx_image_int.h"

static uint64_t
tag_profile_bytes(const uint8_t *ta)
{
	if (qvx_get_u32(ta, QVX_TA_NSTATES) == 0)
		return 0;
	return ((uint64_t)qvx_get_u32(ta, QVX_TA_NLISTRULES) +
	    qvx_get_u32(ta, QVX_TA_NCNTRULES) + 1) * QVX_PC_SIZE;
}

static uint32_t
ntags_of(const uint8_t *fset)
{
	uint32_t n = qvx_get_u32(fset, QVX_FS_NTAGS);

	/* a converted image never holds more; stay inside the record anyway */
	return n > QVX_IMG_MAX_TAGS ? QVX_IMG_MAX_TAGS : n;
}

uint32_t
qvx_profile_size(const void *fsetp)
{
	const uint8_t *fset = fsetp;
	uint64_t sum = 0;

	if (fset == NULL)
		return 0;
	for (uint32_t t = 0; t < ntags_of(fset); t++) {
		uint64_t n = tag_profile_bytes(fset + QVX_FS_TAG(t));

		if (n == 0)
			continue;
		sum += n;
		QVX_RTRACE("profile sz += %d:%d\n", (int)t, (int)sum);
	}
	return sum > UINT32_MAX ? UINT32_MAX : (uint32_t)sum;
}

int
qvx_profile_write(const void *fsetp, void *dst, uint32_t size, int copy_mode)
{
	const uint8_t *fset = fsetp;
	uint8_t *out = dst;
	uint32_t written = 0;

	QVX_RTRACE("prof write outsz = %d\n", (int)size);
	if (copy_mode != 0 && copy_mode != 1) {
		QVX_RTRACE("prof write memcpy failed\n");
		return -1;
	}
	if (fset == NULL)
		return 0;
	for (uint32_t t = 0; t < ntags_of(fset); t++) {
		const uint8_t *ta = fset + QVX_FS_TAG(t);
		uint64_t need = tag_profile_bytes(ta);
		const void *src = qvx_get_ptr(ta, QVX_TA_PROFILE);

		if (need == 0)
			continue;
		if (need > size - written) {
			QVX_RTRACE("prof write need = %ld\n", (long)need);
			return (int)written;
		}
		if (copy_mode == 0)
			memcpy(out + written, src, (size_t)need);
		else if (qvx_host_copyout(out + written, src, (size_t)need) != 0) {
			QVX_RTRACE("prof write memcpy failed\n");
			return -1;
		}
		written += (uint32_t)need;
	}
	return (int)written;
}
