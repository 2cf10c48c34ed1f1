/*
 * Rule-program instructions of the payload engine: the 12-byte instruction
 * record, the operation numbers and the instruction statuses.
 *
 * This header is shared by the driver (the block runner and the image
 * reader's opcode checks) and by the rule compiler (the instruction
 * assembler): both must agree on every number below.
 *
 * Instruction record (host byte order, one element of the filter set's
 * instruction vector; a program is addressed by the index of its first
 * instruction):
 *
 *   offset  size  field
 *   0       u16   qi_op     operation number; bit 0x80 marks the negated
 *                           form of a test
 *   2       u8    qi_flags  bits 0-3 destination register (0-15);
 *                           0x10 operand 1 names a register;
 *                           0x20 operand 2 names a register
 *   3       u8    qi_pad    0 (not read by the driver)
 *   4       i32   qi_op1    immediate, or register number with 0x10
 *   8       i32   qi_op2    immediate, or register number with 0x20
 *
 * Registers r0-r7 are the current payload filter's register block, r8-r15
 * the connection registers.  A register number is taken modulo 16 (only
 * the low four bits count), so an operand from the image can never index
 * outside the sixteen registers.
 */
#ifndef QVX_OPCODES_H
#define QVX_OPCODES_H

#ifndef QVX_STATIC_ASSERT
#ifdef __cplusplus
#define QVX_STATIC_ASSERT static_assert
#else
#define QVX_STATIC_ASSERT _Static_assert
#endif
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct qvx_insn {
	uint16_t qi_op;
	uint8_t qi_flags;
	uint8_t qi_pad;
	int32_t qi_op1;
	int32_t qi_op2;
};

QVX_STATIC_ASSERT(sizeof(struct qvx_insn) == 12, "qvx instruction is 12 bytes");

#define QVX_INSN_RD_MASK 0x0f  /* destination register number */
#define QVX_INSN_OP1_REG 0x10  /* operand 1 is a register */
#define QVX_INSN_OP2_REG 0x20  /* operand 2 is a register */
#define QVX_REG_MASK     0x0f  /* any register operand is masked with this */

#define QVX_OP_NEGATE    0x80  /* negated form of a test: number + 0x80 */
#define QVX_NOPCODES     251   /* dispatch entries: numbers 0 to 250 */

/* Instruction statuses returned by an operation to the block runner. */
#define QVX_ST_NEXT      0  /* continue with the next instruction */
#define QVX_ST_DROP      1  /* end: drop the connection, stop inspecting it */
#define QVX_ST_STOPRULES 2  /* end: no further rules for this match (SKIP) */
#define QVX_ST_SKIP      4  /* skip the next instruction */
#define QVX_ST_JUMP      5  /* continue at the stored jump target */
#define QVX_ST_BREAK     6  /* end the block successfully (becomes 0) */
/* negative: end the block with that error code */

/*
 * The operation list, in the order of the engine's operation set-up table
 * (`opinit_tab`).  X(ident, mnemonic, number).  127 operations.
 * Numbers 20, 39, 40, 41, 47, 48, 66 and 69 carry no operation; the
 * compiler uses 66 internally for a jump and writes it out as JUMP (64).
 */
