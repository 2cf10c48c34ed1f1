/*
 * qvc_assemble.c - parsefilters: set-up, the preload merge, the document
 * read, and the assembly steps in their fixed order; and the release of
 * everything the parse state holds.
 *
 * The error counter is examined at step 7, before the automata and the
 * generated rules are built. Errors that later steps report and that mean
 * the compiled code would be broken are examined once more before the image
 * is written; only the messages of the generated port rules and the micro
 * tables (qvc_errf_late) leave the image usable and do not stop it.
 */
#include "qvc.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

static const uint32_t qvc_log_band_defaults[QVX_FS_NERRCLASS] = {0, 7, 7, 7, 7, 3, 7, 7, 7};

/* The record vectors of the parse state and their element sizes. */
#define QVC_VEC(field, size) {offsetof(struct qvc_parse, field), size}
static const struct {
	size_t off;
	size_t elsize;
} qvc_vecs[] = {
	QVC_VEC(insn, sizeof(struct qvx_insn)), QVC_VEC(lex, QVX_LI_SIZE),
	QVC_VEC(munch, QVX_MUNCH_SIZE), QVC_VEC(regex, QVX_BP_SIZE),
	QVC_VEC(horspool, QVX_HS_SIZE), QVC_VEC(events, QVX_RR_SIZE),
	QVC_VEC(event_index, 4), QVC_VEC(pfilters, QVX_PF_SIZE),
	QVC_VEC(ifcfg, sizeof(struct qvc_ifs)), QVC_VEC(ifvec, sizeof(struct qvc_ifs)),
	QVC_VEC(contexts, sizeof(struct qvc_ctx)), QVC_VEC(contypes, sizeof(struct qvc_contype)),
	QVC_VEC(dports, 4), QVC_VEC(prules, QVX_PR_SIZE),
	QVC_VEC(sched, QVX_SCHED_SIZE), QVC_VEC(maclist, QVX_MAC_SIZE),
	QVC_VEC(portrange, QVX_PORT_SIZE), QVC_VEC(iprange, QVX_IPR_SIZE),
	QVC_VEC(ipmask, QVX_IPM_SIZE), QVC_VEC(logpol, QVX_LP_SIZE),
	QVC_VEC(iplists, sizeof(struct qvc_iplist)),
};
#undef QVC_VEC

static struct qvc_vec *qvc_vec_of(struct qvc_parse *pinfo, size_t i)
{
	return (struct qvc_vec *)((char *)pinfo + qvc_vecs[i].off);
}

void qvc_parse_setup(struct qvc_parse *pinfo, const struct qvc_config *cfg)
{
	struct qvx_insn *first;

	memset(pinfo, 0, sizeof(*pinfo));
	pinfo->cfg = *cfg;
	for (size_t i = 0; i < sizeof(qvc_vecs) / sizeof(qvc_vecs[0]); i++)
		qvc_vec_of(pinfo, i)->elsize = qvc_vecs[i].elsize;
	for (size_t t = 0; t < QVX_IMG_MAX_TAGS; t++)
		pinfo->tags[t].elsize = QVX_RR_SIZE;
	/* One micro table pair in use, every interface on table 0; room for all. */
	pinfo->micro_in = qvc_xmalloc((size_t)QVX_IMG_MAX_IFS * QVX_MT_SIZE);
	pinfo->micro_out = qvc_xmalloc((size_t)QVX_IMG_MAX_IFS * QVX_MT_SIZE);
	pinfo->micro_count = 1;
	qvc_default_settings(pinfo);
	(void)qvc_vec_push(&pinfo->pfilters);          /* reserved entry 0 */
	(void)qvc_vec_push(&pinfo->contexts);          /* entry 0 unused */
	pinfo->pool = grow(NULL, &pinfo->pool_cap, 1, 1);
	pinfo->pool[0] = (char)QVX_POOL_FIRST_BYTE;
	pinfo->pool_len = 1;
	first = qvc_vec_push(&pinfo->insn);
	first->qi_op = QVX_OP_BREAK;
	pinfo->ct_count = 1;
	pinfo->ct_qvm = -1;
	pinfo->dport_next = QVC_FIRST_VPORT;
	pinfo->ifcfg_max = -1;
	memcpy(pinfo->log_bands, qvc_log_band_defaults, sizeof(pinfo->log_bands));
	qvc_opinit_check(pinfo);
}

