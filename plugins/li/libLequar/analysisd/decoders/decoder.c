/* Decoding: selection of the decoder for an event and field extraction. */
#include <assert.h>
#include <string.h>

#include "decoder.h"
#include "plugin_decoders.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/decoders/decoder";

LQDecoder *lq_plugin_current;

#define LQ_SETTER(fn, field)                                              \
    int fn(Eventinfo *lf, char *value, LQDecoderNode *node)               \
    {                                                                     \
        (void)node;                                                       \
        if (lf->field)                                                    \
            _zr_free(lf->field);                                          \
        lf->field = value;                                                \
        return 0;                                                         \
    }

LQ_SETTER(DstUser_FP, dstuser)
LQ_SETTER(SrcUser_FP, srcuser)
LQ_SETTER(SrcIP_FP, srcip)
LQ_SETTER(DstIP_FP, dstip)
LQ_SETTER(SrcPort_FP, srcport)
LQ_SETTER(DstPort_FP, dstport)
LQ_SETTER(Protocol_FP, protocol)
LQ_SETTER(Action_FP, action)
LQ_SETTER(ID_FP, id)
LQ_SETTER(Url_FP, url)
LQ_SETTER(Data_FP, data)
LQ_SETTER(Status_FP, status)
LQ_SETTER(SystemName_FP, systemname)

/* The position after a match: one character on unless at the end. */
static const char *lq_after(const char *m)
{
    return *m ? m + 1 : m;
}

/* Hands the captures of the last execution of regex to the order slots and
 * releases what no slot takes. */
static void lq_hand_out(Eventinfo *lf, LQDecoderNode *node, LQRegex *regex)
{
    LQDecoder *d = node->lqdecoder;
    char **subs = regex->sub_strings;
    if (subs == NULL)
        return;
    for (int i = 0; subs[i]; i++) {
        if (i < LQ_ORDER_SLOTS && d->order && d->order[i])
            d->order[i](lf, subs[i], node);
        else
            _zr_free(subs[i]);
        subs[i] = NULL;
    }
}

static void lq_extract(Eventinfo *lf, LQDecoderNode *node, const char *p, const char *c)
{
    const char *r = NULL;
    while (node) {
        LQDecoder *d = node->lqdecoder;
        if (d->regex == NULL)
            return;
        const char *start = lf->log;
        if (d->regex_offset & LQ_AFTER_PARENT)
            start = p;
        else if (d->regex_offset & LQ_AFTER_PREMATCH)
            start = c;
        else if (d->regex_offset & LQ_AFTER_PREVREGEX)
            start = r ? r : c;
        const char *m = LQRegex_Execute(start, d->regex);
        if (m) {
            r = lq_after(m);
            lq_hand_out(lf, node, d->regex);
        } else {
            r = NULL;
        }
        if (!d->get_next)
            return;
        node = node->next;
    }
}

/* Tries one top-level decoder; on a match sets *p to the parent position. */
static int lq_top_matches(Eventinfo *lf, LQDecoder *d, const char **p)
{
    if (lf->program_name && !LQMatch_Execute(lf->program_name, lf->p_name_size, d->program_name))
        return 0;
    *p = lf->log;
    if (d->prematch) {
        const char *m = LQRegex_Execute(lf->log, d->prematch);
        if (m == NULL)
            return 0;
        *p = lq_after(m);
    }
    return 1;
}

void DecodeEvent(Eventinfo *lf)
{
    LQDecoderNode *node = LQ_GetFirstLQDecoder(lf->program_name);
    const char *p = NULL;
    for (; node; node = node->next)
        if (lq_top_matches(lf, node->lqdecoder, &p))
            break;
    if (node == NULL)
        return;
    lf->decoder = node->lqdecoder;

    LQDecoderNode *apply = node;
    const char *c = p;
    if (node->child) {
        LQDecoderNode *child = node->child;
        apply = NULL;
        while (child) {
            LQDecoder *cd = child->lqdecoder;
            if (cd->prematch == NULL) {
                apply = child;
                c = p;
                break;
            }
            const char *from = (cd->prematch_offset & LQ_AFTER_PARENT) ? p : lf->log;
            const char *m = LQRegex_Execute(from, cd->prematch);
            if (m) {
                apply = child;
                lf->decoder = cd;
                c = lq_after(m);
                break;
            }
            while (child && child->lqdecoder->get_next)
                child = child->next;
            if (child)
                child = child->next;
        }
        if (apply == NULL)
            return;
    }

    LQDecoder *d = apply->lqdecoder;
    if (d->plugin) {
        lq_plugin_current = d;
        d->plugin(lf);
        return;
    }
    if (d->regex == NULL)
        return;
    lq_extract(lf, apply, p, c);
}

int DecodeHostinfo(Eventinfo *lf)
{
    (void)lf;
    if (HI_File() == NULL) {
        if (hi_err <= 30) {
            merror("%s: Error handling host information database.", ARGV0);
            hi_err++;
        } else {
            merror("%s: Too many errors handling host information db. Ignoring it.", ARGV0);
        }
    }
    return 0;
}
