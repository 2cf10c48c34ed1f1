/* Analysis start-up: configuration, decoders, rules, rule hash, event
 * history and first-time-seen store (the per-message pipeline is
 * process_event.c). */
#include <assert.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "analysisd.h"
#include "decoders/decoder.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/analysisd";

/* Analysis state of the run; only the engine thread touches it. */
RuleInfo *currently_rule;
time_t c_time;
char __shost[512];

LQHash *lq_rule_hash(void)
{
    return Config.rule_hash;
}

static void lq_local_hostname(void)
{
    if (gethostname(__shost, sizeof(__shost) - 1) != 0 || __shost[0] == '\0') {
        snprintf(__shost, sizeof(__shost), "%s", "lequar-server");
        return;
    }
    __shost[sizeof(__shost) - 1] = '\0';
    char *dot = strchr(__shost, '.');
    if (dot)
        *dot = '\0';
}

static void LQ_AnalysisdConfigInit(const char *cfgfile)
{
    if (GlobalConf(cfgfile) < 0)
        ErrorExit("%s(1202): Configuration error at '%s'. Exiting.", ARGV0, cfgfile);
    debug1("%s: Read configuration ...", ARGV0);
    Config.active_response = 0;
    lq_local_hostname();
}

static void lq_read_rule_files(void)
{
    Rules_OP_CreateRules();
    char **includes = Config.includes;
    for (int i = 0; includes && includes[i]; i++) {
        verbose("%s: INFO: Reading rules file: '%s'", ARGV0, includes[i]);
        if (Rules_OP_ReadRules(includes[i]) < 0)
            ErrorExit("%s(1220): Error loading the rules: '%s'.", ARGV0, includes[i]);
        _zr_free(includes[i]);
        includes[i] = NULL;
    }
    if (includes)
        _zr_free(includes);
    Config.includes = NULL;
}

static void LQ_AnalysisdRulesInit(void)
{
    const char *decoders = lequar_xml_decoder ? lequar_xml_decoder : "";
    LQ_CreateLQDecoderList();
    if (!ReadDecodeXML(decoders))
        ErrorExit("%s(1202): Configuration error at '%s'. Exiting.", ARGV0, decoders);
    verbose("%s: INFO: Reading local decoder file.", ARGV0);
    if (!ReadDecodeXML(""))
        ErrorExit("%s(1202): Configuration error at '%s'. Exiting.", ARGV0, "");
    SetDecodeXML();

    lq_read_rule_files();
    int total = _setlevels(LQ_GetFirstRule(), 0);
    verbose("%s: INFO: Total rules enabled: '%d'", ARGV0, total);
    LQ_IndexRules();

    Config.rule_hash = LQHash_Create();
    if (Config.rule_hash == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    AddHash_Rule(LQ_GetFirstRule());

    for (int i = 0; Config.syscheck_ignore && Config.syscheck_ignore[i]; i++)
        verbose("%s: INFO: Ignoring file: '%s'", ARGV0, Config.syscheck_ignore[i]);
}

static void LQ_WhiteListInit(void)
{
    Config.logfw = (uint8_t)getDefine_Int("analysisd", "log_fw", 0, 1);
    if (!Config.active_response)
        return;
    for (int i = 0; Config.white_list && Config.white_list[i]; i++)
        verbose("%s: INFO: White listing IP: '%s'", ARGV0, Config.white_list[i]->text);
}

void LQ_AnalysisdInit(const char *cfgfile)
{
    debug1("%s: AnalysisdConfigInit..", ARGV0);
    LQ_AnalysisdConfigInit(cfgfile);
    debug1("%s: AnalysisdRulesInit..", ARGV0);
    LQ_AnalysisdRulesInit();
    debug1("%s: WhiteListInit..", ARGV0);
    LQ_WhiteListInit();
    debug1("%s: ProcessEventInit..", ARGV0);
    currently_rule = NULL;
    LQ_CreateEventList((int)Config.memory_size);
    if (!FTS_Init())
        ErrorExit("%s(1260): Error initiating FTS list", ARGV0);
    debug1("%s: AnalysisdInitDone..", ARGV0);
}
