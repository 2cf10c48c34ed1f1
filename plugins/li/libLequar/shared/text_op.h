/* Tracked texts made from pieces: the readers' repeated pattern elements
 * joined into one, and the decoders' fields cut out of a log line. */
#ifndef LQ_TEXT_OP_H
#define LQ_TEXT_OP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Appends str to the tracked text at (null: starts a new text) and returns
 * the grown text. When too_long is set, or memory runs out, it reports
 * "(1104): Maximum string size reached for: <str>." or "(1102): Not enough
 * Memory. Exiting." after source, frees at, and returns null: the caller
 * then refuses the record, since dropping a piece of a pattern would make it
 * match more than written. */
char *LQ_TextAppend(const char *source, char *at, const char *str, int too_long);

/* A tracked, terminated copy of the n bytes at s. Running out of memory is
 * fatal: "<source>(1102): Not enough Memory. Exiting." */
char *LQ_TextCopy(const char *source, const char *s, size_t n);

#ifdef __cplusplus
}
#endif

#endif
