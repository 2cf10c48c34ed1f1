/*
 * Character tables of the payload engine, shared with the rule compiler
 * (the matchers lower and raise case through them).
 *
 *   trlower, trupper  ASCII letters mapped to lower / upper case, every
 *                     other byte to itself
 *   qvx_chclass       class bits per byte: QVX_CC_ALPHA letters, QVX_CC_DIGIT
 *                     digits, QVX_CC_SPACE tab, line feed, carriage return
 *                     and space, QVX_CC_PRINT the other bytes 32-126,
 *                     QVX_CC_OTHER everything else
 *   hexchar           "0123456789abcdef"
 *
 * The tables are constant data, so they are ready before the engine
 * starts and in programs (the compiler) that never start it.
 */
#ifndef QVX_CHARTAB_H
#define QVX_CHARTAB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVX_CC_ALPHA 0x01
#define QVX_CC_DIGIT 0x02
#define QVX_CC_SPACE 0x04
#define QVX_CC_PRINT 0x08
#define QVX_CC_OTHER 0x10

extern const uint8_t trlower[256];
extern const uint8_t trupper[256];
extern const uint32_t qvx_chclass[256];
extern const char hexchar[17];

#ifdef __cplusplus
}
#endif

#endif /* QVX_CHARTAB_H */
