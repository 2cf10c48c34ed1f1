/*
 * Texts of the driver interface library's results. The driver's codes take
 * their texts from the driver's own list (ZR_ERROR_LIST of zr_errors.h), so
 * the agent and the driver name a code alike.
 */
#include <string.h>

#include "qvi.h"

static const char *driver_text(int rc)
{
    switch (rc) {
#define QVI_DRIVER_TEXT_(code, name, text) \
    case code:                             \
        return text;
        ZR_ERROR_LIST(QVI_DRIVER_TEXT_)
#undef QVI_DRIVER_TEXT_
    default:
        return "unknown error";
    }
}

const char *qvi_error_text(int rc)
{
    if (rc == 0)
        return "success";
    if (rc == QVI_ERR_NO_HANDLE)
        return "no driver handle";
    if (rc > 0)
        return strerror(rc);
    return driver_text(rc);
}
