/*
 * The small configuration commands: filter variables (ioctl 2 and 3),
 * time-zone adjustment (11, 12), version (45) and trace configuration
 * (41, 42).
 *
 *   qva_filter_variable_s (8 bytes): u32 id at 0, u32 value at 4
 *   version answer (16 bytes): "9.0.0.3500" NUL "5050" NUL
 *   time-zone adjustment: one i32 of seconds in [-86400, 86400]
 *   trace configuration: a 1024-byte text area
 *
 * A variable command checks its buffer lengths before it copies (a get
 * needs 4 bytes in and 8 out, a set 8 in; shorter gives -10002), so that a
 * caller's stated lengths are never passed.
 */
#include <string.h>

#include "core_dom.h"
#include "qvx_image.h"
#include "zr_trace.h"

#define VAR_REC_SIZE 8
#define TZ_LIMIT 86400

void
pf_global_variables_sanitize(uint32_t *variables)
{
	if (__atomic_load_n(&variables[QVX_VAR_PERIODIC_CLEANUP_MSECS], __ATOMIC_RELAXED) == 0)
		__atomic_store_n(&variables[QVX_VAR_PERIODIC_CLEANUP_MSECS], 1, __ATOMIC_RELAXED);
}

void
update_trace_severity(uint32_t level)
{
	uint32_t cur = qva_trace_level;

	if (cur == ZR_TRACE_DEBUG_LEVEL) {
		ZR_TRACE(1, "config", "Debug mode is on, ignore the trace severity change.");
		return;
	}
	if (level == cur || level == ZR_TRACE_DEBUG_LEVEL)
		return;
	if (cur > 0)
		ZR_TRACE(1, "config", "Change trace severity from %d to %d.", (int)cur, (int)level);
	qva_trace_level = level;
}

int
qva_access_filter_variable(struct core_dom_sdh_object *dom, const void *in,
    uint32_t in_len, int in_mode, void *out, uint32_t out_len, int out_mode,
    int set, uint32_t *out_used)
{
	uint8_t *img = qva_get_filter_config(dom);
	uint32_t rec[2] = { 0, 0 };
	uint32_t *vars;
	int rc;

	if (img == NULL)
		return ZR_ERR_NO_CONFIG;
	if (set ? in_len < VAR_REC_SIZE : (in_len < 4 || out_len < VAR_REC_SIZE))
		return ZR_ERR_NOSPACE;
	if ((rc = zr_copy_mode(rec, in, set ? VAR_REC_SIZE : 4, in_mode)) != 0)
		return rc;
	if (rec[0] >= QVX_IMG_NVARS)
		return ZR_ERR_INVAL;
	vars = (uint32_t *)(img + QVX_HDR_VARS);
	if (set) {
		/* a single aligned store into the live image, no lock */
		__atomic_store_n(&vars[rec[0]], rec[1], __ATOMIC_RELAXED);
		pf_global_variables_sanitize(vars);
		if (rec[0] == QVX_VAR_TRACE_SEVERITY)
			update_trace_severity(rec[1]);
		return 0;
	}
	rec[1] = __atomic_load_n(&vars[rec[0]], __ATOMIC_RELAXED);
	if ((rc = zr_copy_mode(out, rec, VAR_REC_SIZE, out_mode)) != 0)
		return rc;
	*out_used = VAR_REC_SIZE;
	return 0;
}

int
qva_set_tz_adjust(const void *in, uint32_t in_len, int mode)
{
	int32_t v;
	int rc;

	if (in_len != sizeof(v)) {
		ZR_TRACE(1, "ioctl", "TZ adjust must be 32bit int, passed in %d bytes", (int)in_len);
		return ZR_ERR_INVAL;
	}
	if ((rc = zr_copy_mode(&v, in, sizeof(v), mode)) != 0) {
		ZR_TRACE(1, "ioctl", "failed to read user value for TZ adjust, ptr=%p", in);
		return rc;
	}
	if (v > TZ_LIMIT || v < -TZ_LIMIT) {
		ZR_TRACE(1, "ioctl", "TZ adjust %d is out or range", (int)v);
		return ZR_ERR_RANGE;
	}
	zr_set_tz_adjust_sec(v);
	return 0;
}

int
qva_get_tz_adjust(void *out, uint32_t out_len, int mode, uint32_t *out_used)
{
	int32_t v = zr_get_tz_adjust_sec();
	int rc;

	if (out_len != sizeof(v))
		return ZR_ERR_INVAL;
	if ((rc = zr_copy_mode(out, &v, sizeof(v), mode)) != 0)
		return rc;
	*out_used = sizeof(v);
	return 0;
}

int
qva_get_version(void *out, uint32_t out_len, int mode, uint32_t *out_used)
{
	static const char answer[16] = QVA_DRIVER_VERSION "\0" "5050";
	int rc;

	if (out_len < sizeof(answer)) {
		ZR_TRACE(2, "ioctl", "Version variable must hold at least %d bytes. Passed in %d",
		    (int)sizeof(answer), (int)out_len);
		return ZR_ERR_INVAL;
	}
	if ((rc = zr_copy_mode(out, answer, sizeof(answer), mode)) != 0) {
		ZR_TRACE(1, "ioctl", "failed to read version value. ptr=%p", out);
		return rc;
	}
	*out_used = sizeof(answer);
	return 0;
}

int
qva_ioc_trace_get(void *out, uint32_t out_len, int mode, uint32_t *out_used)
{
	const char *text = qva_trace_get();
	uint32_t n = out_len < ZR_TRACE_AREAS_SIZE ? out_len : ZR_TRACE_AREAS_SIZE;
	char area[ZR_TRACE_AREAS_SIZE];
	int rc;

	zr_warn("getting trace config %s\n", text);
	if (zr_string_length(text, ZR_TRACE_AREAS_SIZE) > out_len)
		return ZR_ERR_NOSPACE;
	/* the whole area, zero behind the text */
	memset(area, 0, sizeof(area));
	memcpy(area, text, zr_string_length(text, ZR_TRACE_AREAS_SIZE - 1));
	if ((rc = zr_copy_mode(out, area, n, mode)) != 0)
		return rc;
	*out_used = n;
	return 0;
}

int
qva_ioc_trace_set(const void *in, uint32_t in_len, int mode)
{
	char text[ZR_TRACE_AREAS_SIZE];
	int rc;

	if (in_len != ZR_TRACE_AREAS_SIZE)
		return ZR_ERR_NOSPACE;
	if ((rc = zr_copy_mode(text, in, sizeof(text), mode)) != 0)
		return rc;
	text[sizeof(text) - 1] = '\0';
	qva_trace_cfg(text);
	zr_warn("set trace to %s\n", text);
	return 0;
}
