/* String-keyed hash table. Keys are borrowed (the caller keeps them alive);
 * adding an entry allocates one node. Tables are never freed one by one:
 * the shim releases all tracked memory at the end of the run. */
#ifndef LQ_HASH_OP_H
#define LQ_HASH_OP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _LQHashNode {
    struct _LQHashNode *next;
    const char *key;   /* borrowed */
    void *data;
} LQHashNode;

typedef struct _LQHash {
    uint32_t rows;          /* always a value of lq_getprime */
    uint32_t initial_value; /* start value of the hash function */
    uint32_t multiplier;    /* factor of the hash function */
    LQHashNode **buckets;   /* one chain head per row */
} LQHash;

/* 1031 rows; null when memory runs out. */
LQHash *LQHash_Create(void);
/* Grow an empty table to at least size rows: 1, or 0 out of memory. */
int LQHash_setSize(LQHash *self, unsigned int size);
/* 2 added, 1 key already present (table unchanged), 0 out of memory. */
int LQHash_Add(LQHash *self, const char *key, void *data);
void *LQHash_Get(const LQHash *self, const char *key);
/* The prime used for a requested size: 1024 -> 1031, 2048 -> 2053. */
unsigned int lq_getprime(unsigned int n);

#ifdef __cplusplus
}
#endif

#endif
