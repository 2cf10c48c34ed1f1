/* The records and entry points of the relay library (libudlrelay.so), shared
 * by the agent's relay server and the library. The source and proxy records
 * and UDL_Version are the update-client library's (Udl.h).
 *
 * Statuses are signed 32-bit: above 0 success (2: nothing changed), 0 and
 * below failure. Wide strings are NUL-terminated 32-bit characters.
 *
 * A product passed to the library (UDLRELAY_Product = UDLRELAY_EntityItem,
 * Udl.h, 72 bytes): class, type, language, platform, region, OEM, version;
 * then, at offset 56, an optional array of components
 * (UDLRELAY_ComponentItem, 56 bytes) with its count at 64. The components
 * of a source's index that belong to a product are those whose platform,
 * language, region and OEM equal the product's (0 or a negative value in
 * the product matches any). Without a component array the whole product
 * is mirrored; with one, only its components of the classes listed.
 *
 * UDLRELAY_GetInformation answers, for each product, an entity item with the
 * product's identity and the components the package root holds for it.
 */
#ifndef QVA_UDLRELAY_H
#define QVA_UDLRELAY_H

#include "udl/Udl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UDLRELAY_OK 1
#define UDLRELAY_UNCHANGED 2
#define UDLRELAY_ERR_ARGUMENT (-1)
#define UDLRELAY_ERR_NOT_STARTED (-2)
#define UDLRELAY_ERR_FETCH (-3)      /* source unreachable, handshake or HTTP failure */
#define UDLRELAY_ERR_SIGNATURE (-4)  /* the index signature does not verify */
#define UDLRELAY_ERR_NO_SOURCE (-5)
#define UDLRELAY_ERR_INDEX (-6)      /* the index does not parse or names a bad path */
#define UDLRELAY_ERR_DIGEST (-7)     /* a file's size or SHA-256 differs from the index */
#define UDLRELAY_ERR_STORE (-8)      /* the package root could not be written */
#define UDLRELAY_ERR_CANCELLED (-9)
#define UDLRELAY_ERR_TRUST (-10)     /* no trust key */
#define UDLRELAY_ERR_MEMORY (-11)
#define UDLRELAY_ERR_NOT_SUPPORTED (-12)
#define UDLRELAY_ERR_BUSY (-18)      /* the caller could not take the relay */

#define UDLRELAY_STATUS_TEXT_CHARS 128 /* buffer of UDLRELAY_GetStatusMessage */

typedef struct UDLRELAY_EntityList
{
    UDLRELAY_EntityItem* items;
    uint64_t count;
} UDLRELAY_EntityList;

typedef enum UDLRELAY_EventType
{
    UDLRELAY_EventDownloadStart = 0,
    UDLRELAY_EventProgress = 1,
    UDLRELAY_EventRemoveBegin = 2,
    UDLRELAY_EventRemoveFailed = 3,
    UDLRELAY_EventTypeRange = 0x7FFFFFFF /* any 32-bit type a library may send is a value of the type */
} UDLRELAY_EventType;

/* Download start: name is the file's path in the package root, size its
 * size, word 0 (a non-zero word continues a download already announced).
 * Progress: word is the bytes received so far. Remove: name is the folder. */
typedef struct UDLRELAY_EventMessage
{
    const wchar_t* name;
    uint64_t size;
    uint64_t word;
} UDLRELAY_EventMessage;

/* Returns 0 to cancel the running operation, 1 to go on. */
typedef int (*UDLRELAY_EventHandler)(UDLRELAY_EventType type, const UDLRELAY_EventMessage* message, void* user);

typedef struct UDLRELAY_ContextRec* UDLRELAY_Context;

/* The 15 entry points, in the order the agent resolves them. */
typedef int32_t (*UDLRELAY_Startup_t)(uint32_t flags);
typedef void (*UDLRELAY_Shutdown_t)(void);
typedef int32_t (*UDLRELAY_GetVersion_t)(uint64_t* version); /* major, minor, build */
typedef int32_t (*UDLRELAY_GetStatusMessage_t)(wchar_t* buffer, int32_t status);
typedef int32_t (*UDLRELAY_CreateContext_t)(UDLRELAY_Context* context, const wchar_t* packageRoot);
typedef void (*UDLRELAY_DestroyContext_t)(UDLRELAY_Context context);
typedef int32_t (*UDLRELAY_Duplicate_t)(UDLRELAY_Context context, const UDLRELAY_EntityItem* products,
                                        uint64_t productCount, const UDLRELAY_Source* sources, uint64_t sourceCount,
                                        void** result);
typedef int32_t (*UDLRELAY_StartServer_t)(UDLRELAY_Context context);
typedef int32_t (*UDLRELAY_StopServer_t)(UDLRELAY_Context context);
typedef int32_t (*UDLRELAY_GetInformation_t)(UDLRELAY_Context context, const UDLRELAY_EntityItem* products,
                                             uint64_t productCount, uint64_t reserved1, uint64_t reserved2,
                                             UDLRELAY_EntityList** list);
typedef void (*UDLRELAY_DestroyData_t)(void* data);
typedef int32_t (*UDLRELAY_ExportComponent_t)(UDLRELAY_Context context, const UDLRELAY_ComponentItem* component,
                                              const wchar_t* target);
typedef int32_t (*UDLRELAY_SetOption_t)(UDLRELAY_Context context, int32_t option, const wchar_t* value);
typedef int32_t (*UDLRELAY_SubscribeEvent_t)(UDLRELAY_Context context, UDLRELAY_EventType type,
                                             UDLRELAY_EventHandler handler, void* user);
typedef int32_t (*UDLRELAY_UnsubscribeEvent_t)(UDLRELAY_Context context, UDLRELAY_EventType type);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(offsetof(UDLRELAY_ComponentItem, version) == 24, "UDLRELAY_ComponentItem layout");
static_assert(sizeof(UDLRELAY_EntityList) == 16, "UDLRELAY_EntityList layout");
static_assert(offsetof(UDLRELAY_EventMessage, size) == 8 && offsetof(UDLRELAY_EventMessage, word) == 16,
              "UDLRELAY_EventMessage layout");
#endif

#endif