static void qvc_smap_free(struct smap *m)
{
	for (uint32_t i = 0; i < m->n; i++)
		free(m->e[i].key);
	free(m->e);
}

void qvc_parse_release(struct qvc_parse *pinfo)
{
	if (pinfo->parser != NULL)
		XML_ParserFree(pinfo->parser);
	for (size_t i = 0; i < sizeof(qvc_vecs) / sizeof(qvc_vecs[0]); i++)
		free(qvc_vec_of(pinfo, i)->v);
	for (size_t t = 0; t < QVX_IMG_MAX_TAGS; t++) {
		free(pinfo->tags[t].v);
		qvc_automaton_free(&pinfo->automata[t]);
	}
	free(pinfo->ifcfg_map.e);
	free(pinfo->ctx_ids.e);
	free(pinfo->ct_map.e);
	free(pinfo->dport_owner.e);
	free(pinfo->mac_lists.e);
	free(pinfo->port_lists.e);
	free(pinfo->sched_ids.e);
	free(pinfo->ip_lists.e);
	qvc_smap_free(&pinfo->ctx_names);
	qvc_smap_free(&pinfo->dport_def);
	qvc_smap_free(&pinfo->dport_ref);
	qvc_smap_free(&pinfo->event_names);
	qvc_smap_free(&pinfo->subs);
	qvc_smap_free(&pinfo->var_words);
	qvc_smap_free(&pinfo->var_globals);
	for (uint32_t i = 0; i < pinfo->ctb.nvars; i++)
		free(pinfo->ctb.vars[i]);
	free(pinfo->ctb.vars);
	free(pinfo->pf.name);
	for (uint32_t i = 0; i < pinfo->fltmap.n; i++)
		free(pinfo->fltmap.names[i]);
	free(pinfo->fltmap.names);
	free(pinfo->fltmap.idx.e);
	if (pinfo->block != NULL)
		OPENSSL_cleanse(pinfo->block, sizeof(*pinfo->block));
	free(pinfo->block);
	free(pinfo->text);
	free(pinfo->pool);
	free(pinfo->micro_in);
	free(pinfo->micro_out);
	free(pinfo->ct_groups);
	free(pinfo->port_events);
	free(pinfo->port_counts);
	free(pinfo->manager_port);
	free(pinfo->agent_port);
	free(pinfo->erfu.filter);
	free(pinfo->erfu.apptype);
	free(pinfo->erfu.context);
	qvc_asm_release(pinfo);
	qvc_lexb_release(pinfo);
	memset(pinfo, 0, sizeof(*pinfo));
}

/* Step 2: dynamic ports referenced by rules but defined by no type. */
static void qvc_dport_notes(struct qvc_parse *pinfo)
{
	for (uint32_t i = 0; i < pinfo->dport_ref.n; i++)
		notef(pinfo, "dynamic port %s->%d is referenced but not defined (apptype not applied)",
		      pinfo->dport_ref.e[i].key, (int)pinfo->dport_ref.e[i].val);
}

/* Step 11: one stateful record per interface id 0..highest. */
static void qvc_interface_vector(struct qvc_parse *pinfo)
{
	struct qvc_ifs global;
	int64_t at;
	int32_t max = pinfo->ifcfg_max < 0 ? 0 : pinfo->ifcfg_max;

	if (imap_find(&pinfo->ifcfg_map, 0, &at)) {
		global = *(struct qvc_ifs *)qvc_vec_at(&pinfo->ifcfg, (uint32_t)at);
	} else {
		qvc_ifstate_defaults(&global);
		notef(pinfo, "no global interface config provided, using default");
	}
	for (int32_t id = 0; id <= max; id++) {
		struct qvc_ifs *r = qvc_vec_push(&pinfo->ifvec);
		*r = imap_find(&pinfo->ifcfg_map, id, &at) ? *(struct qvc_ifs *)qvc_vec_at(&pinfo->ifcfg, (uint32_t)at) : global;
	}
}

