/*
 * Character tables of the payload engine (see qvx_chartab.h).
 * Compiled into both the driver and the rule compiler.
 */
#include "qvx_chartab.h"

#define R16(F, b) F(b), F(b + 1), F(b + 2), F(b + 3), F(b + 4), F(b + 5), \
	F(b + 6), F(b + 7), F(b + 8), F(b + 9), F(b + 10), F(b + 11), \
	F(b + 12), F(b + 13), F(b + 14), F(b + 15)
#define R256(F) R16(F, 0), R16(F, 16), R16(F, 32), R16(F, 48), R16(F, 64), \
	R16(F, 80), R16(F, 96), R16(F, 112), R16(F, 128), R16(F, 144), \
	R16(F, 160), R16(F, 176), R16(F, 192), R16(F, 208), R16(F, 224), \
	R16(F, 240)

#define LOWER(c) ((uint8_t)((c) >= 'A' && (c) <= 'Z' ? (c) + 32 : (c)))
#define UPPER(c) ((uint8_t)((c) >= 'a' && (c) <= 'z' ? (c) - 32 : (c)))
#define CLASS(c) \
	(((c) >= 'A' && (c) <= 'Z') || ((c) >= 'a' && (c) <= 'z') ? QVX_CC_ALPHA : \
	 ((c) >= '0' && (c) <= '9') ? QVX_CC_DIGIT : \
	 ((c) == '\t' || (c) == '\n' || (c) == '\r' || (c) == ' ') ? QVX_CC_SPACE : \
	 ((c) >= 32 && (c) <= 126) ? QVX_CC_PRINT : QVX_CC_OTHER)

const uint8_t trlower[256] = { R256(LOWER) };
const uint8_t trupper[256] = { R256(UPPER) };
const uint32_t qvx_chclass[256] = { R256(CLASS) };
const char hexchar[17] = "0123456789abcdef";
