/*
 * qvc_assemble.c - parsefilters: set-up, the preload merge, the document
 * read, and the assembly steps in their fixed order.
 *
 * The error counter is examined at step 7, before the automata and the
 * generated rules are built. Errors that later steps report and that mean
 * the compiled code would be broken are examined once more before the image
 * is written; only the messages of the generated port rules and the micro
 * tables (errf_late) leave the image usable and do not stop it.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

struct qvc_parse pinfo;

static const uint32_t qvc_log_band_defaults[QVX_FS_NERRCLASS] = {0, 7, 7, 7, 7, 3, 7, 7, 7};

static void qvc_vec_init(void)
{
	pinfo.insn.elsize = sizeof(struct qvx_insn);
	pinfo.lex.elsize = QVX_LI_SIZE;
	pinfo.munch.elsize = QVX_MUNCH_SIZE;
	pinfo.regex.elsize = QVX_BP_SIZE;
	pinfo.horspool.elsize = QVX_HS_SIZE;
	pinfo.events.elsize = QVX_RR_SIZE;
	pinfo.event_index.elsize = 4;
	pinfo.pfilters.elsize = QVX_PF_SIZE;
	pinfo.ifcfg.elsize = sizeof(struct qvc_ifs);
	pinfo.ifvec.elsize = sizeof(struct qvc_ifs);
	pinfo.contexts.elsize = sizeof(struct qvc_ctx);
	pinfo.contypes.elsize = sizeof(struct qvc_contype);
	pinfo.dports.elsize = 4;
	pinfo.prules.elsize = QVX_PR_SIZE;
	pinfo.sched.elsize = QVX_SCHED_SIZE;
	pinfo.maclist.elsize = QVX_MAC_SIZE;
	pinfo.portrange.elsize = QVX_PORT_SIZE;
	pinfo.iprange.elsize = QVX_IPR_SIZE;
	pinfo.ipmask.elsize = QVX_IPM_SIZE;
	pinfo.logpol.elsize = QVX_LP_SIZE;
}

void qvc_parse_setup(void)
{
	struct qvx_insn *first;

	memset(&pinfo, 0, sizeof(pinfo));
	qvc_vec_init();
	/* One micro table pair in use, every interface on table 0; room for all. */
	pinfo.micro_in = qvc_xmalloc((size_t)QVX_IMG_MAX_IFS * QVX_MT_SIZE);
	pinfo.micro_out = qvc_xmalloc((size_t)QVX_IMG_MAX_IFS * QVX_MT_SIZE);
	pinfo.micro_count = 1;
	qvc_default_settings();
	(void)vec_push(&pinfo.pfilters);          /* reserved entry 0 */
	(void)vec_push(&pinfo.contexts);          /* entry 0 unused */
	pinfo.pool = grow(NULL, &pinfo.pool_cap, 1, 1);
	pinfo.pool[0] = (char)QVX_POOL_FIRST_BYTE;
	pinfo.pool_len = 1;
	first = vec_push(&pinfo.insn);
	first->qi_op = QVX_OP_BREAK;
	pinfo.ct_count = 1;
	pinfo.ct_qvm = -1;
	pinfo.dport_next = QVC_FIRST_VPORT;
	pinfo.ifcfg_max = -1;
	memcpy(pinfo.log_bands, qvc_log_band_defaults, sizeof(pinfo.log_bands));
	qvc_opinit_check();
}

/* Step 2: dynamic ports referenced by rules but defined by no type. */
static void qvc_dport_notes(void)
{
	for (uint32_t i = 0; i < pinfo.dport_ref.n; i++)
		notef("dynamic port %s->%d is referenced but not defined (apptype not applied)",
		      pinfo.dport_ref.e[i].key, (int)pinfo.dport_ref.e[i].val);
}

/* Step 11: one stateful record per interface id 0..highest. */
static void qvc_interface_vector(void)
{
	struct qvc_ifs global;
	int64_t at;
	int32_t max = pinfo.ifcfg_max < 0 ? 0 : pinfo.ifcfg_max;

	if (imap_find(&pinfo.ifcfg_map, 0, &at)) {
		global = *(struct qvc_ifs *)vec_at(&pinfo.ifcfg, (uint32_t)at);
	} else {
		qvc_ifstate_defaults(&global);
		notef("no global interface config provided, using default");
	}
	for (int32_t id = 0; id <= max; id++) {
		struct qvc_ifs *r = vec_push(&pinfo.ifvec);
		*r = imap_find(&pinfo.ifcfg_map, id, &at) ? *(struct qvc_ifs *)vec_at(&pinfo.ifcfg, (uint32_t)at) : global;
	}
}

/* Step 16: the debug bits of the filter set. */
static void qvc_engine_flags(void)
{
	pinfo.engine_flags &= (uint8_t)~(QVX_FSDBG_ALL | QVX_FSDBG_FLAGGED);
	if (pinfo.vars[QVX_VAR_DEBUG_MODE] != 0)
		pinfo.engine_flags |= (uint8_t)((pinfo.debug_filter_seen ? QVX_FSDBG_FLAGGED : QVX_FSDBG_ALL) |
						QVX_FSDBG_PROFILE);
	if (pinfo.vars[62] != 0)   /* profileMode */
		pinfo.engine_flags |= QVX_FSDBG_PROFILE;
}

static void qvc_finish_document(void)
{
	if (XML_Parse(pinfo.parser, "", 0, 1) == XML_STATUS_ERROR)
		errf("XML syntax error: %s", XML_ErrorString(XML_GetErrorCode(pinfo.parser)));
	/* An unfinished connection type group (more="1" on the last element). */
	pinfo.ct_more = 0;
	if (pinfo.contypes.n > pinfo.ct_group)
		contype_end();
}

int parsefilters(BIO *chain)
{
	qvc_parse_setup();
	preload();
	qvc_parse_loop(chain);
	qvc_finish_document();                  /* 1 */
	qvc_dport_notes();                      /* 2 */
	/* 3: counts and pointers are taken from the parse state by the writer */
	qvc_lexer_fixups();                     /* 4 */
	analyze_contypes();                     /* 5 */
	qvc_sort_pfilters();                    /* 6 */
	if (pinfo.errors != 0)                  /* 7 */
		qvc_exit_errors();
	pinfo.checked = 1;
	qvc_event_index();                      /* 8 */
	qvc_build_automata();                   /* 9 */
	fprintf(stderr, "total subops %d\n", (int)pinfo.insn.n);
	/* 10: option record and table pointers: taken by the writer */
	qvc_interface_vector();                 /* 11 */
	override_system_settings();             /* 12 */
	qvc_port_rules();                       /* 13 */
	/* 14: packet engine vectors: taken by the writer */
	qvc_qvx_fixups();                       /* 15 */
	qvc_engine_flags();                     /* 16 */
	qvc_packet_final();                     /* 17 */
	if (pinfo.errors > pinfo.late_errors)
		qvc_exit_errors();
	return 0;
}