/* Step 16: the debug bits of the filter set. */
static void qvc_engine_flags(struct qvc_parse *pinfo)
{
	pinfo->engine_flags &= (uint8_t)~(QVX_FSDBG_ALL | QVX_FSDBG_FLAGGED);
	if (pinfo->vars[QVX_VAR_DEBUG_MODE] != 0)
		pinfo->engine_flags |= (uint8_t)((pinfo->debug_filter_seen ? QVX_FSDBG_FLAGGED : QVX_FSDBG_ALL) |
						QVX_FSDBG_PROFILE);
	if (pinfo->vars[62] != 0)   /* profileMode */
		pinfo->engine_flags |= QVX_FSDBG_PROFILE;
}

/* Step 1. A parser stopped at an input limit has said why already. */
static void qvc_finish_document(struct qvc_parse *pinfo)
{
	if (!pinfo->input_refused && XML_Parse(pinfo->parser, "", 0, 1) == XML_STATUS_ERROR)
		errf(pinfo, "XML syntax error: %s", XML_ErrorString(XML_GetErrorCode(pinfo->parser)));
	/* An unfinished connection type group (more="1" on the last element). */
	pinfo->ct_more = 0;
	if (pinfo->contypes.n > pinfo->ct_group) {
		int64_t qvm = pinfo->ct_qvm;
		qvc_contype_end(pinfo);
		qvc_ctbody_group_done(pinfo, qvm, pinfo->ct_ssl);
	}
}

static void qvc_assemble(struct qvc_parse *pinfo, BIO *chain)
{
	if (!pinfo->cfg.no_preload)
		preload(pinfo);
	qvc_parse_loop(pinfo, chain);
	qvc_finish_document(pinfo);             /* 1 */
	qvc_assemble_steps(pinfo);
}

void qvc_assemble_steps(struct qvc_parse *pinfo)
{
	qvc_dport_notes(pinfo);                 /* 2 */
	/* 3: counts and pointers are taken from the parse state by the writer */
	qvc_lexer_fixups(pinfo);                /* 4 */
	analyze_contypes(pinfo);                /* 5 */
	qvc_sort_pfilters(pinfo);               /* 6 */
	if (pinfo->errors != 0)                 /* 7 */
		qvc_exit_errors(pinfo);
	pinfo->checked = 1;
	qvc_event_index(pinfo);                 /* 8 */
	qvc_build_automata(pinfo);              /* 9 */
	fprintf(stderr, "total subops %d\n", (int)pinfo->insn.n);
	/* 10: option record and table pointers: taken by the writer */
	qvc_interface_vector(pinfo);            /* 11 */
	override_system_settings(pinfo);        /* 12 */
	qvc_port_rules(pinfo);                  /* 13 */
	/* 14: packet engine vectors: taken by the writer */
	qvc_qvx_fixups(pinfo);                  /* 15 */
	qvc_engine_flags(pinfo);                /* 16 */
	qvc_packet_final(pinfo);                /* 17 */
	if (pinfo->errors > pinfo->late_errors)
		qvc_exit_errors(pinfo);
}

int parsefilters(struct qvc_parse *pinfo, BIO *chain, const struct qvc_config *cfg)
{
	qvc_parse_setup(pinfo, cfg);
	if (setjmp(pinfo->bail) != 0) {
		pinfo->bail_set = 0;
		return 1;
	}
	pinfo->bail_set = 1;
	qvc_assemble(pinfo, chain);
	pinfo->bail_set = 0;
	return 0;
}
