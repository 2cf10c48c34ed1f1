/* ReadConfig: reads LAconf.xml and hands each section to its reader by the
 * module mask (config.h). */
#include <assert.h>
#include "config/config_int.h"

#include <stdlib.h>
#include <string.h>

#include "lq_regex/lq_regex.h"
#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"

LQ_Config Config;

const char *lq_cfg_value(const xml_node *node)
{
    return node->content ? node->content : "";
}

int lq_cfg_invalid_element(const char *src, const char *element)
{
    merror("%s(1230): Invalid element in the configuration: '%s'.", src, element);
    return -1;
}

int lq_cfg_invalid_value(const char *src, const xml_node *node)
{
    merror("%s(1235): Invalid value for element '%s': %s.", src, node->element, lq_cfg_value(node));
    return -1;
}

int lq_cfg_yesno(const char *src, const xml_node *node)
{
    const char *v = lq_cfg_value(node);
    if (strcmp(v, "yes") == 0)
        return 1;
    if (strcmp(v, "no") == 0)
        return 0;
    return lq_cfg_invalid_value(src, node);
}

int lq_cfg_number(const char *src, const xml_node *node, int *out)
{
    const char *v = lq_cfg_value(node);
    if (!LQ_StrIsNum(v))
        return lq_cfg_invalid_value(src, node);
    *out = atoi(v);
    return 0;
}

char *lq_cfg_strdup(const char *src, const char *text)
{
    char *p = _zr_strdup(text);
    if (p == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", src);
    return p;
}

char **lq_cfg_append(const char *src, char **list, char *text)
{
    size_t n = 0;
    while (list && list[n])
        n++;
    char **grown = _zr_realloc(list, (n + 2) * sizeof(*grown));
    if (grown == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", src);
    grown[n] = text;
    grown[n + 1] = NULL;
    return grown;
}

typedef int (*section_reader)(xml_node **node, void *d1, void *d2);

static int rd_syscheck(xml_node **n, void *d1, void *d2) { return Read_Syscheck(n, d1, d2); }
static int rd_rootcheck(xml_node **n, void *d1, void *d2) { return Read_Rootcheck(n, d1, d2); }
static int rd_remote(xml_node **n, void *d1, void *d2) { return Read_Remote(n, d1, d2); }
static int rd_client(xml_node **n, void *d1, void *d2) { return Read_Client(n, d1, d2); }
static int rd_csyslog(xml_node **n, void *d1, void *d2) { return Read_CSyslog(n, d1, d2); }

/* Section names, compared exactly, with the bits that select each reader.
 * Sections without a reader here (e-mail, database, commands, active
 * response) are recognised and skipped. */
static const struct {
    const char *name;
    int bits;
    section_reader reader;
    int bits2;
    section_reader reader2;
} sections[] = {
    {"global", LQ_CGLOBAL | LQ_CMAIL, Read_Global, 0, NULL},
    {"email_alerts", LQ_CMAIL, NULL, 0, NULL},
    {"database_output", LQ_CDBD, NULL, 0, NULL},
    {"syslog_output", LQ_CSYSLOGD, rd_csyslog, 0, NULL},
    {"rules", LQ_CRULES, Read_Rules, 0, NULL},
    {"syscheck", LQ_CSYSCHECK, rd_syscheck, LQ_CGLOBAL, Read_GlobalSK},
    {"rootcheck", LQ_CROOTCHECK, rd_rootcheck, 0, NULL},
    {"alerts", LQ_CALERTS, Read_Alerts, 0, NULL},
    {"localfile", LQ_CLOCALFILE, Read_Localfile, 0, NULL},
    {"remote", LQ_CREMOTE, rd_remote, 0, NULL},
    {"client", LQ_CCLIENT, rd_client, 0, NULL},
    {"command", 0, NULL, 0, NULL},
    {"active-response", 0, NULL, 0, NULL},
};

static int dispatch(int modules, const char *name, xml_node **chld, void *d1, void *d2)
{
    for (size_t s = 0; s < sizeof(sections) / sizeof(sections[0]); s++) {
        if (strcmp(sections[s].name, name) != 0)
            continue;
        if ((modules & sections[s].bits) && sections[s].reader &&
            sections[s].reader(chld, d1, d2) < 0)
            return -1;
        if ((modules & sections[s].bits2) && sections[s].reader2 &&
            sections[s].reader2(chld, d1, d2) < 0)
            return -1;
        return 0;
    }
    return lq_cfg_invalid_element(LQ_CONFIG_SRC, name);
}

int read_main_elements(const LQ_XML *xml, int modules, xml_node **node, void *d1, void *d2)
{
    for (int i = 0; node && node[i]; i++) {
        xml_node **chld = LQ_GetElementsbyNode(xml, node[i]);
        if (chld == NULL)
            return lq_cfg_invalid_element(LQ_CONFIG_SRC, node[i]->element);
        int rc = dispatch(modules, node[i]->element, chld, d1, d2);
        LQ_ClearNode(chld);
        if (rc < 0)
            return -1;
    }
    return 0;
}

int ReadConfig(int modules, const char *cfgfile, void *d1, void *d2)
{
    assert(cfgfile != NULL);
    LQ_XML xml;
    if (LQ_ReadXML(cfgfile, &xml) < 0) {
        merror("%s(1226): Error reading XML file '%s': %s (line %d).", LQ_CONFIG_SRC, cfgfile,
               xml.err, xml.err_line);
        LQ_ClearXML(&xml);
        return -1;
    }
    xml_node **roots = LQ_GetElementsbyNode(&xml, NULL);
    if (roots == NULL) {
        merror("%s(1226): Error reading XML file '%s': %s (line %d).", LQ_CONFIG_SRC, cfgfile,
               xml.err, xml.err_line);
        LQ_ClearXML(&xml);
        return -1;
    }
    int rc = 0;
    for (int i = 0; rc == 0 && roots[i]; i++) {
        if (strcmp(roots[i]->element, "lequar_config") != 0) {
            rc = lq_cfg_invalid_element(LQ_CONFIG_SRC, roots[i]->element);
            break;
        }
        xml_node **chld = LQ_GetElementsbyNode(&xml, roots[i]);
        if (read_main_elements(&xml, modules, chld, d1, d2) < 0) {
            merror("%s(1202): Configuration error at '%s'. Exiting.", LQ_CONFIG_SRC, cfgfile);
            rc = -1;
        }
        LQ_ClearNode(chld);
    }
    LQ_ClearNode(roots);
    LQ_ClearXML(&xml);
    return rc;
}

int GlobalConf(const char *cfgfile)
{
    memset(&Config, 0, sizeof(Config));
    Config.logall = 0;
    Config.email_alert_level = 7;
    Config.log_alert_level = 1;
    Config.memory_size = LQ_MEMORY_DEFAULT;
    if (ReadConfig(LQ_CANALYSIS, cfgfile, &Config, NULL) < 0)
        return -1;
    if (Config.memory_size < LQ_MEMORY_MIN)
        Config.memory_size = LQ_MEMORY_MIN;
    return 0;
}

void LQ_ConfigRunEnd(void)
{
    memset(&Config, 0, sizeof(Config));
}
