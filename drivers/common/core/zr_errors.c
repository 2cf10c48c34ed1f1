/* The driver's result-code texts. */
#include "zr_errors.h"

const char *const zr_error_strings[ZR_ERROR_STRINGS_COUNT] = {
#define ZR_ERROR_TEXT_(code, name, text) text,
    ZR_ERROR_LIST(ZR_ERROR_TEXT_)
#undef ZR_ERROR_TEXT_
};

const char *zr_error_string(int code)
{
    /* As unsigned, 0 and every positive code land far above the table. */
    unsigned int index = (unsigned int)-10000 - (unsigned int)code;

    if (index >= ZR_ERROR_STRINGS_COUNT)
        return zr_error_strings[0];
    return zr_error_strings[index];
}
