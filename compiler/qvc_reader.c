/*
 * qvc_reader.c - the document reader: the expat callbacks start, end and
 * text, the reader state machine, and the top-level records it builds
 * itself (interface stateful configurations and rule contexts). Connection
 * types are in qvc_contype.c, system settings in qvc_settings.c.
 *
 * Reader states (pinfo->state) and the elements that move between them:
 *
 *   0 top ──conType/sslConfig──> 6 connection type ──end──> 0
 *       ──filter/payloadfilter─> 3 payload filter  ──end──> 0
 *       ──context──────────────> 2 context         ──end──> 0
 *       ──PacketEngine─────────> 4 packet engine   ──end──> 0
 *   4 ──PacketFilter──> 5 ──end──> 4      4 ──LoggingPolicy──> 7 ──end──> 4
 *   1 type definitions: entered and left by the payload rule language.
 *
 * The packet engine's children (states 4, 5 and 7) are read by
 * qvc_pfilter.c and qvc_logpol.c. Elements whose compilation this build does
 * not have (the payload rule language) are refused with one error for the
 * outermost such element; their content is skipped, so no rule is silently
 * dropped from a compiled image.
 *
 * The callbacks get the parse state as the parser's user data. They also
 * hold the document to the input limits of qvc.h: the nesting depth, and
 * the length of each piece of markup they are told about.
 */
#include "qvc.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

/* Character data between two tags is handled when the next tag starts;
 * at most this much of it is kept. */
#define QVC_TEXT_MAX (64u * 1024u)

/* The lexer program table always has room for 16 more entries: it grows
 * by half, starting at 32 entries. */
static void qvc_lex_room(struct qvc_parse *pinfo)
{
	uint32_t room = pinfo->lex_room;

	if (pinfo->lex.n + 16 <= room)
		return;
	if (room == 0)
		room = 32;
	while (pinfo->lex.n + 16 > room)
		room += room / 2;
	pinfo->lex.v = grow(pinfo->lex.v, &pinfo->lex.cap, room, pinfo->lex.elsize);
	pinfo->lex_room = room;
}

/* ---- InterfaceConfig ---- */

static const struct {
	const char *name;
	uint8_t off;
	uint8_t is_bool;
} qvc_ifattrs[] = {
	{"DenyFragmentedPackets", QVX_IFS_DENYFRAG, 1},
	{"DenyTcpEcnFlags", QVX_IFS_DENYECN, 1},
	{"EnableTCPStatefulInspection", QVX_IFS_TCP, 1},
	{"EnableTCPStatefulLogging", QVX_IFS_TCPLOG, 1},
	{"AllowIncomingActiveFTP", QVX_IFS_INFTP_ACTIVE, 1},
	{"AllowOutgoingActiveFTP", QVX_IFS_OUTFTP_ACTIVE, 1},
	{"AllowIncomingPassiveFTP", QVX_IFS_INFTP_PASSIVE, 1},
	{"AllowOutgoingPassiveFTP", QVX_IFS_OUTFTP_PASSIVE, 1},
	{"IncomingConnectionLimit", QVX_IFS_INLIMIT, 0},
	{"OutgoingConnectionLimit", QVX_IFS_OUTLIMIT, 0},
	{"HalfOpenConnectionLimit", QVX_IFS_HALFOPEN, 0},
	{"EnableUDPStatefulInspection", QVX_IFS_UDP, 1},
	{"EnableUDPStatefulLogging", QVX_IFS_UDPLOG, 1},
	{"EnableICMPStatefulInspection", QVX_IFS_ICMP, 1},
	{"EnableICMPStatefulLogging", QVX_IFS_ICMPLOG, 1},
	{"SynFloodProtectionThreshold", QVX_IFS_SYNFLOOD, 0},
	{"AckStormDropConnection", QVX_IFS_ACKSTORM_DROP, 1},
	{"AckStormProtectionThreshold", QVX_IFS_ACKSTORM_THRESH, 0},
};

void qvc_ifstate_defaults(struct qvc_ifs *r)
{
	memset(r, 0, sizeof(*r));
	qvx_put_u32(r->b, QVX_IFS_MARKER, QVX_IFS_MARKER_VALUE);
	qvx_put_u32(r->b, QVX_IFS_ACKSTORM_DROP, 1);
	qvx_put_u32(r->b, QVX_IFS_ACKSTORM_THRESH, 300);
}

