/*
 * Component "core:config": the domain's double-buffered filter
 * configuration, its load (ioctl 1) and clear (ioctl 10), and the readers
 * of the current image.  The states and the object layout are drawn in
 * core_dom.h; the image layout is qvx_image.h.
 *
 * Two faults of the plain design are mended here:
 *  - a half that stopped being current (at a load or a clear) may still be
 *    read by packets that took it just before; it is refilled only once
 *    QVA_CONFIG_GRACE_SEC has passed since it was installed AND since it was
 *    retired, and two loads never fill a half at the same time;
 *  - the needed capacity (length + 8) is computed in 64 bits and refused
 *    when it does not fit the object's 32-bit capacity field.
 *
 * The double buffer's invariants (core_config_check_state) are asserted each
 * time cfg_lock is taken for a change and again before it is released.
 */
#include <string.h>

#include "core_dom.h"
#include "core_engine.h"
#include "qvx_image.h"
#include "zr_trace.h"

static uint32_t
uptime_sec(void)
{
	return zr_system_uptime_sec();
}

static uint8_t *
image_fset(uint8_t *img)
{
	return qvx_get_ptr(img, QVX_HDR_FSET);
}

static uint32_t *
image_vars(uint8_t *img)
{
	return (uint32_t *)(img + QVX_HDR_VARS);
}

static uint32_t
image_var(const uint8_t *img, uint32_t id)
{
	return __atomic_load_n((const uint32_t *)(img + QVX_HDR_VAR(id)), __ATOMIC_RELAXED);
}

struct core_config_obj *
core_config_obj_alloc(uint32_t capacity)
{
	struct core_config_obj *o;

	ZR_ASSERT(capacity >= QVA_CONFIG_OBJ_HDR);
	o = zr_zalloc(capacity);
	if (o == NULL)
		return NULL;
	/* the reader needs the image 8-aligned */
	ZR_ASSERT(((uintptr_t)o->image & 7) == 0);
	o->capacity = capacity;
	o->install_time = 0;
	return o;
}

/* What the load built beside a filter set that nothing walks any more. */
static void
drop_fset(uint8_t *fset)
{
	ctypes_cleanup(fset);
	core_engine_get_ops()->release_options(fset);
}

int
dom_config_init(struct core_dom_sdh_object *dom)
{
	int rc;

	if (dom == NULL)
		return ZR_ERR_INVAL;
	if ((rc = zr_spinlock_init(&dom->cfg_lock, 0)) != 0)
		return rc;
	dom->cfg_lock_ready = 1;
	dom->current = NULL;
	dom->loading = 0;
	for (int h = 0; h < 2; h++) {
		/* a half that cannot be made stays none; a later load makes it */
		dom->half[h].obj = core_config_obj_alloc(QVA_CONFIG_HALF_SIZE);
		dom->half[h].retired = 0;
		dom->half[h].retired_at = 0;
		dom->half[h].installed = 0;
	}
	ZR_TRACE(3, "config", "config_init    : pool[0]=%p, pool[1]=%p",
	    (void *)dom->half[0].obj, (void *)dom->half[1].obj);
	return 0;
}

void
dom_config_exit(struct core_dom_sdh_object *dom)
{
	if (dom == NULL || !dom->cfg_lock_ready)
		return;
	__atomic_store_n(&dom->current, NULL, __ATOMIC_RELEASE);
	for (int h = 0; h < 2; h++) {
		struct core_config_obj *o = dom->half[h].obj;

		if (o == NULL)
			continue;
		if (image_fset(o->image) != NULL)
			drop_fset(image_fset(o->image));
		zr_free(o);
		dom->half[h].obj = NULL;
	}
	zr_spinlock_clear(&dom->cfg_lock);
	dom->cfg_lock_ready = 0;
}

void *
qva_get_filter_config(struct core_dom_sdh_object *dom)
{
	struct core_config_obj *cur;

	if (dom == NULL)
		return NULL;
	cur = __atomic_load_n(&dom->current, __ATOMIC_ACQUIRE);
	return cur != NULL ? cur->image : NULL;
}

void *
qva_config_image_will_filter(uint8_t *img)
{
	if (img == NULL)
		return NULL;
	if (image_var(img, QVX_VAR_FIREWALL_ENABLED) == 0 &&
	    image_var(img, QVX_VAR_DPI_ENABLED) == 0)
		return NULL;
	return img;
}

