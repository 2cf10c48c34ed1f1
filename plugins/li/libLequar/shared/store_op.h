/* Sorted key store: keys in strcmp order, each at most once, with 1-based
 * positions (the decoder ids). Keys are borrowed. */
#ifndef LQ_STORE_OP_H
#define LQ_STORE_OP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _LQStoreNode {
    struct _LQStoreNode *next;
    struct _LQStoreNode *prev;
    void *data;
    const char *key;   /* borrowed */
    uint32_t key_size;
} LQStoreNode;

typedef struct _LQStore {
    LQStoreNode *first;
    LQStoreNode *last;
    LQStoreNode *cursor;
    int count;
} LQStore;

LQStore *LQStore_Create(void);
/* 1 inserted or already present (data kept), 0 out of memory. */
int LQStore_Put(LQStore *store, const char *key, void *data);
/* 1-based position of key, 0 when absent. */
int LQStore_GetPosition(LQStore *store, const char *key);

#ifdef __cplusplus
}
#endif

#endif
