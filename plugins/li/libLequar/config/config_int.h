/* Helpers shared by the configuration readers. */
#ifndef LQ_CONFIG_INT_H
#define LQ_CONFIG_INT_H

#include "config/config.h"

#define LQ_CONFIG_SRC "plugins/li/libLequar/config/config"
#define LQ_GLOBAL_SRC "plugins/li/libLequar/config/global-config"
#define LQ_RULES_SRC "plugins/li/libLequar/config/rules-config"
#define LQ_ALERTS_SRC "plugins/li/libLequar/config/alerts-config"
#define LQ_LOCALFILE_SRC "plugins/li/libLequar/config/localfile-config"

/* The node's content, "" when it has none. */
const char *lq_cfg_value(const xml_node *node);
/* "%s(1230): Invalid element in the configuration: '%s'." and -1. */
int lq_cfg_invalid_element(const char *src, const char *element);
/* "%s(1235): Invalid value for element '%s': %s." and -1. */
int lq_cfg_invalid_value(const char *src, const xml_node *node);
/* yes/no option: 1, 0, or -1 after reporting. */
int lq_cfg_yesno(const char *src, const xml_node *node);
/* Numeric option (digits only, "" reads 0): 0 and *out, or -1 after reporting. */
int lq_cfg_number(const char *src, const xml_node *node, int *out);
/* A tracked copy; out of memory is fatal. */
char *lq_cfg_strdup(const char *src, const char *text);
/* Appends text to a null-terminated list of texts; out of memory is fatal. */
char **lq_cfg_append(const char *src, char **list, char *text);

#endif