void *
qva_config_will_filter(struct core_dom_sdh_object *dom)
{
	return qva_config_image_will_filter(qva_get_filter_config(dom));
}

int
qva_is_in_coldstart(struct core_dom_sdh_object *dom)
{
	uint8_t *img = qva_get_filter_config(dom);
	const uint8_t *pe, *ifs;
	zr_time now;

	if (img == NULL)
		return 0;
	if (image_var(img, QVX_VAR_STANDBY) == 0 && (uint64_t)uptime_sec() * 1000 <
	    image_var(img, QVX_VAR_MSEC_TIMEOUT_BOOTSTART))
		return 0;
	pe = qvx_get_ptr(img, QVX_HDR_PKTENG);
	if (pe == NULL || qvx_get_u32(pe, QVX_PE_COUNT(QVX_PE_IFSTATE)) == 0)
		return 0;
	ifs = qvx_get_ptr(pe, QVX_PE_IFSTATE);
	zr_get_utc_time(&now);
	return (uint32_t)(now.sec - qvx_get_u32(ifs, QVX_IFS_LOADTIME)) <
	    image_var(img, QVX_VAR_MSEC_TIMEOUT_COLDSTART) / 1000;
}

int
core_config_check_state(const struct core_dom_sdh_object *dom)
{
	const struct core_config_obj *cur = dom->current;
	int bad = 0;

	bad += NEVER(!zr_spin_is_held(&dom->cfg_lock));
	bad += NEVER(dom->loading > 1);
	bad += NEVER(dom->half[0].obj != NULL && dom->half[0].obj == dom->half[1].obj);
	bad += NEVER(cur != NULL && cur != dom->half[0].obj && cur != dom->half[1].obj);
	for (int h = 0; h < 2; h++) {
		const struct core_config_half *half = &dom->half[h];

		if (half->obj == NULL) {
			bad += NEVER(half->installed || half->retired);
			continue;
		}
		bad += NEVER(half->obj->capacity < QVA_CONFIG_OBJ_HDR);
		if (half->obj == cur)
			bad += NEVER(!half->installed || half->retired);
	}
	return bad;
}

/* cfg_lock taken and released around a change of the double buffer, which
 * is checked on both sides of the change. */
static void
cfg_lock(struct core_dom_sdh_object *dom)
{
	zr_spin_lock(&dom->cfg_lock);
	(void)core_config_check_state(dom);
}

static void
cfg_unlock(struct core_dom_sdh_object *dom)
{
	(void)core_config_check_state(dom);
	zr_spin_unlock(&dom->cfg_lock);
}

/* 1 when half h may still be read by packets. */
static int
half_in_grace(const struct core_dom_sdh_object *dom, int h, uint32_t now)
{
	const struct core_config_half *half = &dom->half[h];

	ZR_ASSERT(zr_spin_is_held(&dom->cfg_lock));
	if (half->installed && now - half->obj->install_time <= QVA_CONFIG_GRACE_SEC)
		return 1;
	return half->retired && now - half->retired_at <= QVA_CONFIG_GRACE_SEC;
}

/*
 * The half a load fills: with a current configuration the other half;
 * without one, of the halves that can hold the image the one with the
 * smaller capacity (half 0 on a tie), half 0 when neither can.
 * A half still in its grace is passed over when the other one is free.
 */
static int
choose_half(const struct core_dom_sdh_object *dom, uint64_t need, uint32_t now)
{
	const struct core_config_obj *a = dom->half[0].obj, *b = dom->half[1].obj;
	int fits_a = a != NULL && a->capacity >= need;
	int fits_b = b != NULL && b->capacity >= need;
	int h;

	ZR_ASSERT(zr_spin_is_held(&dom->cfg_lock));
	if (dom->current != NULL)
		return dom->current == a ? 1 : 0;
	if (fits_a && fits_b)
		h = b->capacity < a->capacity ? 1 : 0;
	else
		h = fits_b ? 1 : 0;
	if (half_in_grace(dom, h, now) && !half_in_grace(dom, 1 - h, now))
		h = 1 - h;
	return h;
}

/*
 * Steps 3-6 of a load: under the lock pick the half, refuse it while in
 * grace (or while another load fills one), make it big enough; after the
 * lock drop the old image's connection types and a replaced object.
 * Returns the object to fill (the domain is marked loading) or NULL with
 * *rc.
 */
