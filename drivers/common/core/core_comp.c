/*
 * The component tables: the driver's modules are brought up in a fixed
 * order and torn down in reverse; a start that fails undoes exactly what
 * was started before it.  Also the single static domain object.
 */
#include <string.h>

#include "core_dom.h"
#include "qva_stats.h"
#include "zr_trace.h"

struct glob_row {
	const char *name;
	int (*init)(void);
	void (*exit)(void);
	uint32_t initialised;  /* set once init returned 0 */
};

struct dom_row {
	const char *name;
	int (*init)(struct core_dom_sdh_object *dom);
	void (*exit)(struct core_dom_sdh_object *dom);
};

/* Exits whose results nobody uses, as table operations. */
static void comp_payloadg_exit(void) { (void)payload_global_exit(); }
static void comp_verifier_exit(void) { (void)verifier_exit(); }

/* Rows are changed only by zr_global_init/exit, which module load and
 * unload serialise. */
static struct glob_row glob_components[] = {
	{ "core:stats", core_stats_init, core_stats_exit, 0 },
	{ "core:dom", core_dom_init, core_dom_exit, 0 },
	{ "core:random", zr_prng_init, zr_prng_exit, 0 },
	{ "core:ssl", core_ssl_init, core_ssl_exit, 0 },
	{ "core:payloadg", payload_global_init, comp_payloadg_exit, 0 },
	{ "mod:verifier", verifier_init, comp_verifier_exit, 0 },
	{ "mod:packet", packet_init, packet_exit, 0 },
	{ NULL, NULL, NULL, 0 },
};

static const struct dom_row subcomponents[] = {
	{ "core:config", dom_config_init, dom_config_exit },
	{ "core:log", dom_log_init, dom_log_exit },
	{ "mod:coordinated", dom_coord_init, dom_coord_exit },
	{ "mod:blacklist", dom_blacklist_init, dom_blacklist_exit },
	{ "mod:ipreassembly", dom_ipreassembly_init, dom_ipreassembly_exit },
	{ "mod:conntrack", dom_conntrack_init, dom_conntrack_exit },
	{ "mod:transition", dom_transition_init, dom_transition_exit },
	{ "mod:payload", dom_payload_init, dom_payload_exit },
};
#define NSUBCOMPONENTS (sizeof(subcomponents) / sizeof(subcomponents[0]))

/* The one domain. */
static struct core_dom_sdh_object core_dom;

/* Test fault injection (core_comp_inject_failure). */
static const char *comp_fail_name;
static int comp_fail_rc;

void
core_comp_inject_failure(const char *name, int rc)
{
	comp_fail_name = name;
	comp_fail_rc = rc;
}

static int
comp_injected(const char *name)
{
	return comp_fail_name != NULL && strcmp(comp_fail_name, name) == 0;
}

int
zr_global_init(void)
{
	for (struct glob_row *r = glob_components; r->init != NULL; r++) {
		int rc;

		ZR_TRACE(3, "net.module", "==> calling %s init()", r->name);
		rc = comp_injected(r->name) ? comp_fail_rc : r->init();
		ZR_TRACE(3, "net.module", "<== got %d from %s init()", rc, r->name);
		if (rc != 0) {
			zr_warn("%s:%d %s init failed, rc=%d\n", "zr_global_init",
			    __LINE__, r->name, rc);
			return rc;
		}
		r->initialised = 1;
	}
	return 0;
}

void
zr_global_exit(void)
{
	size_t n = sizeof(glob_components) / sizeof(glob_components[0]) - 1;

	while (n-- > 0) {
		struct glob_row *r = &glob_components[n];

		if (!r->initialised)
			continue;
		ZR_TRACE(3, "net.module", "==> calling %s exit()", r->name);
		r->exit();
		ZR_TRACE(3, "net.module", "<== return from %s exit()", r->name);
		r->initialised = 0;
	}
}

int
zr_dom_init(struct core_dom_sdh_object *dom)
{
	ZR_ASSERT(dom != NULL);
	for (size_t i = 0; i < NSUBCOMPONENTS; i++) {
		const struct dom_row *r = &subcomponents[i];
		int rc;

		ZR_TRACE(3, "net.module", "==> calling %s init_dom(%d)", r->name,
		    (int)dom->id);
		rc = comp_injected(r->name) ? comp_fail_rc : r->init(dom);
		ZR_TRACE(3, "net.module", "<== got %d from %s init_dom(%d)", rc,
		    r->name, (int)dom->id);
		if (rc != 0) {
			zr_warn("%s:%d %s init failed, rc=%d\n", "zr_dom_init",
			    __LINE__, r->name, rc);
			return rc;
		}
		dom->component_mask |= 1u << i;
	}
	/* the statistics component registered it first; once more now that
	 * every component is up */
	zr_alloc_set_stats_buffer(&qva_stats);
	dom->pkt_cache = core_pkt_cache_create();
	if (dom->pkt_cache == NULL)
		return ZR_ERR_NOMEM;
	return 0;
}

void
zr_dom_exit(struct core_dom_sdh_object *dom)
{
	size_t i = NSUBCOMPONENTS;

	if (dom == NULL)
		return;
	while (i-- > 0) {
		const struct dom_row *r = &subcomponents[i];

		if (!(dom->component_mask & (1u << i)))
			continue;
		ZR_TRACE(3, "net.module", "==> calling %s exit_dom(%d)", r->name,
		    (int)dom->id);
		r->exit(dom);
		ZR_TRACE(3, "net.module", "<== return from %s exit_dom(%d)", r->name,
		    (int)dom->id);
	}
	dom->component_mask = 0;
	if (dom->pkt_cache != NULL) {
		core_pkt_cache_destroy(dom->pkt_cache);
		dom->pkt_cache = NULL;
	}
}

int
zr_common_init(void)
{
	struct core_dom_sdh_object *dom;
	int rc;

	if ((rc = zr_global_init()) != 0)
		goto fail;
	dom = core_dom_alloc();
	if ((rc = zr_dom_init(dom)) != 0)
		goto fail;
	return 0;
fail:
	zr_dom_exit(core_dom.id == QVA_DOMAIN_ID ? &core_dom : NULL);
	zr_global_exit();
	return rc;
}

void
zr_common_exit(void)
{
	struct core_dom_sdh_object *dom = core_dom.id == QVA_DOMAIN_ID ? &core_dom : NULL;

	zr_dom_exit(dom);
	core_dom_delete(dom);
	zr_global_exit();
}

/* Component "core:dom". */
int
core_dom_init(void)
{
	memset(&core_dom, 0, sizeof(core_dom));
	core_dom.id = QVA_DOMAIN_ID;
	return 0;
}

void
core_dom_exit(void)
{
	core_dom.id = 0;
}

struct core_dom_sdh_object *
core_dom_alloc(void)
{
	(void)NEVER(core_dom.id != QVA_DOMAIN_ID);
	return &core_dom;
}

void
core_dom_delete(struct core_dom_sdh_object *dom)
{
	(void)NEVER(dom != NULL && dom != &core_dom);
}

uint32_t
core_dom_id(const struct core_dom_sdh_object *dom)
{
	return dom != NULL ? dom->id : 0;
}
