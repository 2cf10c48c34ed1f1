/*
 * Stand-in for SSL inspection ("core:ssl"), compiled while the driver has no
 * SSL component: the global start does nothing, no key request is ever
 * queued (a reader of minor 1 sleeps until a signal ends the wait, command
 * 13 answers -10003), and no connection gets an SSL context (so none is
 * ever asked to decrypt: asked anyway, it fails without a code).
 */
#include "conntrack.h"
#include "core_dom.h"
#include "payload.h"
#include "qva_ioctl.h"

const char qva_standin_ssl[] = "SSL inspection: no key requests, no per-connection context";

int
core_ssl_init(void)
{
	return 0;
}

void
core_ssl_exit(void)
{
}

int
zr_ssl_response(const void *in, uint32_t in_len, int mode)
{
	(void)in, (void)in_len, (void)mode;
	return ZR_ERR_INVAL;
}

static int
ssl_never(zr_event *event, void *arg)
{
	(void)event, (void)arg;
	return 0;
}

/* Nothing ever arrives: the reader sleeps until a signal ends the wait. */
int
zr_ssl_wait_for_data(uint32_t flags, zr_time_interval *timeout)
{
	zr_event ev;
	int rc;

	(void)flags, (void)timeout;
	zr_event_init(&ev);
	rc = zr_event_wait_for(&ev, 0, NULL, ssl_never, NULL);
	zr_event_destroy(&ev);
	return rc;
}

int
zr_ssl_get(void *buf, uint32_t len, uint32_t *copied, int mode)
{
	(void)buf, (void)len, (void)copied, (void)mode;
	return ZR_ERR_UNAVAIL;
}

void *
ssl_init_connection(uint32_t ssl_key_id, struct conntrack_conn *c, uint32_t dom_id)
{
	(void)ssl_key_id, (void)c, (void)dom_id;
	return NULL;
}

void
ssl_exit_connection(void *ssl)
{
	(void)ssl;
}

int
ssl_Recv(void *ssl, int from_server, const uint8_t *data, uint32_t len, struct ssl_outbuf **out)
{
	(void)ssl, (void)from_server, (void)data, (void)len;
	*out = NULL;
	return 988;
}

int
getError(void *ssl)
{
	(void)ssl;
	return 0;
}

const char *
getErrorNote(void *ssl)
{
	(void)ssl;
	return NULL;
}

/* Nothing waits for a key, so nothing is held. */
int
zr_ssl_packet_on_busy(struct conntrack_conn *c, struct core_pkt *pkt)
{
	(void)c, (void)pkt;
	return 0;
}
