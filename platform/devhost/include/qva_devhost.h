/*
 * The driver host's device server: serves the minors of the loaded module on
 * the Unix sockets <dir>/qva and <dir>/qva_ssl (mode 0600). Only root or the
 * user the host runs as may connect (the peer's uid is checked with
 * SO_PEERCRED); each connection opens the minor with the peer's credential.
 * A request's buffers grow as their bytes arrive, whatever length the
 * request announces, and a connection's descriptor is closed as soon as it
 * ends.
 */
#ifndef QVA_DEVHOST_H
#define QVA_DEVHOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Connections served at once, over both sockets. The agent's pool takes 13
 * (twelve control descriptors and the SSL device); the cap leaves room for a
 * second pool while an agent restarts and for the tools, and bounds the
 * threads and buffers that local clients can make the host hold. A
 * connection beyond it is closed as soon as it is accepted. */
#define QVA_DEVHOST_MAX_CONNECTIONS 64

/* Creates the folder when missing, binds both sockets and starts serving:
 * 0, or an errno value. */
int qva_devhost_start(const char *dev_dir);
/* Stops accepting, ends every connection (a blocked read is interrupted, its
 * device closed), removes the sockets. */
void qva_devhost_stop(void);
/* Connections being served. */
int qva_devhost_connections(void);

#ifdef __cplusplus
}
#endif
#endif
