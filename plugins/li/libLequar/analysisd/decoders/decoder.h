/* Decoder records and lists, message cleaning and decoding.
 *
 * A decoder is selected by the message's program name and a prematch
 * pattern, may have children that refine it, and extracts fields with a
 * capturing regex whose captures go to event fields through an order list.
 * Top-level decoders sit in two lists, by whether they have a program-name
 * pattern; a child hangs under every top-level node of its parent's name. */
#ifndef LQ_DECODER_H
#define LQ_DECODER_H

#include <stdint.h>

#include "../eventinfo.h"
#include "../lq_deps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Offsets */
#define LQ_AFTER_PARENT   0x001
#define LQ_AFTER_PREMATCH 0x002
#define LQ_AFTER_PREVREGEX 0x004
#define LQ_AFTER_ERROR    0x010

#define LQ_TYPE_SYSLOG 1

#ifndef LQ_REGEX_CAPTURE
#define LQ_REGEX_CAPTURE 0x80
#endif

#define LQ_ORDER_SLOTS 8
#define LQ_DECODER_TEXT_MAX 1023

struct _LQDecoderNode;
typedef int (*lq_field_fp)(Eventinfo *lf, char *field, struct _LQDecoderNode *node);

typedef struct _LQDecoder {
    uint8_t get_next;     /* a same-named sibling follows: go on with its regex */
    uint8_t type;
    uint8_t use_own_name;
    uint16_t id;
    uint16_t regex_offset;
    uint16_t prematch_offset;
    int fts;
    char *parent;
    char *name;
    LQRegex *regex;
    LQRegex *prematch;
    LQMatch *program_name;
    int (*plugin)(Eventinfo *lf);
    lq_field_fp *order;
} LQDecoder;

typedef struct _LQDecoderNode {
    struct _LQDecoderNode *next;
    struct _LQDecoderNode *child;
    LQDecoder *lqdecoder;
} LQDecoderNode;

extern LQDecoder *NULL_Decoder;
extern LQDecoderNode *lqdecodernode_forpname;
extern LQDecoderNode *lqdecodernode_nopname;
extern LQStore *lq_decoder_store;
extern int hi_err;
extern const char hostname_map[256];
extern int __crt_hour;
extern int __crt_wday;
extern const char *const month[12];

/* Cleaning and decoding */
int LQ_CleanMSG(char *msg, Eventinfo *lf);
void DecodeEvent(Eventinfo *lf);
int DecodeHostinfo(Eventinfo *lf);
FILE *HI_File(void);

/* Reader */
int ReadDecodeXML(const char *file);
int SetDecodeXML(void);
int getDecoderfromlist(const char *name);
int ReadDecodeAttrs(char **names, char **values);
char *_loadmemory(char *at, const char *str);
int addDecoder2list(const char *name);
int lq_setdecoderids(int pnames);

/* Lists */
void LQ_CreateLQDecoderList(void);
LQDecoderNode *LQ_GetFirstLQDecoder(const char *p_name);
int LQ_AddLQDecoder(LQDecoder *pi);
LQDecoderNode *_LQ_AddLQDecoder(LQDecoderNode *list, LQDecoder *pi);

/* Field setters */
int DstUser_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int SrcUser_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int SrcIP_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int DstIP_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int SrcPort_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int DstPort_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int Protocol_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int Action_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int ID_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int Url_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int Data_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int Status_FP(Eventinfo *lf, char *field, LQDecoderNode *node);
int SystemName_FP(Eventinfo *lf, char *field, LQDecoderNode *node);

#ifdef __cplusplus
}
#endif

#endif
