/* Reading an XML file into the flat entry table (lq_xml.h).
 *
 * The file is read one character at a time; a "<" followed by "!" starts a
 * comment in every state and is skipped (xml_getc). Some decisions look one
 * character ahead and step back with fseek, so the input must be seekable.
 *
 * Element states, per element (read_element, recursive for children):
 *   name     -> collected up to " " or ">"; a trailing "/" makes it empty
 *   attrs    -> after " ": read_attributes, ends at ">" or "/"
 *   content  -> verbatim; "</" starts the closing name, "<x" a child (after
 *               which content starts again, so only the text after the
 *               last child is kept)
 *   closing  -> collected up to ">", must equal the name exactly
 * Top level: characters up to "<" are ignored; "</" there is an error. */
#include <assert.h>
#include "lq_xml/lq_xml_int.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"

#define XML_EOF_ELEMENTS "XML ERR: End of file and some elements were not closed"
#define XML_OVERFLOW "XML ERR: String overflow. Exiting."

typedef struct {
    LQ_XML *x;
    FILE *fp;
    int line;
} xml_reader;

/* A growable text buffer of at most LQ_XML_MAXSIZE - 1 characters. */
typedef struct {
    char s[LQ_XML_MAXSIZE];
    size_t len;
} xml_buf;

void xml_error(LQ_XML *lxml, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(lxml->err, LQ_XML_ERRSIZE - 1, fmt, ap);
    va_end(ap);
    lxml->err_line = line;
}

static int buf_put(xml_buf *b, int c)
{
    if (b->len >= LQ_XML_MAXSIZE - 1)
        return 0;
    b->s[b->len++] = (char)c;
    b->s[b->len] = '\0';
    return 1;
}

static void buf_reset(xml_buf *b)
{
    b->len = 0;
    b->s[0] = '\0';
}

static int raw_getc(xml_reader *r)
{
    int c = fgetc(r->fp);
    if (c == '\n')
        r->line++;
    return c;
}

/* Steps back over the n characters just read (the last one is c). */
static void unread(xml_reader *r, int n, int c)
{
    if (c == '\n')
        r->line--;
    fseek(r->fp, -n, SEEK_CUR);
}

/* Skips a comment after "<!": up to the first "!>" or "-->". */
static int skip_comment(xml_reader *r)
{
    int prev2 = 0, prev = 0, c;
    while ((c = raw_getc(r)) != EOF) {
        if (c == '>' && (prev == '!' || (prev == '-' && prev2 == '-')))
            return 0;
        prev2 = prev;
        prev = c;
    }
    xml_error(r->x, r->line, "XML ERR: Comment not closed. Bad XML.");
    return -1;
}

/* Next character with comments removed; -2 after a comment error. */
static int xml_getc(xml_reader *r)
{
    for (;;) {
        int c = raw_getc(r);
        if (c != '<')
            return c;
        int n = raw_getc(r);
        if (n != '!') {
            if (n != EOF)
                unread(r, 1, n);
            return c;
        }
        if (skip_comment(r) < 0)
            return -2;
    }
}

