/* The global section (and syscheck's options for the analysis). */
#include <string.h>

#include "config/config_int.h"
#include "shared/regex_op.h"
#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"

typedef enum { OPT_ANY, OPT_YESNO, OPT_NUMBER, OPT_LOGALL, OPT_MEMORY, OPT_WHITELIST } opt_kind;

static const struct {
    const char *name;
    opt_kind kind;
} global_options[] = {
    {"email_notification", OPT_YESNO}, {"prelude_output", OPT_YESNO},
    {"prelude_profile", OPT_ANY},      {"prelude_log_level", OPT_NUMBER},
    {"logall", OPT_LOGALL},            {"compress_alerts", OPT_ANY},
    {"integrity_checking", OPT_NUMBER}, {"rootkit_detection", OPT_NUMBER},
    {"host_information", OPT_NUMBER},  {"stats", OPT_NUMBER},
    {"memory_size", OPT_MEMORY},       {"white_list", OPT_WHITELIST},
    {"email_to", OPT_ANY},             {"email_from", OPT_ANY},
    {"smtp_server", OPT_ANY},          {"email_maxperhour", OPT_ANY},
};

/* Appends p to a null-terminated pointer list; a failed reallocation is
 * reported and fails the pass. */
static int list_append(void ***list, void *p)
{
    size_t n = 0;
    while (*list && (*list)[n])
        n++;
    void **grown = _zr_realloc(*list, (n + 2) * sizeof(*grown));
    if (grown == NULL) {
        merror("%s(1102): Not enough Memory. Exiting.", LQ_GLOBAL_SRC);
        return -1;
    }
    grown[n] = p;
    grown[n + 1] = NULL;
    *list = grown;
    return 0;
}

static int white_list(const xml_node *node, LQ_Config *cfg)
{
    const char *v = lq_cfg_value(node);
    if (LQ_PRegex(v, ip_address_regex)) {
        lq_ip *ip = _zr_calloc(1, sizeof(*ip));
        if (ip == NULL)
            ErrorExit("%s(1102): Not enough Memory. Exiting.", LQ_GLOBAL_SRC);
        if (!LQ_IsValidIP(v, ip)) {
            merror("%s(1237): Invalid ip address: '%s'.", LQ_GLOBAL_SRC, v);
            return -1;
        }
        return cfg ? list_append((void ***)&cfg->white_list, ip) : 0;
    }
    LQMatch *m = _zr_calloc(1, sizeof(*m));
    if (m == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", LQ_GLOBAL_SRC);
    if (!LQMatch_Compile(v, m, 0)) {
        merror("%s(1450): Syntax error on regex: '%s': %d.", LQ_GLOBAL_SRC, v, m->error);
        return -1;
    }
    return cfg ? list_append((void ***)&cfg->hostname_white_list, m) : 0;
}

static int global_option(const xml_node *node, LQ_Config *cfg)
{
    for (size_t i = 0; i < sizeof(global_options) / sizeof(global_options[0]); i++) {
        if (strcmp(global_options[i].name, node->element) != 0)
            continue;
        int v;
        switch (global_options[i].kind) {
        case OPT_ANY:
            return 0;
        case OPT_YESNO:
            return lq_cfg_yesno(LQ_GLOBAL_SRC, node) < 0 ? -1 : 0;
        case OPT_NUMBER:
            return lq_cfg_number(LQ_GLOBAL_SRC, node, &v);
        case OPT_LOGALL:
            if ((v = lq_cfg_yesno(LQ_GLOBAL_SRC, node)) < 0)
                return -1;
            if (cfg)
                cfg->logall = (uint8_t)v;
            return 0;
        case OPT_MEMORY:
            if (lq_cfg_number(LQ_GLOBAL_SRC, node, &v) < 0)
                return -1;
            if (cfg)
                cfg->memory_size = (uint32_t)v;
            return 0;
        case OPT_WHITELIST:
            return white_list(node, cfg);
        }
    }
    return lq_cfg_invalid_element(LQ_GLOBAL_SRC, node->element);
}

int Read_Global(xml_node **node, void *configp, void *mailp)
{
    (void)mailp; /* no e-mail configuration exists here */
    for (int i = 0; node && node[i]; i++) {
        if (global_option(node[i], configp) < 0)
            return -1;
    }
    return 0;
}

int Read_GlobalSK(xml_node **node, void *configp, void *mailp)
{
    (void)mailp;
    LQ_Config *cfg = configp;
    for (int i = 0; node && node[i]; i++) {
        const char *name = node[i]->element;
        if (strcmp(name, "auto_ignore") == 0 || strcmp(name, "alert_new_files") == 0) {
            if (lq_cfg_yesno(LQ_GLOBAL_SRC, node[i]) < 0)
                return -1;
        } else if (strcmp(name, "ignore") == 0 && cfg) {
            char *text = lq_cfg_strdup(LQ_GLOBAL_SRC, lq_cfg_value(node[i]));
            cfg->syscheck_ignore = lq_cfg_append(LQ_GLOBAL_SRC, cfg->syscheck_ignore, text);
        }
    }
    return 0;
}
