/* Sorted key store (store_op.h). */
#include "shared/store_op.h"

#include <assert.h>
#include <string.h>

#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"

#define STORE_OP_SRC "plugins/li/libLequar/shared/store_op"

LQStore *LQStore_Create(void)
{
    return _zr_calloc(1, sizeof(LQStore));
}

int LQStore_Put(LQStore *store, const char *key, void *data)
{
    assert(store != NULL && key != NULL);
    LQStoreNode *at = store->first;
    while (at != NULL) {
        int c = strcmp(at->key, key);
        if (c == 0)
            return 1;
        if (c > 0)
            break;
        at = at->next;
    }
    LQStoreNode *node = _zr_calloc(1, sizeof(*node));
    if (node == NULL) {
        merror("%s(1102): Not enough Memory. Exiting.", STORE_OP_SRC);
        return 0;
    }
    node->key = key;
    node->key_size = (uint32_t)strlen(key);
    node->data = data;
    if (at == NULL) { /* append (also the empty store) */
        node->prev = store->last;
        if (store->last)
            store->last->next = node;
        else
            store->first = node;
        store->last = node;
    } else { /* before the first greater key */
        node->next = at;
        node->prev = at->prev;
        if (at->prev)
            at->prev->next = node;
        else
            store->first = node;
        at->prev = node;
    }
    store->count++;
    return 1;
}

int LQStore_GetPosition(LQStore *store, const char *key)
{
    assert(store != NULL && key != NULL);
    int pos = 1;
    for (LQStoreNode *n = store->first; n; n = n->next, pos++) {
        store->cursor = n;
        int c = strcmp(n->key, key);
        if (c == 0)
            return pos;
        if (c > 0)
            return 0;
    }
    return 0;
}
