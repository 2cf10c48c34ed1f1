/* Packet-filter lines:
 *   "rule 0/0(match) pass in on em0: 10.0.0.1.5353 > 10.0.0.2.53: udp 48"
 * action, source and destination address and port, protocol. */
#include <string.h>

#include "../plugin_decoders.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/decoders/plugins/pf_decoder";

int PF_Decoder_Init(void)
{
    debug1("%s: Initializing PF decoder..", ARGV0);
    return 0;
}

/* "a.b.c.d.port": the address ends before a fourth dot, the port follows. */
static void lq_addr_port(const char *s, size_t n, char **addr, char **port)
{
    int dots = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '.' && ++dots == 4) {
            *addr = LQ_TextCopy(ARGV0, s, i);
            *port = LQ_TextCopy(ARGV0, s + i + 1, n - i - 1);
            return;
        }
    }
    *addr = LQ_TextCopy(ARGV0, s, n);
}

int PF_Decoder_Exec(Eventinfo *lf)
{
    const char *p = strchr(lf->log, ')');
    if (p == NULL || p[1] != ' ')
        return 0;
    p += 2;
    if (*p == 'p')
        lf->action = LQ_TextCopy(ARGV0, "pass", 4);
    else if (*p == 'b')
        lf->action = LQ_TextCopy(ARGV0, "block", 5);
    else
        return 0;

    p = strchr(p, ':');
    if (p == NULL || p[1] != ' ')
        return 0;
    p += 2;
    const char *sp = strchr(p, ' ');
    if (sp == NULL)
        return 0;
    lq_addr_port(p, (size_t)(sp - p), &lf->srcip, &lf->srcport);

    if (sp[1] != '>' || sp[2] != ' ')
        return 0;
    p = sp + 3;
    const char *colon = strchr(p, ':');
    if (colon == NULL)
        return 0;
    lq_addr_port(p, (size_t)(colon - p), &lf->dstip, &lf->dstport);

    p = colon + 1;
    while (*p == ' ')
        p++;
    if (*p == '\0')
        return 0;
    if (*p == 'u')
        lf->protocol = LQ_TextCopy(ARGV0, "UDP", 3);
    else if (*p == 'i')
        lf->protocol = LQ_TextCopy(ARGV0, "ICMP", 4);
    else
        lf->protocol = LQ_TextCopy(ARGV0, "TCP", 3);
    return 0;
}
