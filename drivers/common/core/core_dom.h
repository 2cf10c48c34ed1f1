/*
 * The driver's component tables, its single domain and the double-buffered
 * filter configuration.
 *
 * Configuration states (one domain):
 *
 *   none --qva_set_filter_config--> installed(h) --qva_set_filter_config-->
 *   installed(1-h) ... --qva_clear_filter_config--> none
 *
 * A load fills the half that is not current, converts it in place
 * (qvx_read_filters), then clears the current configuration and makes the
 * filled half current.  A failed load leaves the current configuration as
 * it was.  Readers (packet path, timers, ioctls) take the current image with
 * qva_get_filter_config and use it without a lock; a half is rewritten only
 * when it has been neither current nor retired for more than one second
 * (QVA_CONFIG_GRACE_SEC), so that readers that took it just before it was
 * retired are done with it.
 *
 * Configuration object (one per half, a zero-filled general allocation):
 *
 *   offset  size  field
 *   0       4     capacity: bytes of the object including this header
 *   4       4     install time: uptime seconds when the half last became
 *                 current (0 = never)
 *   8       n     the compiled image (8-aligned), copied whole
 *
 * Lock order: cfg_lock is taken alone; it is never held across a call into
 * another component (conversion, connection types, connection tracking).
 */
#ifndef CORE_DOM_H
#define CORE_DOM_H

#include <stdint.h>

#include "qva_ioctl.h"
#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVA_CONFIG_HALF_SIZE 0x200000u /* 2 MiB per half at start */
#define QVA_CONFIG_OBJ_HDR 8
#define QVA_CONFIG_GRACE_SEC 1
#define QVA_IMAGE_MIN_LEN 4328
#define QVA_DOMAIN_ID 1

struct core_config_obj {
	uint32_t capacity;     /* [I] */
	uint32_t install_time; /* [cfg_lock] */
	uint8_t image[];       /* offset 8 */
};

/* One half of the double buffer. */
struct core_config_half {
	struct core_config_obj *obj; /* [cfg_lock] NULL: none */
	uint32_t retired_at;         /* [cfg_lock] uptime s it stopped being current */
	uint8_t retired;             /* [cfg_lock] retired_at is valid */
	uint8_t installed;           /* [cfg_lock] obj->install_time is valid */
};

/* The single domain object: only the fields of the core are listed here. */
struct core_dom_sdh_object {
	uint32_t id;                     /* [I] 1 while the module is loaded */
	uint32_t generation;             /* [cfg_lock] successful loads */
	zr_spinlock cfg_lock;
	struct core_config_obj *current; /* [cfg_lock] written; read lock-free */
	struct core_config_half half[2]; /* [cfg_lock] */
	uint8_t loading;                 /* [cfg_lock] a load is filling a half */
	uint8_t cfg_lock_ready;          /* [I] cfg_lock initialised */
	zr_cached_allocator *pkt_cache;  /* [I] the "packet" cache */
	uint32_t component_mask;         /* bit i: per-domain row i is up */
};

/* ---- Components -------------------------------------------------------- */
int zr_global_init(void);
void zr_global_exit(void);
int zr_dom_init(struct core_dom_sdh_object *dom);
void zr_dom_exit(struct core_dom_sdh_object *dom);
int core_dom_init(void);
void core_dom_exit(void);
void core_dom_delete(struct core_dom_sdh_object *dom);

/*
 * Fault injection for tests: the start of the component row named `name`
 * fails with `rc` instead of running (NULL disarms).  Global and
 * per-domain rows alike.
 */
void core_comp_inject_failure(const char *name, int rc);

/* ---- Filter configuration ------------------------------------------------ */
int dom_config_init(struct core_dom_sdh_object *dom);
void dom_config_exit(struct core_dom_sdh_object *dom);
struct core_config_obj *core_config_obj_alloc(uint32_t capacity);
/*
 * Asserts the double buffer's invariants (cfg_lock held): the current object
 * is one of the halves, installed and not retired; the halves are distinct
 * objects of at least a header each; a half without an object is neither
 * installed nor retired; loading is 0 or 1. The number of broken ones.
 */
int core_config_check_state(const struct core_dom_sdh_object *dom);
/* The current image (object + 8), or NULL. Lock-free. */
void *qva_get_filter_config(struct core_dom_sdh_object *dom);
void *qva_config_will_filter(struct core_dom_sdh_object *dom);
/* img when it filters (firewall or DPI on), else NULL. */
void *qva_config_image_will_filter(uint8_t *img);
int qva_is_in_coldstart(struct core_dom_sdh_object *dom);
void update_trace_severity(uint32_t level);
void pf_global_variables_sanitize(uint32_t *variables);

/* ---- What the configuration load calls in other components -------------- */
void ctypes_build(void *fset);
void ctypes_cleanup(void *fset);
void conntrack_invalidate_all(struct core_dom_sdh_object *dom);
int core_log_build_config(void *policies, uint32_t count);
void qva_urep_config_update(struct core_dom_sdh_object *dom);
/* The "packet" object cache of the stage dispatcher. */
zr_cached_allocator *core_pkt_cache_create(void);
void core_pkt_cache_destroy(zr_cached_allocator *cache);

/* ---- Component operations of other parts of the driver ------------------- */
int core_ssl_init(void);
void core_ssl_exit(void);
int payload_global_init(void);
int payload_global_exit(void);
int verifier_init(void);
int verifier_exit(void);
/* Stops the standby pulse before the domain it reads is torn down. */
void coord_pulse_stop(void);
int packet_init(void);
void packet_exit(void);
int dom_log_init(struct core_dom_sdh_object *dom);
void dom_log_exit(struct core_dom_sdh_object *dom);
int dom_coord_init(struct core_dom_sdh_object *dom);
void dom_coord_exit(struct core_dom_sdh_object *dom);
int dom_blacklist_init(struct core_dom_sdh_object *dom);
void dom_blacklist_exit(struct core_dom_sdh_object *dom);
int dom_ipreassembly_init(struct core_dom_sdh_object *dom);
void dom_ipreassembly_exit(struct core_dom_sdh_object *dom);
int dom_conntrack_init(struct core_dom_sdh_object *dom);
void dom_conntrack_exit(struct core_dom_sdh_object *dom);
int dom_transition_init(struct core_dom_sdh_object *dom);
void dom_transition_exit(struct core_dom_sdh_object *dom);
int dom_payload_init(struct core_dom_sdh_object *dom);
void dom_payload_exit(struct core_dom_sdh_object *dom);

#ifdef __cplusplus
}
#endif
#endif
