/*
 * The stream modules' image of the engine tests and fuzz targets: its
 * forward stream starts with a uri or zed module below a scan module.
 */
#include "qvx_imagebuilder.h"
#include "qvx_opcodes.h"

void
qib_stream_modules(struct qib *b, unsigned module, uint32_t r3)
{
	uint32_t init, drop;

	qib_one_set(b, 1);
	qib_payload_filter(b, 701, QVX_PFF_LOGDROPS);

	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);  /* instruction 0: no program */
	/* the scan module first, so that the module below it is inserted
	 * under it */
	init = qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_SCAN, 0, 0);
	qib_insn(b, QVX_OP_LOADIMM, 3, (int32_t)r3, 0);
	qib_insn(b, QVX_OP_MODINSERT, (uint8_t)module, 0, 0);
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
	drop = qib_insn(b, QVX_OP_DROP, 0, (int32_t)qib_pool_str(b, "found"), 0);
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);

	qvx_put_u32(qib_elem(b, QVX_TAG_CTYPES, 1), QVX_CT_FWD, init);

	qib_word_automaton(b, 0, "secret", drop);
	qib_word_automaton(b, 2, "/admin/", drop);
	qib_word_automaton(b, 3, "cmd=", drop);
}