static struct core_config_obj *
claim_half(struct core_dom_sdh_object *dom, uint32_t need, int *idx, int *rc)
{
	struct core_config_obj *old = NULL, *o;
	uint8_t *stale = NULL;
	uint32_t now = uptime_sec();
	int h;

	cfg_lock(dom);
	h = choose_half(dom, need, now);
	if (dom->loading || half_in_grace(dom, h, now)) {
		ZR_TRACE(1, "config", "current config not old enough");
		cfg_unlock(dom);
		*rc = ZR_ERR_BUSY;
		return NULL;
	}
	o = dom->half[h].obj;
	if (o == NULL || o->capacity < need) {
		struct core_config_obj *n = core_config_obj_alloc(need);

		if (n == NULL) {
			cfg_unlock(dom);
			*rc = ZR_ERR_NOMEM;
			return NULL;
		}
		old = o;
		dom->half[h].obj = o = n;
		dom->half[h].installed = 0;
		dom->half[h].retired = 0;
	} else {
		stale = image_fset(o->image);
		qvx_put_u64(o->image, QVX_HDR_FSET, 0);
	}
	dom->loading = 1;
	cfg_unlock(dom);
	if (stale != NULL)
		drop_fset(stale);
	if (old != NULL) {
		if (image_fset(old->image) != NULL)
			drop_fset(image_fset(old->image));
		zr_free(old);
	}
	*idx = h;
	return o;
}

static void
end_loading(struct core_dom_sdh_object *dom)
{
	cfg_lock(dom);
	dom->loading = 0;
	cfg_unlock(dom);
}

/* Step 2: the first 28 bytes carry the revision and version. */
static int
check_revision(const void *image, int mode)
{
	uint8_t hdr[28];
	int rc = zr_copy_mode(hdr, image, sizeof(hdr), mode);
	uint32_t rev, maj, min, pat;

	if (rc != 0) {
		ZR_TRACE(1, "ioctl", "could not copy from filter config structure, rc=%d", rc);
		return rc;
	}
	rev = qvx_get_u32(hdr, QVX_HDR_REVISION);
	maj = qvx_get_u32(hdr, QVX_HDR_VMAJOR);
	min = qvx_get_u32(hdr, QVX_HDR_VMINOR);
	pat = qvx_get_u32(hdr, QVX_HDR_VPATCH);
	if (rev != QVX_IMG_REVISION || maj != QVX_IMG_VERSION_MAJOR ||
	    min != QVX_IMG_VERSION_MINOR || pat != QVX_IMG_VERSION_PATCH) {
		ZR_TRACE(1, "ioctl", "revision missmatch info=%d.%d.%d.x:rev=%d, "
		    "expecting=%d.%d.%d.x:rev=%d", (int)maj, (int)min, (int)pat,
		    (int)rev, QVX_IMG_VERSION_MAJOR, QVX_IMG_VERSION_MINOR,
		    QVX_IMG_VERSION_PATCH, QVX_IMG_REVISION);
		return ZR_ERR_INVAL;
	}
	return 0;
}

/* Step 11: the interface records' install stamps. */
static void
stamp_interfaces(uint8_t *img)
{
	uint8_t *pe = qvx_get_ptr(img, QVX_HDR_PKTENG);
	uint8_t *rows = qvx_get_ptr(pe, QVX_PE_IFSTATE);
	uint32_t n = qvx_get_u32(pe, QVX_PE_COUNT(QVX_PE_IFSTATE));
	uint64_t up_ms = (uint64_t)uptime_sec() * 1000;
	uint32_t boot = image_var(img, QVX_VAR_MSEC_TIMEOUT_BOOTSTART);
	zr_time now;

	zr_get_utc_time(&now);
	for (uint32_t i = 0; i < n; i++) {
		uint8_t *r = rows + (size_t)i * QVX_IFS_SIZE;

		qvx_put_u32(r, QVX_IFS_LOADTIME, now.sec);
		r[QVX_IFS_BOOTFLAG] = up_ms < boot ? 0 : 1;
		r[QVX_IFS_SETFLAG] = (qvx_get_u32(r, QVX_IFS_INLIMIT) != 0 ||
		    qvx_get_u32(r, QVX_IFS_OUTLIMIT) != 0 ||
		    qvx_get_u32(r, QVX_IFS_HALFOPEN) != 0) ? 1 : 0;
	}
}

