/* The host of the engine's fuzz targets (fuzz_host.h). */
#include "fuzz_host.h"

#include <string.h>

static int
fuzz_log_action(struct qvx_bag *bag, int status, int action, uint32_t filter_id, uint64_t pos,
    int withdata, const char *note, int notelen)
{
	(void)action, (void)filter_id, (void)pos, (void)notelen;
	if (withdata && bag->qb_logdata != NULL && bag->qb_loglen > 0) {
		volatile uint8_t x = bag->qb_logdata[bag->qb_loglen - 1];
		(void)x;
	}
	if (note != NULL && notelen == 0)
		(void)strlen(note);
	if (status != 0)
		bag->qb_cs->cs_flags |= QVX_CSF_LOGGED;
	return 0;
}

static void fuzz_drule_add(const void *drule, void *pkt) { (void)drule, (void)pkt; }
static void fuzz_zrg_flush(void *dom, void *group) { (void)dom, (void)group; }

const struct qvx_host_ops qvx_fuzz_host = {
	.log_action = fuzz_log_action,
	.drule_add = fuzz_drule_add,
	.zrg_flush = fuzz_zrg_flush,
};
