/*
 * qvc_pattern_tags.c - pattern tags: their names, the tag pragmas and the
 * tag a rule element's patterns go to.
 *
 * There are 16 tags, one automaton each. `uri` rules go to tag 2 and
 * `uriquery` rules to tag 3; the other rules take the current tag, which
 * "#pragma tag(n)" and "#pragma use_tag("name")" set until the end of
 * the next filter, or, while it is 0, tag 1 for `bwd` and `rev` and tag 0
 * for the rest.
 */
#include "qvc.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

/* The tag of a decimal number text, or -1 when s is not one. */
static int qvc_tag_number(struct qvc_parse *pinfo, const char *s)
{
	size_t n = strspn(s, "0123456789");

	if (n == 0 || s[n] != '\0')
		return -1;
	if (n > 2 || (n == 2 && (s[0] - '0') * 10 + (s[1] - '0') >= QVX_IMG_MAX_TAGS)) {
		errf(pinfo, "tag out of range");
		return 0;
	}
	return n == 1 ? s[0] - '0' : (s[0] - '0') * 10 + (s[1] - '0');
}

/* "#n", n, or a declared tag name in any case; 0 after an error. */
int get_tag(struct qvc_parse *pinfo, const char *s)
{
	int t;

	if (*s == '\0')
		return 0;
	if ((t = qvc_tag_number(pinfo, *s == '#' ? s + 1 : s)) >= 0)
		return t;
	for (t = 0; t < QVX_IMG_MAX_TAGS && *s != '#'; t++)
		if (pinfo->tag_names[t][0] != '\0' && qvc_strcaseeq(pinfo->tag_names[t], s))
			return t;
	errf(pinfo, "invalid tag name");
	return 0;
}

uint32_t qvc_rule_tag(struct qvc_parse *pinfo, const char *element)
{
	if (strcmp(element, "uri") == 0)
		return 2;
	if (strcmp(element, "uriquery") == 0)
		return 3;
	if (pinfo->cur_tag != 0)
		return pinfo->cur_tag;
	return strcmp(element, "bwd") == 0 || strcmp(element, "rev") == 0 ? 1 : 0;
}

uint32_t qvc_bwd_tag(struct qvc_parse *pinfo)
{
	for (uint32_t t = 0; t < QVX_IMG_MAX_TAGS; t++)
		if (qvc_strcaseeq(pinfo->tag_names[t], "bwd"))
			return t;
	return 1;
}

void qvc_tags_filter_end(struct qvc_parse *pinfo)
{
	pinfo->cur_tag = 0;
}

/* The text after "#pragma" and blanks, and the word that starts it. */
static const char *qvc_pragma_word(const char *s, char *word, size_t cap)
{
	const char *p = strstr(s, "#pragma") + strlen("#pragma");
	size_t n = 0;

	while (*p == ' ' || *p == '\t')
		p++;
	while ((isalnum((unsigned char)p[n]) || p[n] == '_') && n + 1 < cap) {
		word[n] = p[n];
		n++;
	}
	word[n] = '\0';
	return p;
}

/* The text after a scanned form must be blanks only. */
static int qvc_pragma_rest_blank(const char *p)
{
	while (*p == ' ' || *p == '\t' || *p == '\r')
		p++;
	return *p == '\0';
}

static void qvc_declare_tag(struct qvc_parse *pinfo, const char *p)
{
	char name[QVC_TAG_NAME_MAX + 1];
	int tag, end = 0;

	if (sscanf(p, "declare_tag(%d, \"%32[^\"]\")%n", &tag, name, &end) != 2 || end == 0 ||
	    !qvc_pragma_rest_blank(p + end)) {
		errf(pinfo, "syntax error in declare_tag pragma");
		return;
	}
	if (tag < 0 || tag >= QVX_IMG_MAX_TAGS) {
		errf(pinfo, "invalid tag value");
		tag = 1;
	}
	if (pinfo->tag_names[tag][0] != '\0' && strcmp(pinfo->tag_names[tag], name) != 0)
		errf(pinfo, "tag name already defined");
	memcpy(pinfo->tag_names[tag], name, sizeof(name));
}

static void qvc_use_tag(struct qvc_parse *pinfo, const char *p)
{
	char name[QVC_TAG_NAME_MAX + 1] = "";
	int end = 0;

	if (sscanf(p, "use_tag(\"\")%n", &end) == 0 && end != 0) {
		name[0] = '\0';
	} else if (sscanf(p, "use_tag(\"%32[^\"]\")%n", name, &end) != 1 || end == 0) {
		errf(pinfo, "syntax error in use_tag pragma");
		return;
	}
	if (!qvc_pragma_rest_blank(p + end)) {
		errf(pinfo, "syntax error in use_tag pragma");
		return;
	}
	pinfo->cur_tag = (uint32_t)get_tag(pinfo, name);
}

static void qvc_tag_pragma(struct qvc_parse *pinfo, const char *p)
{
	int tag, end = 0;

	if (sscanf(p, "tag(%d)%n", &tag, &end) != 1 || end == 0 || !qvc_pragma_rest_blank(p + end)) {
		errf(pinfo, "syntax error in tag pragma");
		return;
	}
	if (tag < 0 || tag >= QVX_IMG_MAX_TAGS) {
		errf(pinfo, "tag out of range");
		tag = 0;
	}
	pinfo->cur_tag = (uint32_t)tag;
}

void qvc_pragma_text(struct qvc_parse *pinfo, const char *s)
{
	char word[16];
	const char *p = qvc_pragma_word(s, word, sizeof(word));

	if (strcmp(word, "declare_tag") == 0)
		qvc_declare_tag(pinfo, p);
	else if (strcmp(word, "use_tag") == 0)
		qvc_use_tag(pinfo, p);
	else if (strcmp(word, "tag") == 0)
		qvc_tag_pragma(pinfo, p);
	else
		fprintf(stderr, "note: unrecognised pragma %.*s\n", QVC_MSG_LEN - 32, s);
}
