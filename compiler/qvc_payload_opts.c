/*
 * qvc_payload_opts.c - the option elements of payload filters:
 * log_options (the filter set's log band words), urioptions (the image's
 * URI option record) and filter_options (the filter record's reset and
 * debug bits).
 */
#include "qvc.h"

#include <string.h>

#define QVC_BAND_DROP 0x1u
#define QVC_BAND_DATA 0x2u

/* uri 5, sys 2, global 0, or "#n" with n below 9; -1 when none of these. */
static int qvc_log_band(const char *v)
{
	if (strcmp(v, "uri") == 0)
		return 5;
	if (strcmp(v, "sys") == 0)
		return 2;
	if (strcmp(v, "global") == 0)
		return 0;
	if (v[0] == '#' && v[1] >= '0' && v[1] <= '9' && v[2] == '\0' && v[1] - '0' < QVX_FS_NERRCLASS)
		return v[1] - '0';
	return -1;
}

void qvc_log_options(struct qvc_parse *pinfo, const char **atts)
{
	int band = -1, have_band = 0;
	uint32_t set = 0, clear = 0;

	for (; atts[0] != NULL; atts += 2) {
		const char *n = atts[0], *v = atts[1];
		uint32_t bit = strcmp(n, "drop") == 0 ? QVC_BAND_DROP : strcmp(n, "data") == 0 ? QVC_BAND_DATA : 0;
		if (strcmp(n, "band") == 0) {
			have_band = 1;
			if ((band = qvc_log_band(v)) < 0)
				errf(pinfo, "invalid log band");
		} else if (bit != 0) {
			if (boolattr(v))
				set |= bit;
			else
				clear |= bit;
		} else if (strcmp(n, "passive") != 0) {
			errf(pinfo, "unrecognised log option");
		}
	}
	if (!have_band) {
		errf(pinfo, "no log band specified");
		return;
	}
	if (band >= 0)
		pinfo->log_bands[band] = (pinfo->log_bands[band] & ~clear) | set;
}

/* A hexadecimal character list ("0d 0a 7f", "00-1f" lists the bytes 00
 * and 1f) into a 256-bit set. */
static void qvc_char_set(struct qvc_parse *pinfo, const char *v, uint8_t *set)
{
	uint8_t bytes[256];
	size_t len = strlen(v);
	int count = (int)sizeof(bytes), used;
	char text[1024];

	if (len + 1 >= sizeof(text)) {
		errf(pinfo, "invalid hex char list");
		return;
	}
	memcpy(text, v, len);
	text[len] = '|';
	used = hexpipe(text, (int)len + 1, bytes, &count);
	if (used != (int)len + 1) {
		errf(pinfo, "invalid hex char list");
		return;
	}
	for (int i = 0; i < count; i++)
		set[bytes[i] / 8] |= (uint8_t)(1u << (bytes[i] % 8));
}

static const struct {
	const char *name;
	int is_set;               /* a character set, at offset set */
	size_t set;
	uint8_t flag;             /* flag it sets: the set given, or bit 0 of the number */
} qvc_uri_attrs[] = {
	{"raw_disallowed", 1, QVX_URI_RAW_DISALLOWED, QVX_URIF_RAW_GIVEN},
	{"uri_disallowed", 1, QVX_URI_URI_DISALLOWED, 0},
	{"query_disallowed", 1, QVX_URI_QUERY_DISALLOWED, 0},
	{"latin1_raw", 0, 0, QVX_URIF_LATIN1_RAW},
	{"ctrl_raw", 0, 0, QVX_URIF_CTRL_RAW},
	{"latin1_uri", 0, 0, QVX_URIF_LATIN1_URI},
	{"latin1_query", 0, 0, QVX_URIF_LATIN1_QUERY},
	{"nocheck_traversal", 0, 0, QVX_URIF_NOCHECK_TRAVERSAL},
};

static int qvc_uri_set_attr(struct qvc_parse *pinfo, const char *n, const char *v)
{
	uint8_t *o = pinfo->uri_options;

	for (size_t k = 0; k < sizeof(qvc_uri_attrs) / sizeof(qvc_uri_attrs[0]); k++) {
		if (strcmp(n, qvc_uri_attrs[k].name) != 0)
			continue;
		if (qvc_uri_attrs[k].is_set) {
			qvc_char_set(pinfo, v, o + qvc_uri_attrs[k].set);
			o[QVX_URI_FLAGS] |= qvc_uri_attrs[k].flag;
		} else if (intattr(v) & 1) {
			o[QVX_URI_FLAGS] |= qvc_uri_attrs[k].flag;
		} else {
			o[QVX_URI_FLAGS] &= (uint8_t)~qvc_uri_attrs[k].flag;
		}
		return 1;
	}
	return 0;
}

void qvc_uri_options(struct qvc_parse *pinfo, const char **atts)
{
	for (; atts[0] != NULL; atts += 2) {
		const char *n = atts[0], *v = atts[1];
		uint32_t num;
		if (qvc_uri_set_attr(pinfo, n, v))
			continue;
		if (strcmp(n, "max_pathdepth") != 0 && strcmp(n, "max_pathlen") != 0) {
			errf(pinfo, "unrecognised attribute");
			continue;
		}
		if (qvc_ranged(pinfo, n, v, 0xffff, &num) == 0)
			qvx_put_u16(pinfo->uri_options,
				    strcmp(n, "max_pathdepth") == 0 ? QVX_URI_MAX_PATHDEPTH : QVX_URI_MAX_PATHLEN, (uint16_t)num);
	}
}

void qvc_filter_options(struct qvc_parse *pinfo, const char **atts)
{
	uint8_t *rec = qvc_vec_at(&pinfo->pfilters, pinfo->pf.index);

	for (; atts[0] != NULL; atts += 2) {
		const char *n = atts[0];
		int on = boolattr(atts[1]);
		uint8_t *byte = rec + QVX_PF_FLAGS;
		uint8_t bit;
		if (strcmp(n, "packet_reset") == 0) {
			bit = QVX_PFF_CHUNKRESET;
		} else if (strcmp(n, "message_reset") == 0) {
			bit = QVX_PFF_R11RESET;
		} else if (strcmp(n, "debug_mode") == 0) {
			byte = rec + QVX_PF_FLAGS2;
			bit = QVX_PFF2_DEBUG;
			pinfo->debug_filter_seen |= on;
		} else {
			errf(pinfo, "unrecognised attribute");
			continue;
		}
		*byte = on ? (uint8_t)(*byte | bit) : (uint8_t)(*byte & ~bit);
	}
}
