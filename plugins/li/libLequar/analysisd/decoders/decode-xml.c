/* Decoder file reader (LAdecoders.xml), decoder ids and the decoder-name
 * store. */
#include <assert.h>
#include <string.h>
#include <strings.h>

#include "decoder.h"
#include "plugin_decoders.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/decoders/decode-xml";

LQDecoder *NULL_Decoder;
LQStore *lq_decoder_store;

const char *const plugin_decoders[] = {"PF_Decoder", "SymantecWS_Decoder", "SonicWall_Decoder",
                                       "LequarAlert_Decoder", NULL};
int (*const plugin_decoders_init[])(void) = {PF_Decoder_Init, SymantecWS_Decoder_Init,
                                             SonicWall_Decoder_Init, LequarAlert_Decoder_Init,
                                             NULL};
int (*const plugin_decoders_exec[])(Eventinfo *) = {PF_Decoder_Exec, SymantecWS_Decoder_Exec,
                                                    SonicWall_Decoder_Exec,
                                                    LequarAlert_Decoder_Exec, NULL};

#define MSG_2107 "%s(2107): Decoder configuration error: '%s'."

static const char *const lq_internal_names[] = {
    "rootcheck", "syscheck_integrity_changed", "syscheck_integrity_changed_2nd",
    "syscheck_integrity_changed_3rd", "syscheck_new_entry", "syscheck_deleted",
    "hostinfo_new", "hostinfo_modified", NULL};

void LQ_DecodersRunEnd(void)
{
    LQ_CreateLQDecoderList();
    lq_decoder_store = NULL;
    NULL_Decoder = NULL;
}

int addDecoder2list(const char *name)
{
    if (lq_decoder_store == NULL) {
        lq_decoder_store = LQStore_Create();
        if (lq_decoder_store == NULL) {
            merror("%s(1290): Unable to create a new list (zr_calloc).", ARGV0);
            return 0;
        }
    }
    if (!LQStore_Put(lq_decoder_store, (char *)name, (void *)name)) {
        merror("%s(1291): Error adding nodes to list.", ARGV0);
        return 0;
    }
    return 1;
}

int getDecoderfromlist(const char *name)
{
    if (lq_decoder_store == NULL || name == NULL)
        return 0;
    return LQStore_GetPosition(lq_decoder_store, (char *)name);
}

/* Appends str to the collected text. Returns null when the result would pass
 * the limit (reported): the caller must then refuse the decoder, since
 * dropping a pattern would make it match more than written. */
char *_loadmemory(char *at, const char *str)
{
    size_t have = at ? strlen(at) : 0;
    return LQ_TextAppend(ARGV0, at, str, have + strlen(str) > LQ_DECODER_TEXT_MAX);
}

int ReadDecodeAttrs(char **names, char **values)
{
    if (names == NULL || values == NULL || names[0] == NULL || values[0] == NULL)
        return 0;
    if (strcmp(names[0], "offset") != 0) {
        merror("%s(2121): Invalid decoder attribute: '%s'", ARGV0, names[0]);
        return LQ_AFTER_ERROR;
    }
    if (strcmp(values[0], "after_parent") == 0)
        return LQ_AFTER_PARENT;
    if (strcmp(values[0], "after_prematch") == 0)
        return LQ_AFTER_PREMATCH;
    if (strcmp(values[0], "after_regex") == 0)
        return LQ_AFTER_PREVREGEX;
    merror("%s(2120): Invalid offset value: '%s'", ARGV0, values[0]);
    return LQ_AFTER_ERROR;
}

static const struct {
    const char *word;
    lq_field_fp fn;
} lq_order_words[] = {
    {"dstuser", DstUser_FP}, {"srcuser", SrcUser_FP},   {"user", DstUser_FP},
    {"srcip", SrcIP_FP},     {"dstip", DstIP_FP},       {"srcport", SrcPort_FP},
    {"dstport", DstPort_FP}, {"protocol", Protocol_FP}, {"action", Action_FP},
    {"id", ID_FP},           {"url", Url_FP},           {"data", Data_FP},
    {"status", Status_FP},   {"system_name", SystemName_FP},
};

static const struct {
    const char *word;
    int bit;
} lq_fts_words[] = {
    {"srcuser", FTS_SRCUSER}, {"user", FTS_DSTUSER}, {"srcip", FTS_SRCIP},
    {"dstip", FTS_DSTIP},     {"id", FTS_ID},        {"location", FTS_LOCATION},
    {"data", FTS_DATA},       {"system_name", FTS_SYSTEMNAME}, {"name", FTS_NAME},
};