#define QVX_OPCODE_LIST(X) \
	X(NOP,            "NOP",            0)   \
	X(BREAK,          "BREAK",          1)   \
	X(EQ,             "EQ",             2)   \
	X(NEQ,            "!EQ",            130) \
	X(MASK,           "MASK",           3)   \
	X(NMASK,          "!MASK",          131) \
	X(GT,             "GT",             5)   \
	X(NGT,            "!GT",            133) \
	X(LT,             "LT",             6)   \
	X(NLT,            "!LT",            134) \
	X(UGT,            "UGT",            7)   \
	X(NUGT,           "!UGT",           135) \
	X(ULT,            "ULT",            8)   \
	X(NULT,           "!ULT",           136) \
	X(MGT,            "MGT",            9)   \
	X(NMGT,           "!MGT",           137) \
	X(MLT,            "MLT",            10)  \
	X(NMLT,           "!MLT",           138) \
	X(AND,            "AND",            4)   \
	X(ADD,            "ADD",            11)  \
	X(XOR,            "XOR",            12)  \
	X(SUB,            "SUB",            13)  \
	X(OR,             "OR",             14)  \
	X(MUL,            "MUL",            15)  \
	X(DIV,            "DIV",            16)  \
	X(MOD,            "MOD",            17)  \
	X(SHIFTL,         "SHIFTL",         18)  \
	X(SHIFTR,         "SHIFTR",         19)  \
	X(LOADIMM,        "LOADIMM",        21)  \
	X(LOADIMMH,       "LOADIMMH",       22)  \
	X(LOAD1,          "LOAD1",          23)  \
	X(LOAD2BE,        "LOAD2BE",        24)  \
	X(LOAD2LE,        "LOAD2LE",        25)  \
	X(LOAD4BE,        "LOAD4BE",        26)  \
	X(LOAD4LE,        "LOAD4LE",        27)  \
	X(LOADVAR,        "LOADVAR",        28)  \
	X(STOREVAR,       "STOREVAR",       29)  \
	X(GLOADVAR,       "GLOADVAR",       30)  \
	X(GSTOREVAR,      "GSTOREVAR",      31)  \
	X(GADD,           "GADD",           32)  \
	X(PGSET,          "PGSET",          33)  \
	X(PGCLR,          "PGCLR",          34)  \
	X(PGTEST,         "PGTEST",         35)  \
	X(NPGTEST,        "!PGTEST",        163) \
	X(PGRESET,        "PGRESET",        36)  \
	X(PGCMPEQ,        "PGCMPEQ",        37)  \
	X(NPGCMPEQ,       "!PGCMPEQ",       165) \
	X(PGCMPEQNODUP,   "PGCMPEQNODUP",   38)  \
	X(NPGCMPEQNODUP,  "!PGCMPEQNODUP",  166) \
	X(EDREPLACE,      "EDREPLACE",      42)  \
	X(EDREPLACEFILL,  "EDREPLACEFILL",  43)  \
	X(EDINSERT,       "EDINSERT",       44)  \
	X(EDDELETE,       "EDDELETE",       45)  \
	X(EDCOPY,         "EDCOPY",         46)  \
	X(STARTCOUNT,     "STARTCOUNT",     49)  \
	X(CLRCOUNT,       "CLRCOUNT",       50)  \
	X(DROP,           "DROP",           51)  \
	X(DROPQ,          "DROPQ",          52)  \
	X(SETDROP,        "SETDROP",        53)  \
	X(CLRDROP,        "CLRDROP",        54)  \
	X(LOG,            "LOG",            55)  \
	X(LOGR,           "LOGR",           56)  \
	X(IFTHEN,         "IFTHEN",         65)  \
	X(JUMP,           "JUMP",           64)  \
	X(OPEN,           "OPEN",           57)  \
	X(CLOSE,          "CLOSE",          58)  \
	X(CANCEL,         "CANCEL",         59)  \
	X(FLUSH,          "FLUSH",          60)  \
	X(IFOPEN,         "IFOPEN",         61)  \
	X(NIFOPEN,        "!IFOPEN",        189) \
	X(SKIP,           "SKIP",           62)  \
	X(CALL,           "CALL",           63)  \
	X(LEX,            "LEX",            67)  \
	X(LEXREGION,      "LEXREGION",      68)  \
	X(MODINSERT,      "MODINSERT",      70)  \
	X(MODREMOVE,      "MODREMOVE",      71)  \
	X(MODSCOPE,       "MODSCOPE",       72)  \
	X(STRALLOC,       "STRALLOC",       73)  \
	X(STRFREE,        "STRFREE",        74)  \
	X(STRCAT,         "STRCAT",         75)  \
	X(STRLOAD,        "STRLOAD",        76)  \
	X(STRTOD,         "STRTOD",         77)  \
	X(STRTOX,         "STRTOX",         78)  \
	X(STRFMTX,        "STRFMTX",        79)  \
	X(STRFMTD,        "STRFMTD",        80)  \
	X(STRGET,         "STRGET",         81)  \
	X(STRSET,         "STRSET",         82)  \
	X(STRLEN,         "STRLEN",         83)  \
	X(STRTRUNK,       "STRTRUNK",       84)  \
	X(STRSUBSTR,      "STRSUBSTR",      85)  \
	X(DRULE_ALLOC,    "DRULE_ALLOC",    86)  \
	X(DRULE_SOURCE_IP, "DRULE_SOURCE_IP", 87) \
	X(DRULE_SOURCE_IP_MASK, "DRULE_SOURCE_IP_MASK", 88) \
	X(DRULE_DEST_IP,  "DRULE_DEST_IP",  89)  \
	X(DRULE_DEST_IP_MASK, "DRULE_DEST_IP_MASK", 90) \
	X(DRULE_SOURCE_PORTS, "DRULE_SOURCE_PORTS", 91) \
	X(DRULE_DEST_PORTS, "DRULE_DEST_PORTS", 92) \
	X(DRULE_PROTO,    "DRULE_PROTO",    93)  \
	X(DRULE_TIMEOUT,  "DRULE_TIMEOUT",  94)  \
	X(DRULE_INCOMING, "DRULE_INCOMING", 95)  \
	X(DRULE_ADD,      "DRULE_ADD",      96)  \
	X(SOURCE_PORT,    "SOURCE_PORT",    97)  \
	X(DEST_PORT,      "DEST_PORT",      98)  \
	X(SOURCE_IP,      "SOURCE_IP",      99)  \
	X(DEST_IP,        "DEST_IP",        100) \
	X(CONN_PROTO,     "CONN_PROTO",     101) \
	X(PACKET_IP_PROTO, "PACKET_IP_PROTO", 102) \
	X(PACKET_INTERFACE, "PACKET_INTERFACE", 103) \
	X(PACKET_IP_HEADER_LEN, "PACKET_IP_HEADER_LEN", 104) \
	X(PACKET_TRANSPORT_HEADER_LEN, "PACKET_TRANSPORT_HEADER_LEN", 105) \
	X(PACKET_TRANSPORT_DATA_LEN, "PACKET_TRANSPORT_DATA_LEN", 106) \
	X(PACKET_TRANSPORT_HEADER_LEX, "PACKET_TRANSPORT_HEADER_LEX", 107) \
	X(PACKET_IP_HEADER_LEX, "PACKET_IP_HEADER_LEX", 108) \
	X(PACKET_DEBUG,   "PACKET_DEBUG",   109) \
	X(SIGNAL,         "SIGNAL",         110) \
	X(DEBUG,          "DEBUG",          111) \
	X(DUMP,           "DUMP",           112) \
	X(OFFSET,         "OFFSET",         113) \
	X(TABLE_GET,      "TABLE_GET",      114) \
	X(TABLE_SET,      "TABLE_SET",      115) \
	X(TABLE_FIND,     "TABLE_FIND",     116) \
	X(TABLE_FIRST,    "TABLE_FIRST",    117) \
	X(TABLE_NEXT,     "TABLE_NEXT",     118) \
	X(TABLE_ENDFOR,   "TABLE_ENDFOR",   119) \
	X(LOR,            "LOR",            120) \
	X(LAND,           "LAND",           121) \
	X(LNOT,           "LNOT",           122)

#define QVX_OPCODE_ENUM(id, mnem, num) QVX_OP_##id = (num),
enum qvx_opcode { QVX_OPCODE_LIST(QVX_OPCODE_ENUM) };
#undef QVX_OPCODE_ENUM

#define QVX_NOPERATIONS 127

/* Non-zero when `op` is the number of an operation of the list above. */
static inline int
qvx_opcode_known(unsigned op)
{
	switch (op) {
#define QVX_OPCODE_CASE(id, mnem, num) case (num):
	QVX_OPCODE_LIST(QVX_OPCODE_CASE)
#undef QVX_OPCODE_CASE
		return 1;
	default:
		return 0;
	}
}

/*
 * Operations whose operand 1 is an absolute instruction index (a jump or
 * call target); a validating reader checks it against the vector's count.
 * (CALL with operand flag 0x10 takes its target from a register and can
 * only be checked when it runs.)  The block runner checks every target
 * again before it follows it.
 */
static inline int
qvx_opcode_has_target(unsigned op)
{
	return op == QVX_OP_JUMP || op == QVX_OP_IFTHEN || op == QVX_OP_CALL;
}

#ifdef __cplusplus
}
#endif

#endif /* QVX_OPCODES_H */
