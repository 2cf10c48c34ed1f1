/* Event record reset and release. */
#include <assert.h>
#include <string.h>

#include "eventinfo.h"
#include "rules.h"
#include "decoders/decoder.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/eventinfo";

void Zero_Eventinfo(Eventinfo *lf)
{
    assert(lf != NULL);
    memset(lf, 0, sizeof(*lf));
    lf->decoder = NULL_Decoder;
}

static void lq_free_field(char **field)
{
    if (*field) {
        _zr_free(*field);
        *field = NULL;
    }
}

void Free_Eventinfo(Eventinfo *lf)
{
    if (lf == NULL) {
        merror("%s: Trying to free NULL event. Inconsistent..", ARGV0);
        return;
    }
    char **owned[] = {
        &lf->full_log, &lf->location, &lf->srcip, &lf->dstip, &lf->srcport,
        &lf->dstport, &lf->protocol, &lf->action, &lf->srcuser, &lf->dstuser,
        &lf->id, &lf->status, &lf->command, &lf->url, &lf->data, &lf->systemname,
    };
    for (size_t i = 0; i < sizeof(owned) / sizeof(owned[0]); i++)
        lq_free_field(owned[i]);

    if (lf->sid_node) {
        if (lf->generated_rule && lf->generated_rule->sid_prev_matched)
            LQList_DeleteThisNode(lf->generated_rule->sid_prev_matched, lf->sid_node);
    } else if (lf->generated_rule && lf->generated_rule->group_prev_matched) {
        for (int i = 0; i < lf->generated_rule->group_prev_matched_sz; i++)
            LQList_DeleteOldestNode(lf->generated_rule->group_prev_matched[i]);
    }
    _zr_free(lf);
}
