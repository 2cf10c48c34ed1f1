/* Analysis start-up and the per-message pipeline. */
#ifndef LQ_ANALYSISD_H
#define LQ_ANALYSISD_H

#include "rules.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rule hash (rule id in decimal -> RuleInfo), kept in the analysis
 * configuration; null before the rules are loaded. */
LQHash *lq_rule_hash(void);


#ifdef __cplusplus
}
#endif

#endif
