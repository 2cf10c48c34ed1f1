/* The engine's XML reader: a restricted dialect of its own (no declaration,
 * no entities, no tabs or newlines between a name and its attributes, no "/"
 * or ">" inside attribute values, content kept verbatim) read into a flat
 * table of entries, with "$name" variables defined by <var name="...">.
 *
 * Readers use it in one order: LQ_ReadXML, LQ_ApplyVariables (decoder and
 * rule files only), LQ_GetElementsbyNode level by level, LQ_ClearNode for
 * each list, LQ_ClearXML last. */
#ifndef LQ_XML_H
#define LQ_XML_H

#ifdef __cplusplus
extern "C" {
#endif

/* Entry kinds. */
#define LQ_XML_ELEM 'e'
#define LQ_XML_ATTR 'f'
#define LQ_XML_VARIABLE '$'

#define LQ_XML_MAXSIZE 2048   /* names, contents and values: at most 2047 */
#define LQ_XML_VARNAME_MAX 256
#define LQ_XML_ERRSIZE 128
/* Deepest nesting read; each level holds three text buffers on the stack. */
#define LQ_XML_MAXDEPTH 64

typedef struct _LQ_XML {
    int count;       /* number of entries */
    int *kinds;      /* LQ_XML_ELEM, LQ_XML_ATTR or LQ_XML_VARIABLE */
    int *levels;     /* depth; an attribute has its element's depth */
    int *closed;     /* 1 once closed (attributes: 1) */
    int *lines;      /* line number current when stored */
    int err_line;
    char **contents; /* contents and attribute values */
    char **names;    /* element and attribute names */
    char err[LQ_XML_ERRSIZE];
    int capacity;    /* allocated length of the tables */
    int *attr;       /* 1 for attribute entries (kinds[] gives "$" to an
                        attribute named "var" as well) */
} LQ_XML;

typedef struct _xml_node {
    int key;             /* index of the element in the document */
    char *element;
    char *content;
    char **attributes;   /* null-terminated, or null */
    char **values;       /* parallel to attributes */
} xml_node;

/* 0, -2 file not found, -1 other error (text and line set). */
int LQ_ReadXML(const char *file, LQ_XML *lxml);
/* 0, or -1 with the error text set. */
int LQ_ApplyVariables(LQ_XML *lxml);
/* Elements directly inside node (top level when node is null); null when
 * none or out of memory. */
xml_node **LQ_GetElementsbyNode(const LQ_XML *lxml, const xml_node *node);
void LQ_ClearNode(xml_node **nodes);
void LQ_ClearXML(LQ_XML *lxml);

#ifdef __cplusplus
}
#endif

#endif