static void qvc_interface_config(struct qvc_parse *pinfo, const char **atts)
{
	struct qvc_ifs rec;
	int have_id = 0;
	int32_t id = 0;

	qvc_ifstate_defaults(&rec);
	for (; atts[0] != NULL; atts += 2) {
		const char *n = atts[0], *v = atts[1];
		size_t k;
		if (qvc_strcaseeq(n, "interface")) {
			id = intattr(v);
			have_id = 1;
			continue;
		}
		if (qvc_strcaseeq(n, "interfaceName") || qvc_strcaseeq(n, "name") ||
		    qvc_strcaseeq(n, "statefulConfiguration") || qvc_strcaseeq(n, "id"))
			continue;
		for (k = 0; k < sizeof(qvc_ifattrs) / sizeof(qvc_ifattrs[0]); k++)
			if (qvc_strcaseeq(n, qvc_ifattrs[k].name))
				break;
		if (k == sizeof(qvc_ifattrs) / sizeof(qvc_ifattrs[0])) {
			errf(pinfo, "unexpected attribute");
			continue;
		}
		qvx_put_u32(rec.b, qvc_ifattrs[k].off,
			    qvc_ifattrs[k].is_bool ? (uint32_t)boolattr(v) : (uint32_t)intattr(v));
	}
	if (!have_id) {
		errf(pinfo, "no interface id specified");
		return;
	}
	/* The vector is indexed by interface id: ids beyond the driver's
	 * interface indexes would only make a huge, useless table. */
	if (id < 0 || id > QVC_MAX_IFID) {
		errf(pinfo, "interface id %d out of range 0-%d", id, QVC_MAX_IFID);
		return;
	}
	{
		int64_t at;
		if (imap_find(&pinfo->ifcfg_map, id, &at)) {
			*(struct qvc_ifs *)qvc_vec_at(&pinfo->ifcfg, (uint32_t)at) = rec;
		} else {
			*(struct qvc_ifs *)qvc_vec_push(&pinfo->ifcfg) = rec;
			(void)imap_add(&pinfo->ifcfg_map, id, pinfo->ifcfg.n - 1);
		}
	}
	if (id > pinfo->ifcfg_max)
		pinfo->ifcfg_max = id;
}

/* ---- context ---- */

struct qvc_ctxattrs {
	const char *id, *name;
	uint32_t cache, subtree, first, dep, var, flags;
};

static void qvc_context_byvar(struct qvc_parse *pinfo, struct qvc_ctxattrs *c, const char *v)
{
	const char *slash = strrchr(v, '/');

	if (slash == NULL) {
		errf(pinfo, "missing '/' in tbl var %s", v);
		return;
	}
	c->subtree = addstrn(pinfo, v, (size_t)(slash - v));
	c->var = addstr_nt(pinfo, slash + 1);
}

static void qvc_context_attrs(struct qvc_parse *pinfo, struct qvc_ctxattrs *c, const char **atts)
{
	int64_t dep;

	for (; atts[0] != NULL; atts += 2) {
		const char *n = atts[0], *v = atts[1];
		if (strcmp(n, "id") == 0) {
			c->id = v;
		} else if (strcmp(n, "on_update") == 0) {
			c->flags |= QVX_CXF_GENCACHE;
		} else if (strcmp(n, "on_locked") == 0) {
			if (boolattr(v))
				c->flags |= QVX_CXF_LOCKED;
			else
				c->flags &= ~(uint32_t)QVX_CXF_LOCKED;
		} else if (strcmp(n, "on_context") == 0) {
			if (smap_find(&pinfo->ctx_names, v, &dep))
				c->dep = (uint32_t)dep;
			else
				errf(pinfo, "dependent context %s not previously defined", v);
		} else if (strcmp(n, "on_subtree") == 0) {
			c->flags |= QVX_CXF_SUBTREE;
			c->subtree = addstr_nt(pinfo, v);
		} else if (strcmp(n, "byvar") == 0) {
			qvc_context_byvar(pinfo, c, v);
		} else if (strcmp(n, "name") == 0) {
			c->name = v;
			erfu_set(&pinfo->erfu.context, v);
		} else if (strcmp(n, "cache") == 0) {
			c->cache = (uint32_t)intattr(v);
		} else {
			errf(pinfo, "unrecognised context attribute");
		}
	}
}

