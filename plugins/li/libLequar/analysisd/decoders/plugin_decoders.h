/* The four decoders written as code, selected by <plugin_decoder>. */
#ifndef LQ_PLUGIN_DECODERS_H
#define LQ_PLUGIN_DECODERS_H

#include "decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The decoder record that runs the plugin; the SonicWall and alert plugins
 * write its type. Set by DecodeEvent before calling a plugin. */
extern LQDecoder *lq_plugin_current;

int PF_Decoder_Init(void);
int PF_Decoder_Exec(Eventinfo *lf);
int SymantecWS_Decoder_Init(void);
int SymantecWS_Decoder_Exec(Eventinfo *lf);
int SonicWall_Decoder_Init(void);
int SonicWall_Decoder_Exec(Eventinfo *lf);
int LequarAlert_Decoder_Init(void);
int LequarAlert_Decoder_Exec(Eventinfo *lf);

extern const char *const plugin_decoders[];
extern int (*const plugin_decoders_init[])(void);
extern int (*const plugin_decoders_exec[])(Eventinfo *lf);

extern LQRegex *__sonic_regex_prid;
extern LQRegex *__sonic_regex_sdip;
extern LQRegex *__sonic_regex_prox;

#ifdef __cplusplus
}
#endif

#endif