static lq_field_fp *lq_read_order(const char *content, const char *dname)
{
    lq_field_fp *order = _zr_calloc(LQ_ORDER_SLOTS, sizeof(lq_field_fp));
    char **pieces = LQ_StrBreak(',', content, LQ_ORDER_SLOTS);
    if (order == NULL || pieces == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    for (int i = 0; pieces[i] && i < LQ_ORDER_SLOTS; i++) {
        size_t w;
        for (w = 0; w < sizeof(lq_order_words) / sizeof(lq_order_words[0]); w++)
            if (strstr(pieces[i], lq_order_words[w].word))
                break;
        if (w == sizeof(lq_order_words) / sizeof(lq_order_words[0]))
            ErrorExit("decode-xml: Wrong field '%s' in the order of decoder '%s'", pieces[i], dname);
        order[i] = lq_order_words[w].fn;
    }
    return order;
}

static int lq_read_fts(const char *content, const char *dname)
{
    int set = 0;
    char **pieces = LQ_StrBreak(',', content, LQ_ORDER_SLOTS);
    if (pieces == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    for (int i = 0; pieces[i]; i++) {
        size_t w;
        for (w = 0; w < sizeof(lq_fts_words) / sizeof(lq_fts_words[0]); w++)
            if (strstr(pieces[i], lq_fts_words[w].word))
                break;
        if (w == sizeof(lq_fts_words) / sizeof(lq_fts_words[0]))
            ErrorExit("decode-xml: Wrong field '%s' in the fts decoder '%s'", pieces[i], dname);
        set |= lq_fts_words[w].bit;
    }
    return set;
}

static const struct {
    const char *word;
    int type;
} lq_type_words[] = {
    {"syslog", 1}, {"ids", 2},     {"firewall", 3}, {"web-log", 7},
    {"squid", 8},  {"windows", 9}, {"host-information", 10}, {"lequar", 11},
};

/* Texts collected for one decoder while its element is read. */
typedef struct {
    char *parent;
    char *prematch;
    char *regex;
    char *program_name;
} lq_collected;

/* Collects a repeatable element; returns 0 when the decoder must be refused. */
static int lq_collect(char **slot, const char *content)
{
    *slot = _loadmemory(*slot, content);
    return *slot != NULL;
}

/* An offset attribute given while text is already collected is refused. */
static int lq_offset_attr(xml_node *e, char *collected, uint16_t *offset, LQDecoder *pi)
{
    int off = ReadDecodeAttrs(e->attributes, e->values);
    if (off == 0)
        return 1;
    if (off != LQ_AFTER_ERROR && collected) {
        merror("%s(2109): Duplicated offsets for same regex: '%s'.", ARGV0, pi->name);
        off = LQ_AFTER_ERROR;
    }
    if (off == LQ_AFTER_ERROR)
        return 0;
    *offset = (uint16_t)off;
    return 1;
}

/* Reads one child element of a decoder. Returns 1, or 0 on an error. */
static int lq_read_child(xml_node *e, LQDecoder *pi, lq_collected *t)
{
    const char *n = e->element;
    if (strcasecmp(n, "parent") == 0)
        return lq_collect(&t->parent, e->content);
    if (strcasecmp(n, "prematch") == 0) {
        if (!lq_offset_attr(e, t->prematch, &pi->prematch_offset, pi))
            ErrorExit(MSG_2107, ARGV0, pi->name);
        return lq_collect(&t->prematch, e->content);
    }
    if (strcasecmp(n, "regex") == 0) {
        if (!lq_offset_attr(e, t->regex, &pi->regex_offset, pi)) {
            merror(MSG_2107, ARGV0, pi->name);
            return 0;
        }
        return lq_collect(&t->regex, e->content);
    }
    if (strcasecmp(n, "program_name") == 0)
        return lq_collect(&t->program_name, e->content);
    if (strcasecmp(n, "order") == 0) {
        pi->order = lq_read_order(e->content, pi->name);
        return 1;
    }
    if (strcasecmp(n, "fts") == 0) {
        pi->fts |= lq_read_fts(e->content, pi->name);
        return 1;
    }
    if (strcasecmp(n, "ftscomment") == 0)
        return 1;
    if (strcasecmp(n, "use_own_name") == 0) {
        if (strcmp(e->content, "true") == 0)
            pi->use_own_name = 1;
        return 1;
    }
    if (strcasecmp(n, "plugin_decoder") == 0) {
        for (int i = 0; plugin_decoders[i]; i++) {
            if (strcmp(plugin_decoders[i], e->content) == 0) {
                plugin_decoders_init[i]();
                pi->plugin = plugin_decoders_exec[i];
                return 1;
            }
        }
        merror("%s(2110): Invalid decoder argument for %s: '%s'.", ARGV0, n, e->content);
        return 0;
    }
    if (strcmp(n, "type") == 0) {
        for (size_t i = 0; i < sizeof(lq_type_words) / sizeof(lq_type_words[0]); i++) {
            if (strcmp(lq_type_words[i].word, e->content) == 0) {
                pi->type = (uint8_t)lq_type_words[i].type;
                return 1;
            }
        }
        merror("%s: Invalid decoder type '%s'.", ARGV0, e->content);
        return 0;
    }
    merror("%s: Invalid element '%s' for decoder '%s'", ARGV0, n, pi->name);
    return 0;
}

static int lq_2107(const LQDecoder *pi)
{
    merror(MSG_2107, ARGV0, pi->name);
    return 0;
}

static int lq_validate_offsets(LQDecoder *pi, const lq_collected *t)
{
    if (pi->regex_offset & LQ_AFTER_PARENT && !pi->parent) {
        merror("%s(2120): Invalid offset value: '%s'", ARGV0, "after_parent");
        return lq_2107(pi);
    }
    if (pi->regex_offset & LQ_AFTER_PREMATCH) {
        if (!pi->parent) {
            pi->regex_offset = LQ_AFTER_PARENT;
        } else if (!t->prematch) {
            merror("%s(2120): Invalid offset value: '%s'", ARGV0, "after_prematch");
            return lq_2107(pi);
        }
    }
    if (pi->regex_offset & LQ_AFTER_PREVREGEX && (!t->regex || !pi->parent)) {
        merror("%s(2120): Invalid offset value: '%s'", ARGV0, "after_regex");
        return lq_2107(pi);
    }
    if (pi->prematch_offset) {
        if (pi->prematch_offset != LQ_AFTER_PARENT)
            return lq_2107(pi);
        if (!pi->parent) {
            merror("%s(2120): Invalid offset value: '%s'", ARGV0, "after_parent");
            return lq_2107(pi);
        }
    }
    return 1;
}

static int lq_compile_regex(LQRegex **out, char *text, int flags)
{
    LQRegex *r = _zr_calloc(1, sizeof(LQRegex));
    if (r == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    if (!LQRegex_Compile(text, r, flags)) {
        merror("%s(1450): Syntax error on regex: '%s': %d.", ARGV0, text, r->error);
        return 0;
    }
    *out = r;
    return 1;
}

static int lq_finish_decoder(LQDecoder *pi, lq_collected *t)
{
    pi->parent = t->parent;
    if (!t->prematch && !t->program_name && !pi->parent) {
        merror("%s(2108): No 'prematch' found in decoder: '%s'.", ARGV0, pi->name);
        return lq_2107(pi);
    }
    if ((t->regex && !pi->order) || ((pi->order || pi->fts) && !t->regex))
        return lq_2107(pi);
    if (!lq_validate_offsets(pi, t))
        return 0;
    if (t->prematch) {
        if (!lq_compile_regex(&pi->prematch, t->prematch, 0))
            return 0;
    }
    if (t->program_name) {
        LQMatch *m = _zr_calloc(1, sizeof(LQMatch));
        if (m == NULL)
            ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
        if (!LQMatch_Compile(t->program_name, m, 0)) {
            merror("%s(1450): Syntax error on regex: '%s': %d.", ARGV0, t->program_name, m->error);
            return 0;
        }
        pi->program_name = m;
    }
    if (t->regex) {
        if (!lq_compile_regex(&pi->regex, t->regex, LQ_REGEX_CAPTURE))
            return 0;
    }
    if (t->prematch)
        _zr_free(t->prematch);
    if (t->program_name)
        _zr_free(t->program_name);
    if (t->regex)
        _zr_free(t->regex);
    if (pi->plugin && (pi->regex || pi->order)) {
        merror("%s(2111): Additional data to plugin decoder: '%s'.", ARGV0, pi->name);
        return 0;
    }
    if (!LQ_AddLQDecoder(pi)) {
        merror("%s(2106): Error adding decoder plugin.", ARGV0);
        return 0;
    }
    return 1;
}

/* The name attribute (and an optional status) of a decoder element. */
static int lq_decoder_attrs(xml_node *node)
{
    char **a = node->attributes, **v = node->values;
    if (strcasecmp(node->element, "decoder") != 0 || a == NULL || v == NULL || a[0] == NULL ||
        v[0] == NULL || strcasecmp(a[0], "name") != 0)
        return 0;
    if (a[1] && (strcasecmp(a[1], "status") != 0 || a[2]))
        return 0;
    return 1;
}

static int lq_read_decoder(LQ_XML *xml, xml_node *node)
{
    if (!lq_decoder_attrs(node)) {
        merror("%s(1230): Invalid element in the configuration: '%s'.", ARGV0, node->element);
        return 0;
    }
    xml_node **elements = LQ_GetElementsbyNode(xml, node);
    if (elements == NULL) {
        merror("%s(1231): Invalid NULL element in the configuration.", ARGV0);
        return 0;
    }
    LQDecoder *pi = _zr_calloc(1, sizeof(LQDecoder));
    if (pi == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    pi->type = LQ_TYPE_SYSLOG;
    pi->name = _zr_strdup(node->values[0]);
    if (pi->name == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    if (!addDecoder2list(pi->name)) {
        merror("%s(1102): Not enough Memory. Exiting.", ARGV0);
        LQ_ClearNode(elements);
        return 0;
    }
    lq_collected t = {0};
    int ok = 1;
    for (int j = 0; ok && elements[j]; j++) {
        if (elements[j]->element == NULL) {
            merror("%s(1231): Invalid NULL element in the configuration.", ARGV0);
            ok = 0;
        } else if (elements[j]->content == NULL) {
            merror("%s(1234): Invalid NULL content for element: %s.", ARGV0, elements[j]->element);
            ok = 0;
        } else {
            ok = lq_read_child(elements[j], pi, &t);
        }
    }
    LQ_ClearNode(elements);
    return ok && lq_finish_decoder(pi, &t);
}

int ReadDecodeXML(const char *file)
{
    LQ_XML xml;
    memset(&xml, 0, sizeof(xml));
    int r = LQ_ReadXML(file, &xml);
    if (r < 0) {
        if (r == -2 && file[0] == '\0') {
            LQ_ClearXML(&xml);
            return -2;
        }
        merror("%s(1226): Error reading XML file '%s': %s (line %d).", ARGV0, file, xml.err,
               xml.err_line);
        LQ_ClearXML(&xml);
        return 0;
    }
    if (LQ_ApplyVariables(&xml) != 0) {
        merror("%s(1227): Error applying XML variables '%s': %s.", ARGV0, file, xml.err);
        LQ_ClearXML(&xml);
        return 0;
    }
    xml_node **nodes = LQ_GetElementsbyNode(&xml, NULL);
    if (nodes == NULL) {
        LQ_ClearXML(&xml);
        if (file[0] == '\0')
            return -2;
        merror("%s(1231): Invalid NULL element in the configuration.", ARGV0);
        return 0;
    }
    NULL_Decoder = _zr_calloc(1, sizeof(LQDecoder));
    if (NULL_Decoder == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    NULL_Decoder->type = LQ_TYPE_SYSLOG;

    int ok = 1;
    for (int i = 0; ok && nodes[i]; i++)
        ok = lq_read_decoder(&xml, nodes[i]);
    LQ_ClearNode(nodes);
    LQ_ClearXML(&xml);
    return ok ? 1 : 0;
}

/* Assigns ids over one top-level list (pnames: the program-name list). */
int lq_setdecoderids(int pnames)
{
    LQDecoderNode *list = pnames ? lqdecodernode_forpname : lqdecodernode_nopname;
    for (LQDecoderNode *n = list; n; n = n->next) {
        LQDecoder *top = n->lqdecoder;
        int id = getDecoderfromlist(top->name);
        if (id == 0)
            return 0;
        top->id = (uint16_t)id;
        for (LQDecoderNode *c = n->child; c; c = c->next) {
            LQDecoder *cd = c->lqdecoder;
            if (cd->use_own_name) {
                int cid = getDecoderfromlist(cd->name);
                if (cid == 0)
                    return 0;
                cd->id = (uint16_t)cid;
            } else {
                cd->id = top->id;
                cd->name = top->name;
            }
        }
    }
    return 1;
}

int SetDecodeXML(void)
{
    for (int i = 0; lq_internal_names[i]; i++)
        if (!addDecoder2list(lq_internal_names[i]))
            ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    lq_setdecoderids(0);
    lq_setdecoderids(1);
    return 1;
}