static void qvc_context_start(struct qvc_parse *pinfo, const char **atts)
{
	struct qvc_ctxattrs a = {0};
	struct qvc_ctx c;
	uint32_t id;

	qvc_context_attrs(pinfo, &a, atts);
	pinfo->state = QVC_ST_CONTEXT;
	pinfo->ctx_open = 0;
	if (a.id == NULL)
		errf(pinfo, "missing id attribute");
	if (a.name == NULL)
		errf(pinfo, "missing name attribute");
	if (a.id == NULL || a.name == NULL)
		return;
	id = (uint32_t)intattr(a.id);
	if (imap_find(&pinfo->ctx_ids, id, NULL) || smap_find(&pinfo->ctx_names, a.name, NULL)) {
		errf(pinfo, "duplicate context definition");
		return;
	}
	memset(&c, 0, sizeof(c));
	qvx_put_u32(c.b, QVX_CX_ID, id);
	qvx_put_u32(c.b, QVX_CX_LIFETIME, a.cache);
	qvx_put_u32(c.b, QVX_CX_TABLE, a.subtree);
	qvx_put_u32(c.b, QVX_CX_INSN, pinfo->insn.n);
	qvx_put_u32(c.b, QVX_CX_DEPENDS, a.dep);
	qvx_put_u32(c.b, QVX_CX_KEY, a.var);
	qvx_put_u32(c.b, QVX_CX_FLAGS, a.flags);
	*(struct qvc_ctx *)qvc_vec_push(&pinfo->contexts) = c;
	pinfo->ctx_open = pinfo->contexts.n - 1;
	(void)imap_add(&pinfo->ctx_ids, id, pinfo->ctx_open);
	(void)smap_add(&pinfo->ctx_names, a.name, pinfo->ctx_open);
}

static void qvc_context_end(struct qvc_parse *pinfo)
{
	if (pinfo->ctx_open != 0) {
		struct qvc_ctx *c = qvc_vec_at(&pinfo->contexts, pinfo->ctx_open);
		if (qvx_get_u32(c->b, QVX_CX_INSN) == pinfo->insn.n)
			qvx_put_u32(c->b, QVX_CX_INSN, 0);   /* empty code block */
	}
	pinfo->ctx_open = 0;
	pinfo->state = QVC_ST_TOP;
	erfu_set(&pinfo->erfu.context, NULL);
}

/* ---- what the parser reports ---- */

/*
 * Notes where the event the parser reports ends, so that the input loop
 * can tell how much it holds unreported (an unfinished token). Returns 0
 * when the event's own markup is longer than a token may be (the limit is
 * then reported and the parser stopped), or when the input was refused.
 */
static int qvc_event_seen(struct qvc_parse *pinfo)
{
	XML_Index at = XML_GetCurrentByteIndex(pinfo->parser);
	int count = XML_GetCurrentByteCount(pinfo->parser);

	if (pinfo->input_refused)
		return 0;
	if (at >= 0 && count >= 0 && (uint64_t)at + (uint64_t)count > pinfo->event_end)
		pinfo->event_end = (uint64_t)at + (uint64_t)count;
	if ((unsigned)count > QVC_TOKEN_MAX) {
		qvc_input_limit(pinfo, "XML token longer than %u bytes", QVC_TOKEN_MAX);
		return 0;
	}
	return 1;
}

/* ---- character data ---- */

/* One line of text between elements: a pragma, a comment, or stray text. */
static void qvc_text_line(struct qvc_parse *pinfo, char *s)
{
	while (*s != '\0' && isspace((unsigned char)*s))
		s++;
	if (*s == '\0')
		return;
	if (strstr(s, "#pragma") != NULL)
		qvc_pragma_text(pinfo, s);
	else if (*s != '#')
		notef(pinfo, "spurious non comment text between elements");
}

/* The text since the last tag, line by line (so a line that the input
 * pieces cut in two is still read whole). */
static void qvc_flush_text(struct qvc_parse *pinfo)
{
	char *s, *nl;

	if (pinfo->text_len == 0)
		return;
	pinfo->text[pinfo->text_len] = '\0';
	if (pinfo->state == QVC_ST_TYPEDEF) {
		qvc_lexb_text(pinfo, pinfo->text, (int)pinfo->text_len);
		pinfo->text_len = 0;
		return;
	}
	pinfo->text_len = 0;
	for (s = pinfo->text; s != NULL; s = nl) {
		nl = strchr(s, '\n');
		if (nl != NULL)
			*nl++ = '\0';
		qvc_text_line(pinfo, s);
	}
}

static void text(void *ud, const XML_Char *s, int len)
{
	struct qvc_parse *pinfo = ud;

	qvc_event_seen(pinfo);
	if (pinfo->input_refused || pinfo->skip_depth > 0 || len <= 0)
		return;
	if (pinfo->text_len + (uint32_t)len > QVC_TEXT_MAX)
		len = (int)(QVC_TEXT_MAX - pinfo->text_len);
	pinfo->text = grow(pinfo->text, &pinfo->text_cap, pinfo->text_len + (uint32_t)len + 1, 1);
	memcpy(pinfo->text + pinfo->text_len, s, (size_t)len);
	pinfo->text_len += (uint32_t)len;
}