/* Steps 9-11 on a converted image. */
static void
prepare_image(struct core_dom_sdh_object *dom, uint8_t *img)
{
	uint8_t *fset = image_fset(img);

	pf_global_variables_sanitize(image_vars(img));
	(void)core_engine_get_ops()->process_options(fset);
	ctypes_build(fset);
	(void)core_log_build_config(qvx_get_ptr(img, QVX_HDR_LOGPOL),
	    qvx_get_u32(img, QVX_HDR_NLOGPOL));
	qva_urep_config_update(dom);
	update_trace_severity(image_var(img, QVX_VAR_TRACE_SEVERITY));
	if (image_var(img, QVX_VAR_MSEC_TIMEOUT_CLOSED) == 0)
		qvx_put_u32(img, QVX_HDR_VAR(QVX_VAR_MSEC_TIMEOUT_CLOSED),
		    image_var(img, QVX_VAR_MSEC_TIMEOUT_CLOSING));
	stamp_interfaces(img);
}

/* Step 12: make the filled half current. */
static void
install_half(struct core_dom_sdh_object *dom, int h)
{
	struct core_config_obj *o = dom->half[h].obj;

	(void)qva_clear_filter_config(dom);
	cfg_lock(dom);
	qvx_put_ptr(o->image, QVX_HDR_DOM, dom);
	o->install_time = uptime_sec();
	dom->half[h].installed = 1;
	dom->half[h].retired = 0;
	dom->generation++;
	qvx_put_u32(o->image, QVX_HDR_LOADGEN, dom->generation);
	qvx_put_u32(image_fset(o->image), QVX_FS_GEN, dom->generation);
	__atomic_store_n(&dom->current, o, __ATOMIC_RELEASE);
	dom->loading = 0;
	cfg_unlock(dom);
}

int
qva_set_filter_config(struct core_dom_sdh_object *dom, const void *image,
    uint32_t len, int mode, int mini)
{
	struct core_config_obj *o;
	uint64_t need = (uint64_t)len + QVA_CONFIG_OBJ_HDR;
	int h = 0, rc;

	if (dom == NULL)
		return ZR_ERR_NO_CONFIG;
	if (len < QVA_IMAGE_MIN_LEN) {
		ZR_TRACE(1, "ioctl", "size missmatch info=%ld, expecting>=%ld", 28L,
		    (long)QVA_IMAGE_MIN_LEN);
		return ZR_ERR_INVAL;
	}
	if ((rc = check_revision(image, mode)) != 0)
		return rc;
	if (need > UINT32_MAX)
		return ZR_ERR_INVAL;
	if ((o = claim_half(dom, (uint32_t)need, &h, &rc)) == NULL)
		return rc;
	if ((rc = zr_copy_mode(o->image, image, len, mode)) != 0) {
		ZR_TRACE(1, "ioctl", "could not copy from filter config structure, rc=%d", rc);
		end_loading(dom);
		return rc;
	}
	qvx_put_u64(o->image, QVX_HDR_PKTENG, 0);
	qvx_put_u64(o->image, QVX_HDR_FSET, 0);
	qvx_put_u64(o->image, QVX_HDR_DOM, 0);
	rc = mini ? qvx_read_filters_mini(len, o->image) : qvx_read_filters(len, o->image);
	if (rc != 0) {
		ZR_TRACE(1, "config", "failed to convert filter config, rc=%d", rc);
		qvx_put_u64(o->image, QVX_HDR_FSET, 0);
		end_loading(dom);
		return rc;
	}
	prepare_image(dom, o->image);
	install_half(dom, h);
	return 0;
}

int
qva_clear_filter_config(struct core_dom_sdh_object *dom)
{
	struct core_config_obj *cur;

	if (dom == NULL || (cur = __atomic_load_n(&dom->current, __ATOMIC_ACQUIRE)) == NULL)
		return ZR_ERR_NO_CONFIG;
	ZR_TRACE(3, "config", "config_clear   : curr=%p size=%d", (void *)cur,
	    (int)cur->capacity);
	cfg_lock(dom);
	cur = dom->current;
	if (cur != NULL) {
		int h = dom->half[1].obj == cur ? 1 : 0;

		dom->half[h].retired = 1;
		dom->half[h].retired_at = uptime_sec();
		__atomic_store_n(&dom->current, NULL, __ATOMIC_RELEASE);
	}
	cfg_unlock(dom);
	conntrack_invalidate_all(dom);
	return 0;
}
