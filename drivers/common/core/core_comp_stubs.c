/*
 * Stand-ins for the component operations and configuration hooks of parts
 * of the driver that do not exist yet (SSL, payload, verifier, firewall
 * rules, event log, standby pulse, blacklist, reassembly, connection
 * tracking, tunnels, the packet object cache).  Each is weak: the real
 * definition, anywhere in qva_driver, replaces it (see qva_stubs.c for the
 * mechanism).  Each does the least its caller needs: start 0, stop nothing.
 */
#include "core_dom.h"

#define CORE_STUB __attribute__((weak))

CORE_STUB int core_ssl_init(void) { return 0; }
CORE_STUB void core_ssl_exit(void) {}
CORE_STUB int payload_global_init(void) { return 0; }
CORE_STUB int payload_global_exit(void) { return 0; }
CORE_STUB int verifier_init(void) { return 0; }
CORE_STUB int verifier_exit(void) { return 0; }
CORE_STUB int packet_init(void) { return 0; }
CORE_STUB void packet_exit(void) {}

CORE_STUB int dom_coord_init(struct core_dom_sdh_object *dom) { (void)dom; return 0; }
CORE_STUB void dom_coord_exit(struct core_dom_sdh_object *dom) { (void)dom; }
CORE_STUB int dom_blacklist_init(struct core_dom_sdh_object *dom) { (void)dom; return 0; }
CORE_STUB void dom_blacklist_exit(struct core_dom_sdh_object *dom) { (void)dom; }
CORE_STUB int dom_ipreassembly_init(struct core_dom_sdh_object *dom) { (void)dom; return 0; }
CORE_STUB void dom_ipreassembly_exit(struct core_dom_sdh_object *dom) { (void)dom; }
CORE_STUB int dom_transition_init(struct core_dom_sdh_object *dom) { (void)dom; return 0; }
CORE_STUB void dom_transition_exit(struct core_dom_sdh_object *dom) { (void)dom; }

/* Connection types: nothing is built, nothing to free. */
CORE_STUB void ctypes_build(void *fset) { (void)fset; }
CORE_STUB void ctypes_cleanup(void *fset) { (void)fset; }
/* No effect on this platform even when replaced. */
CORE_STUB void qva_urep_config_update(struct core_dom_sdh_object *dom) { (void)dom; }
