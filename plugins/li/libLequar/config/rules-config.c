/* The rules section: the rule files to load, in document order. */
#include <string.h>

#include "config/config_int.h"

int Read_Rules(xml_node **node, void *configp, void *mailp)
{
    (void)mailp;
    LQ_Config *cfg = configp;
    char **includes = NULL;
    for (int i = 0; node && node[i]; i++) {
        if (strcmp(node[i]->element, "include") != 0)
            return lq_cfg_invalid_element(LQ_RULES_SRC, node[i]->element);
        char *file = lq_cfg_strdup(LQ_RULES_SRC, lq_cfg_value(node[i]));
        includes = lq_cfg_append(LQ_RULES_SRC, includes, file);
    }
    if (cfg)
        cfg->includes = includes; /* a later rules section replaces the list */
    return 0;
}
