/* The alerts section: the e-mail and log alert levels. */
#include <string.h>

#include "config/config_int.h"

int Read_Alerts(xml_node **node, void *configp, void *mailp)
{
    (void)mailp;
    LQ_Config *cfg = configp;
    for (int i = 0; node && node[i]; i++) {
        int v;
        uint8_t *level;
        if (strcmp(node[i]->element, "email_alert_level") == 0)
            level = cfg ? &cfg->email_alert_level : NULL;
        else if (strcmp(node[i]->element, "log_alert_level") == 0)
            level = cfg ? &cfg->log_alert_level : NULL;
        else
            return lq_cfg_invalid_element(LQ_ALERTS_SRC, node[i]->element);
        if (lq_cfg_number(LQ_ALERTS_SRC, node[i], &v) < 0)
            return -1;
        if (level)
            *level = (uint8_t)v;
    }
    return 0;
}