/* ---- start and end ---- */

static void qvc_refuse(struct qvc_parse *pinfo, const char *name)
{
	qvc_element_unsupported(pinfo, name);
	pinfo->skip_depth = 1;
}

static void qvc_start_top(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	if (strcmp(name, "fset") == 0)
		return;
	if (strcmp(name, "conType") == 0 || strcmp(name, "sslConfig") == 0) {
		qvc_contype_start(pinfo, name, atts);
		pinfo->state = QVC_ST_CONTYPE;
	} else if (strcmp(name, "filter") == 0 || qvc_strcaseeq(name, "payloadfilter")) {
		qvc_refuse(pinfo, name);
	} else if (qvc_strcaseeq(name, "PacketEngine")) {
		pinfo->state = QVC_ST_PENGINE;
	} else if (qvc_strcaseeq(name, "SystemSetting")) {
		parse_system_setting(pinfo, atts);
	} else if (strcmp(name, "context") == 0) {
		qvc_context_start(pinfo, atts);
	} else if (qvc_strcaseeq(name, "InterfaceConfig")) {
		qvc_interface_config(pinfo, atts);
	} else {
		errf(pinfo, "unrecognised element");
	}
}

static void start(void *ud, const XML_Char *name, const XML_Char **atts)
{
	struct qvc_parse *pinfo = ud;

	if (!qvc_event_seen(pinfo) || ++pinfo->depth > QVC_DEPTH_MAX) {
		if (!pinfo->input_refused)
			qvc_input_limit(pinfo, "elements nested deeper than %u", QVC_DEPTH_MAX);
		return;
	}
	qvc_lex_room(pinfo);
	if (pinfo->skip_depth > 0) {
		pinfo->skip_depth++;
		return;
	}
	qvc_flush_text(pinfo);
	switch (pinfo->state) {
	case QVC_ST_TOP:
		qvc_start_top(pinfo, name, atts);
		break;
	case QVC_ST_PENGINE:
		parsePacketFilter(pinfo, name, atts);
		break;
	case QVC_ST_PFILTER:
		parsePacketRule(pinfo, name, atts);
		break;
	case QVC_ST_LOGPOLICY:
		parseLoggingPolicy(pinfo, name, atts);
		break;
	case QVC_ST_TYPEDEF:
		parseTypedef(pinfo, name, atts);
		break;
	case QVC_ST_CONTEXT:
	case QVC_ST_FILTER:
	case QVC_ST_CONTYPE:
		qvc_refuse(pinfo, name);
		break;
	default:
		errf(pinfo, "unrecognised element");
		break;
	}
}

static void end(void *ud, const XML_Char *name)
{
	struct qvc_parse *pinfo = ud;

	if (pinfo->input_refused)
		return;
	pinfo->depth--;
	if (pinfo->skip_depth > 0) {
		pinfo->skip_depth--;
		return;
	}
	qvc_flush_text(pinfo);
	switch (pinfo->state) {
	case QVC_ST_TYPEDEF:
		qvc_typedef_end(pinfo, name);
		break;
	case QVC_ST_CONTEXT:
		if (strcmp(name, "context") == 0)
			qvc_context_end(pinfo);
		break;
	case QVC_ST_CONTYPE:
		if (strcmp(name, "conType") == 0 || strcmp(name, "sslConfig") == 0) {
			qvc_contype_end(pinfo);
			pinfo->state = QVC_ST_TOP;
		}
		break;
	case QVC_ST_PENGINE:
		if (qvc_strcaseeq(name, "PacketEngine")) {
			qvc_packet_engine_end(pinfo);
			pinfo->state = QVC_ST_TOP;
		}
		break;
	case QVC_ST_PFILTER:
		if (strcmp(name, "PacketFilter") == 0)
			qvc_packet_filter_end(pinfo);
		break;
	case QVC_ST_LOGPOLICY:
		if (strcmp(name, "LoggingPolicy") == 0)
			qvc_logpolicy_end(pinfo);
		break;
	default:
		break;
	}
}

/* Markup that no other handler takes (comments, declarations, processing
 * instructions): only its extent matters, for the token limit. */
static void qvc_other_markup(void *ud, const XML_Char *s, int len)
{
	(void)s;
	(void)len;
	(void)qvc_event_seen(ud);
}

void qvc_reader_attach(struct qvc_parse *pinfo, XML_Parser parser)
{
	XML_SetUserData(parser, pinfo);
	XML_SetElementHandler(parser, start, end);
	XML_SetCharacterDataHandler(parser, text);
	XML_SetDefaultHandlerExpand(parser, qvc_other_markup);
}
