/* Variables of the XML reader: <var name="X">value</var> defines $X for the
 * whole document (the first definition wins, uses may come before it).
 * Substitution applies to every element content and attribute value longer
 * than two characters, never to names or to the var elements themselves. */
#include <assert.h>
#include <string.h>
#include <strings.h>

#include "lq_xml/lq_xml_int.h"
#include "shim/zrstdc.h"

typedef struct {
    const char *name;
    const char *value;
} xml_var;

/* The definition of the var entry i; 0, or -1 with the error set. */
static int var_definition(LQ_XML *x, int i, xml_var *out)
{
    for (int j = i + 1; j < x->count; j++) {
        if (x->levels[j] < x->levels[i])
            break;
        if (!x->attr[j])
            continue;
        if (strcasecmp(x->names[j], "name") != 0) {
            xml_error(x, x->lines[i], "XML_ERR: Only \"name\" is allowed as an attribute for a variable");
            return -1;
        }
        if (x->contents[i] == NULL || x->contents[j] == NULL)
            break;
        out->name = x->contents[j];
        out->value = x->contents[i];
        return 0;
    }
    xml_error(x, x->lines[i], "XML_ERR: Bad formed variable. No value set");
    return -1;
}

static const char *var_lookup(const xml_var *vars, int n, const char *name)
{
    for (int k = 0; k < n; k++)
        if (strcasecmp(vars[k].name, name) == 0)
            return vars[k].value;
    return NULL;
}

static int is_name_end(char c)
{
    return c == '\0' || c == '$' || c == '.' || c == '|' || c == ',' || c == ' ';
}

/* Substitutes in one text; returns the new text (tracked), the same text
 * when nothing changed, or null with the error set. */
static char *substitute(LQ_XML *x, int entry, char *text, const xml_var *vars, int n)
{
    char *cur = text;
    size_t at = 0;
    char *dollar;
    while ((dollar = strchr(cur + at, '$')) != NULL) {
        size_t pos = (size_t)(dollar - cur);
        size_t len = 0;
        while (!is_name_end(dollar[1 + len]))
            len++;
        if (len == 0) {
            at = pos + 1;
            continue;
        }
        if (len >= LQ_XML_VARNAME_MAX) {
            xml_error(x, x->lines[entry], "XML_ERR: Invalid variable size.");
            return NULL;
        }
        char name[LQ_XML_VARNAME_MAX];
        memcpy(name, dollar + 1, len);
        name[len] = '\0';
        const char *value = var_lookup(vars, n, name);
        if (value == NULL) {
            xml_error(x, x->lines[entry], "XML_ERR: Unknown variable: %s", name);
            return NULL;
        }
        size_t vlen = strlen(value), tail = strlen(dollar + 1 + len);
        char *next = _zr_malloc(pos + vlen + tail + 1);
        if (next == NULL) {
            xml_error(x, x->lines[entry], "XML_ERR: Memory error");
            return NULL;
        }
        memcpy(next, cur, pos);
        memcpy(next + pos, value, vlen);
        memcpy(next + pos + vlen, dollar + 1 + len, tail + 1);
        if (cur != text)
            _zr_free(cur);
        cur = next;
        at = pos + vlen; /* values are not scanned again */
    }
    return cur;
}

int LQ_ApplyVariables(LQ_XML *lxml)
{
    assert(lxml != NULL);
    int n = 0;
    xml_var *vars = _zr_calloc((size_t)lxml->count + 1, sizeof(*vars));
    if (vars == NULL) {
        xml_error(lxml, 0, "XML_ERR: Memory error");
        return -1;
    }
    int rc = 0;
    for (int i = 0; rc == 0 && i < lxml->count; i++) {
        if (lxml->kinds[i] != LQ_XML_VARIABLE || lxml->attr[i])
            continue;
        xml_var v;
        if (var_definition(lxml, i, &v) < 0) {
            rc = -1;
        } else if (var_lookup(vars, n, v.name) == NULL) {
            /* the name attribute's value may itself be substituted below */
            if ((v.name = _zr_strdup(v.name)) == NULL) {
                xml_error(lxml, lxml->lines[i], "XML_ERR: Memory error");
                rc = -1;
            } else {
                vars[n++] = v;
            }
        }
    }
    for (int i = 0; rc == 0 && i < lxml->count; i++) {
        if (lxml->kinds[i] == LQ_XML_VARIABLE || lxml->contents[i] == NULL ||
            strlen(lxml->contents[i]) <= 2)
            continue;
        char *s = substitute(lxml, i, lxml->contents[i], vars, n);
        if (s == NULL)
            rc = -1;
        else if (s != lxml->contents[i]) {
            _zr_free(lxml->contents[i]);
            lxml->contents[i] = s;
        }
    }
    for (int k = 0; k < n; k++)
        _zr_free((char *)vars[k].name);
    _zr_free(vars);
    return rc;
}
