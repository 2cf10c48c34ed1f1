/* Bounded doubly linked list, newest node at the tail. Nodes hold borrowed
 * data; deleting a node never releases its data. */
#ifndef LQ_LIST_OP_H
#define LQ_LIST_OP_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _LQListNode {
    struct _LQListNode *next; /* towards the newest */
    struct _LQListNode *prev; /* towards the oldest */
    void *data;
} LQListNode;

typedef struct _LQList {
    LQListNode *first;   /* oldest */
    LQListNode *last;    /* newest */
    LQListNode *cursor;  /* node last returned by a walking operation */
    int count;
    int max_size;        /* 0 unbounded, else >= 2 */
} LQList;

LQList *LQList_Create(void);
int LQList_SetMaxSize(LQList *list, int max_size);
int LQList_AddData(LQList *list, void *data);
LQListNode *LQList_GetLastNode(LQList *list);
LQListNode *LQList_GetPrevNode(LQList *list);
void LQList_DeleteThisNode(LQList *list, LQListNode *node);
void LQList_DeleteOldestNode(LQList *list);

#ifdef __cplusplus
}
#endif

#endif
