/* Symantec Web Security logs: comma-separated items after the first ",":
 * "10=" dstuser, "11=" srcip, "60=" url, "2="/"3=" id (the nine characters
 * starting at the item, key included). */
#include <string.h>

#include "../plugin_decoders.h"

static const char *const ARGV0 =
    "plugins/li/libLequar/analysisd/decoders/plugins/symantecws_decoder";

int SymantecWS_Decoder_Init(void)
{
    debug1("%s: Initializing SymantecWS decoder..", ARGV0);
    return 0;
}

/* Copies at most max characters of s, stopping at stop (0: no stop) or the
 * end of the text; never reads past the terminator. Returns where the copy
 * stopped. */
static const char *lq_take(char **field, const char *s, size_t max, char stop)
{
    size_t n = 0;
    while (n < max && s[n] && s[n] != stop)
        n++;
    if (*field == NULL)
        *field = LQ_TextCopy(ARGV0, s, n);
    return s + n;
}

int SymantecWS_Decoder_Exec(Eventinfo *lf)
{
    const char *p = strchr(lf->log, ',');
    while (p) {
        p++;
        const char *stop = p;
        if (strncmp(p, "10=", 3) == 0)
            stop = lq_take(&lf->dstuser, p + 3, 128, ',');
        else if (strncmp(p, "11=", 3) == 0)
            stop = lq_take(&lf->srcip, p + 3, 128, ',');
        else if (strncmp(p, "60=", 3) == 0)
            stop = lq_take(&lf->url, p + 3, 1024, ',');
        else if (strncmp(p, "3=", 2) == 0 || strncmp(p, "2=", 2) == 0)
            stop = lq_take(&lf->id, p, 9, '\0');
        p = strchr(stop, ',');
    }
    return 0;
}
