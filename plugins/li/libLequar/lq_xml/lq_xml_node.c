/* Node access and release of the XML reader. */
#include <assert.h>
#include <string.h>

#include "lq_xml/lq_xml_int.h"
#include "shim/zrstdc.h"

static void free_node(xml_node *node)
{
    _zr_free(node->element);
    _zr_free(node->content);
    if (node->attributes) {
        for (int k = 0; node->attributes[k]; k++) {
            _zr_free(node->attributes[k]);
            _zr_free(node->values[k]);
        }
    }
    _zr_free(node->attributes);
    _zr_free(node->values);
    _zr_free(node);
}

void LQ_ClearNode(xml_node **nodes)
{
    if (nodes == NULL)
        return;
    for (xml_node **n = nodes; *n; n++)
        free_node(*n);
    _zr_free(nodes);
}

/* Copies of the attributes directly following element i; 0 out of memory. */
static int node_attributes(const LQ_XML *x, int i, xml_node *node)
{
    int n = 0;
    for (int j = i + 1; j < x->count && x->attr[j] && x->levels[j] == x->levels[i]; j++)
        if (x->kinds[j] == LQ_XML_ATTR && x->names[j] && x->contents[j])
            n++;
    if (n == 0)
        return 1;
    node->attributes = _zr_calloc((size_t)n + 1, sizeof(char *));
    node->values = _zr_calloc((size_t)n + 1, sizeof(char *));
    if (node->attributes == NULL || node->values == NULL)
        return 0;
    int k = 0;
    for (int j = i + 1; j < x->count && x->attr[j] && x->levels[j] == x->levels[i]; j++) {
        if (x->kinds[j] != LQ_XML_ATTR || !x->names[j] || !x->contents[j])
            continue;
        node->attributes[k] = _zr_strdup(x->names[j]);
        node->values[k] = _zr_strdup(x->contents[j]);
        if (node->attributes[k] == NULL || node->values[k] == NULL) {
            _zr_free(node->attributes[k]);
            _zr_free(node->values[k]);
            node->attributes[k] = node->values[k] = NULL;
            return 0;
        }
        k++;
    }
    return 1;
}

static xml_node *make_node(const LQ_XML *x, int i)
{
    xml_node *node = _zr_calloc(1, sizeof(*node));
    if (node == NULL)
        return NULL;
    node->key = i;
    node->element = _zr_strdup(x->names[i]);
    node->content = x->contents[i] ? _zr_strdup(x->contents[i]) : NULL;
    int ok = node->element && (node->content || !x->contents[i]) && node_attributes(x, i, node);
    if (!ok) {
        free_node(node);
        return NULL;
    }
    return node;
}

xml_node **LQ_GetElementsbyNode(const LQ_XML *lxml, const xml_node *node)
{
    assert(lxml != NULL && (node == NULL || node->key < lxml->count));
    int start = 0, depth = 0;
    if (node != NULL) {
        start = node->key + 1;
        depth = lxml->levels[node->key] + 1;
    }
    int cap = 0, n = 0;
    xml_node **list = NULL;
    for (int i = start; i < lxml->count; i++) {
        if (lxml->attr[i])
            continue;
        if (node != NULL && lxml->levels[i] < depth)
            break; /* the first element or var at the node's own depth ends it */
        if (lxml->kinds[i] != LQ_XML_ELEM || lxml->levels[i] != depth)
            continue;
        if (n + 1 >= cap) {
            int ncap = cap ? cap * 2 : 8;
            xml_node **grown = _zr_realloc(list, (size_t)ncap * sizeof(*grown));
            if (grown == NULL)
                goto oom;
            list = grown;
            cap = ncap;
        }
        if ((list[n] = make_node(lxml, i)) == NULL)
            goto oom;
        list[++n] = NULL;
    }
    return list;
oom:
    if (list) {
        list[n] = NULL;
        LQ_ClearNode(list);
    }
    return NULL;
}

void LQ_ClearXML(LQ_XML *lxml)
{
    for (int i = 0; i < lxml->count; i++) {
        _zr_free(lxml->names[i]);
        _zr_free(lxml->contents[i]);
    }
    _zr_free(lxml->kinds);
    _zr_free(lxml->levels);
    _zr_free(lxml->closed);
    _zr_free(lxml->lines);
    _zr_free(lxml->attr);
    _zr_free(lxml->contents);
    _zr_free(lxml->names);
    memset(lxml, 0, sizeof(*lxml));
}
