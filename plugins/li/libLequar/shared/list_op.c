/* Bounded doubly linked list (list_op.h). */
#include "shared/list_op.h"

#include <assert.h>

#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"

#define LIST_OP_SRC "plugins/li/libLequar/shared/list_op"

LQList *LQList_Create(void)
{
    return _zr_calloc(1, sizeof(LQList));
}

int LQList_SetMaxSize(LQList *list, int max_size)
{
    if (list == NULL || max_size < 2)
        return 0;
    list->max_size = max_size;
    return 1;
}

static void list_unlink(LQList *list, LQListNode *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        list->first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->last = node->prev;
    if (list->cursor == node)
        list->cursor = NULL;
    list->count--;
    _zr_free(node);
}

int LQList_AddData(LQList *list, void *data)
{
    assert(list != NULL);
    LQListNode *node = _zr_calloc(1, sizeof(*node));
    if (node == NULL) {
        merror("%s(1102): Not enough Memory. Exiting.", LIST_OP_SRC);
        return 0;
    }
    node->data = data;
    node->prev = list->last;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    list->count++;
    if (list->max_size > 0 && list->count > list->max_size)
        list_unlink(list, list->first);
    return 1;
}

LQListNode *LQList_GetLastNode(LQList *list)
{
    assert(list != NULL);
    list->cursor = list->last;
    return list->cursor;
}

LQListNode *LQList_GetPrevNode(LQList *list)
{
    assert(list != NULL);
    if (list->cursor == NULL)
        return NULL;
    list->cursor = list->cursor->prev;
    return list->cursor;
}

void LQList_DeleteThisNode(LQList *list, LQListNode *node)
{
    assert(list != NULL);
    if (node == NULL)
        return;
    LQListNode *next = node->next;
    list_unlink(list, node);
    list->cursor = next;
}

void LQList_DeleteOldestNode(LQList *list)
{
    assert(list != NULL);
    if (list->first == NULL) {
        merror("%s: No Oldest node to delete", LIST_OP_SRC);
        return;
    }
    list_unlink(list, list->first);
}
