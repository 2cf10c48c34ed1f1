/* Fuzz entry point of the XML reader: the input is written to a file (the
 * reader needs a seekable stream), read, its variables applied and every
 * node list walked. */
#include <stdio.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "lq_xml/lq_xml.h"

static char fuzz_path[64];

static void walk(const LQ_XML *x, const xml_node *node, int depth)
{
    xml_node **list = LQ_GetElementsbyNode(x, node);
    for (xml_node **n = list; n && *n && depth < 70; n++)
        walk(x, *n, depth + 1);
    LQ_ClearNode(list);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_path[0] == '\0')
        snprintf(fuzz_path, sizeof(fuzz_path), "/tmp/lq_fuzz_xml.%d", (int)getpid());
    FILE *f = fopen(fuzz_path, "wb");
    if (f == NULL)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    fuzz_begin();
    LQ_XML x;
    if (LQ_ReadXML(fuzz_path, &x) == 0) {
        LQ_ApplyVariables(&x);
        walk(&x, NULL, 0);
    }
    LQ_ClearXML(&x);
    fuzz_end();
    unlink(fuzz_path);
    return 0;
}
