/* Internals shared by the XML reader's files. */
#ifndef LQ_XML_INT_H
#define LQ_XML_INT_H

#include <stdio.h>

#include "lq_xml/lq_xml.h"

#define LQ_XML_SRC "plugins/li/libLequar/lq_xml/lq_xml"

void xml_error(LQ_XML *lxml, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#endif