static void *grow(void *p, size_t n, size_t size)
{
    void *q = _zr_realloc(p, n * size);
    if (q == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", LQ_XML_SRC);
    return q;
}

static char *xml_strdup(const char *s)
{
    char *p = _zr_strdup(s);
    if (p == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", LQ_XML_SRC);
    return p;
}

/* Stores a new element or attribute entry; returns its index. */
static int _writememory(xml_reader *r, const char *name, int depth, int is_attr)
{
    LQ_XML *x = r->x;
    if (x->count == x->capacity) {
        size_t n = x->capacity ? (size_t)x->capacity * 2 : 16;
        x->kinds = grow(x->kinds, n, sizeof(int));
        x->levels = grow(x->levels, n, sizeof(int));
        x->closed = grow(x->closed, n, sizeof(int));
        x->lines = grow(x->lines, n, sizeof(int));
        x->attr = grow(x->attr, n, sizeof(int));
        x->contents = grow(x->contents, n, sizeof(char *));
        x->names = grow(x->names, n, sizeof(char *));
        x->capacity = (int)n;
    }
    int i = x->count;
    x->kinds[i] = strcasecmp(name, "var") == 0 ? LQ_XML_VARIABLE : is_attr ? LQ_XML_ATTR : LQ_XML_ELEM;
    x->levels[i] = depth;
    x->closed[i] = is_attr;
    x->lines[i] = r->line;
    x->attr[i] = is_attr;
    x->contents[i] = NULL;
    x->names[i] = NULL;
    x->count++;
    x->names[i] = xml_strdup(name);
    return i;
}

static void _writecontent(xml_reader *r, int i, const char *content)
{
    r->x->contents[i] = xml_strdup(content);
}

/* One attribute name and value, or the end of the tag.
 * Returns 1 attribute stored, 0 tag ended by ">", 2 ended by "/", -1 error. */
static int read_attribute(xml_reader *r, int depth, xml_buf *name, xml_buf *value)
{
    LQ_XML *x = r->x;
    int c;
    buf_reset(name);
    buf_reset(value);
    while ((c = xml_getc(r)) != '=') {
        if (c == -2)
            return -1;
        if (c == EOF) {
            xml_error(x, r->line, "XMLERR: End of file while reading an attribute.");
            return -1;
        }
        if (c == ' ')
            continue;
        if (c == '/' || c == '>') {
            if (name->len == 0)
                return c == '>' ? 0 : 2;
            xml_error(x, r->line, "XMLERR: Attribute '%s' not closed.", name->s);
            return -1;
        }
        if (!buf_put(name, c)) {
            xml_error(x, r->line, "XMLERR: Overflow attempt at attribute '%s'.", name->s);
            return -1;
        }
    }
    while ((c = xml_getc(r)) == ' ')
        ;
    if (c != '"' && c != '\'') {
        if (c != -2)
            xml_error(x, r->line, "XMLERR: Attribute '%s' not followed by a \" or '.", name->s);
        return -1;
    }
    const int quote = c;
    while ((c = xml_getc(r)) != quote) {
        if (c == -2)
            return -1;
        if (c == EOF) {
            xml_error(x, r->line, "XMLERR: End of file while reading an attribute.");
            return -1;
        }
        if (c == '/' || c == '>') {
            xml_error(x, r->line, "XMLERR: Attribute '%s' not closed.", name->s);
            return -1;
        }
        if (!buf_put(value, c)) {
            xml_error(x, r->line, "XMLERR: Overflow attempt at attribute '%s'.", name->s);
            return -1;
        }
    }
    int i = _writememory(r, name->s, depth, 1);
    _writecontent(r, i, value->s);
    return 1;
}

/* The attributes of one start tag: 0 ended by ">", 2 by "/", -1 error. */
static int read_attributes(xml_reader *r, int depth)
{
    xml_buf *name = _zr_malloc(sizeof(*name));
    xml_buf *value = _zr_malloc(sizeof(*value));
    if (name == NULL || value == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", LQ_XML_SRC);
    int rc;
    while ((rc = read_attribute(r, depth, name, value)) == 1) {
        int c = xml_getc(r);
        if (c == ' ')
            continue;
        if (c == '>') {
            rc = 0;
            break;
        }
        if (c != -2)
            xml_error(r->x, r->line, "XMLERR: Bad attribute closing for '%s'='%s'.", name->s,
                      value->s);
        rc = -1;
        break;
    }
    if (rc == 2) { /* "/" must close the tag */
        int c = xml_getc(r);
        if (c != '>') {
            if (c != -2)
                xml_error(r->x, r->line, "XMLERR: Bad attribute closing for '%s'='%s'.",
                          name->s, value->s);
            rc = -1;
        }
    }
    _zr_free(name);
    _zr_free(value);
    return rc;
}

static int read_element(xml_reader *r, int depth);

/* Stores a character read inside an element name, content or closing name;
 * 0 after an error: a comment error (-2, already set), the end of the file
 * or a full buffer. */
static int take_char(xml_reader *r, xml_buf *buf, int c)
{
    if (c == -2)
        return 0;
    if (c == EOF) {
        xml_error(r->x, r->line, XML_EOF_ELEMENTS);
        return 0;
    }
    if (!buf_put(buf, c)) {
        xml_error(r->x, r->line, XML_OVERFLOW);
        return 0;
    }
    return 1;
}

/* Name of an element after its "<": 0 ">" follows, 1 " " follows, -1 error.
 * A trailing "/" is removed and reported through *empty. */
static int read_name(xml_reader *r, xml_buf *name, int *empty)
{
    int c;
    buf_reset(name);
    while ((c = xml_getc(r)) != ' ' && c != '>') {
        if (!take_char(r, name, c))
            return -1;
    }
    *empty = name->len > 0 && name->s[name->len - 1] == '/';
    if (*empty)
        name->s[--name->len] = '\0';
    return c == ' ';
}

/* Content, children and the closing tag of the element at index i. */
static int read_content(xml_reader *r, int i, int depth, xml_buf *content, xml_buf *closing)
{
    const char *name = r->x->names[i];
    int c;
    buf_reset(content);
    for (;;) {
        c = xml_getc(r);
        if (c != '<') {
            if (!take_char(r, content, c))
                return -1;
            continue;
        }
        int n = raw_getc(r);
        if (n == EOF) {
            xml_error(r->x, r->line, XML_EOF_ELEMENTS);
            return -1;
        }
        if (n == '/')
            break;
        unread(r, 1, n);
        if (read_element(r, depth + 1) < 0)
            return -1;
        name = r->x->names[i]; /* the tables may have moved */
        buf_reset(content);
    }
    buf_reset(closing);
    while ((c = xml_getc(r)) != '>') {
        if (!take_char(r, closing, c))
            return -1;
    }
    if (strcmp(closing->s, name) != 0) {
        xml_error(r->x, r->line, "XML ERR: Element not closed: %s", name);
        return -1;
    }
    _writecontent(r, i, content->s);
    r->x->closed[i] = 1;
    return 0;
}

/* One element, its "<" already read. */
static int read_element(xml_reader *r, int depth)
{
    if (depth >= LQ_XML_MAXDEPTH) {
        xml_error(r->x, r->line, "XML ERR: Elements nested too deeply");
        return -1;
    }
    /* name, content and closing name; tracked, released below or by the
     * run's cleanup */
    xml_buf *bufs = _zr_malloc(3 * sizeof(xml_buf));
    if (bufs == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", LQ_XML_SRC);
    int empty = 0, rc = read_name(r, &bufs[0], &empty);
    if (rc >= 0) {
        int i = _writememory(r, bufs[0].s, depth, 0);
        if (rc == 1) {
            rc = read_attributes(r, depth);
            if (rc == 2)
                empty = 1;
        }
        if (rc >= 0 && empty) {
            _writecontent(r, i, "");
            r->x->closed[i] = 1;
        } else if (rc >= 0) {
            rc = read_content(r, i, depth, &bufs[1], &bufs[2]);
        }
    }
    _zr_free(bufs);
    return rc < 0 ? -1 : 0;
}

static int read_document(xml_reader *r)
{
    for (;;) {
        int c = xml_getc(r);
        if (c == -2)
            return -1;
        if (c == EOF)
            return 0;
        if (c != '<')
            continue;
        int n = raw_getc(r);
        if (n == EOF) {
            xml_error(r->x, r->line, XML_EOF_ELEMENTS);
            return -1;
        }
        if (n == '/') {
            xml_error(r->x, r->line, "XML ERR: Bad formed XML. Element not opened");
            return -1;
        }
        unread(r, 1, n);
        if (read_element(r, 0) < 0)
            return -1;
    }
}

int LQ_ReadXML(const char *file, LQ_XML *lxml)
{
    assert(file != NULL && lxml != NULL);
    memset(lxml, 0, sizeof(*lxml));
    FILE *fp = _zr_fopen(file, "rb");
    if (fp == NULL) {
        xml_error(lxml, 0, "XMLERR: File '%s' not found.", file);
        return -2;
    }
    xml_reader r = {lxml, fp, 1};
    int rc = read_document(&r);
    _zr_fclose(fp);
    if (rc < 0)
        return -1;
    for (int i = 0; i < lxml->count; i++) {
        if (!lxml->closed[i]) {
            xml_error(lxml, lxml->lines[i], "XMLERR: Element '%s' not closed\n", lxml->names[i]);
            return -1;
        }
    }
    return 0;
}
