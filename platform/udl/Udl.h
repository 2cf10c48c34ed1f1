/* The records and entry points of the update-client library (libudl.so),
 * shared by the agent's update threads and by the update libraries.
 *
 * Every entry point returns a 32-bit status whose top two bits are its
 * severity: 0 success, 1 and 2 warnings, 3 error (UDL_SEVERITY). Wide strings
 * are NUL-terminated arrays of 32-bit characters (wchar_t).
 *
 * Layouts (64-bit, natural alignment), checked below:
 *
 *   UDLRELAY_Proxy, 40 bytes:          UDLRELAY_Source, 32 bytes:
 *     0   4  u32 type (0 HTTP, 1 SOCKS)  0   8  wchar_t* URL
 *     8   8  wchar_t* server             8  16  zero
 *     16  2  u16 port                    24  8  UDLRELAY_Proxy* or null
 *     24  8  wchar_t* user
 *     32  8  wchar_t* password
 *
 *   UDLRELAY_Product (= UDLRELAY_EntityItem), 72 bytes: six i32 class, type,
 *   language, platform, region, OEM; UDL_Version (three u64 major, minor,
 *   build); three u64 zero, or for the relay library a zero, a pointer to a
 *   UDLRELAY_ComponentItem array and its count. -10 in language, platform, region or OEM marks
 *   an item that is not a real product component.
 *
 *   UDL_EventMessage: 0 first name, 8 item (wide strings), 24 u64 size,
 *   32 u64 word (a download-begin event with a non-zero word is a part of a
 *   download already announced).
 */
#ifndef QVA_UDL_H
#define QVA_UDL_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UDL_SEVERITY(status) ((uint32_t)(status) >> 30)

/* Statuses of our library. */
#define UDL_OK 0x00000000u
#define UDL_NOTHING_CHANGED 0x00000002u  /* UDL_Update: all components current */
#define UDL_WARN_PARTIAL 0x40000001u     /* some components failed */
#define UDL_ERR_INITIAL 0xC0000000u      /* no attempt made */
#define UDL_ERR_ARGUMENT 0xC0000001u
#define UDL_ERR_NOT_STARTED 0xC0000002u
#define UDL_ERR_CONFIG 0xC0000003u
#define UDL_ERR_PRODUCT 0xC0000004u
#define UDL_ERR_FETCH 0xC0000005u        /* source unreachable, handshake or HTTP failure */
#define UDL_ERR_SIGNATURE 0xC0000006u    /* the index signature does not verify */
#define UDL_ERR_NO_SOURCE 0xC0000007u
#define UDL_ERR_INDEX 0xC0000008u        /* the index does not parse or names a bad path */
#define UDL_ERR_DIGEST 0xC0000009u       /* a file's size or SHA-256 differs from the index */
#define UDL_ERR_INSTALL 0xC000000Au      /* a verified component could not be put in place */
#define UDL_ERR_CANCELLED 0xC000000Bu
#define UDL_ERR_TOO_SMALL 0xC000000Cu    /* the text does not fit the buffer */
#define UDL_ERR_NO_RESULT 0xC000000Du
#define UDL_ERR_NOT_SUPPORTED 0xC000000Eu
#define UDL_ERR_MEMORY 0xC000000Fu
#define UDL_ERR_TRUST 0xC0000010u        /* no trust key */

#define UDL_STATUS_TEXT_CHARS 128        /* buffer of UDL_GetStatusMessage */

typedef struct UDLRELAY_Proxy
{
    uint32_t type;
    wchar_t* server;
    uint16_t port;
    wchar_t* user;
    wchar_t* password;
} UDLRELAY_Proxy;

typedef struct UDLRELAY_Source
{
    wchar_t* url;
    uint8_t reserved[16];
    UDLRELAY_Proxy* proxy;
} UDLRELAY_Source;

typedef struct UDL_Version
{
    uint64_t major;
    uint64_t minor;
    uint64_t build;
} UDL_Version;

/* A component of a relay product (relay library, UdlRelay.h), 56 bytes. */
typedef struct UDLRELAY_ComponentItem
{
    int32_t productClass;
    int32_t type;
    int32_t language;
    int32_t platform;
    int32_t region;
    int32_t oem;
    UDL_Version version;
    uint64_t reserved;
} UDLRELAY_ComponentItem;

typedef struct UDLRELAY_Product
{
    int32_t productClass;
    int32_t type;
    int32_t language;
    int32_t platform;
    int32_t region;
    int32_t oem;
    UDL_Version version;
    union {
        uint64_t reserved[3];
        struct {
            uint64_t zero;
            UDLRELAY_ComponentItem* components; /* relay library: optional component list */
            uint64_t componentCount;
        };
    };
} UDLRELAY_Product;

typedef UDLRELAY_Product UDLRELAY_EntityItem;

typedef enum UDL_EventType
{
    UDL_EventDownloadBegin = 4,
    UDL_EventInstall = 7,
    UDL_EventProgress = 8,
    UDL_EventRemoving = 9,
    UDL_EventRemoveFailed = 10
} UDL_EventType;

typedef struct UDL_EventMessage
{
    const wchar_t* name;
    const wchar_t* item;
    uint64_t reserved;
    uint64_t size;
    uint64_t word;
} UDL_EventMessage;

/* Returns 0 to cancel the running update, 1 to go on. */
typedef int (*UDL_EventHandler)(UDL_EventType type, const UDL_EventMessage* message, void* user);

typedef struct UDL_ContextRec* UDL_Context;
typedef struct UDL_DataRec* UDL_Data;

/* The 18 entry points, in the order the agent resolves them. */
typedef uint32_t (*UDL_Cleanup_t)(void);
typedef uint32_t (*UDL_CreateContext_t)(UDL_Context* context, const wchar_t* configuration);
typedef uint32_t (*UDL_CreateDataHandle_t)(UDL_Data* data);
typedef uint32_t (*UDL_DestroyContext_t)(UDL_Context context);
typedef uint32_t (*UDL_DestroyDataHandle_t)(UDL_Data data);
typedef uint32_t (*UDL_Feedback_t)(UDL_Context context);
typedef uint32_t (*UDL_GetStatusMessage_t)(wchar_t* buffer, uint32_t status);
typedef uint32_t (*UDL_GetVersion_t)(UDL_Version* version);
/* size is in bytes, the terminating NUL included. */
typedef uint32_t (*UDL_GetWideString_t)(UDL_Data data, wchar_t* buffer, uint32_t size);
typedef uint32_t (*UDL_GetWideStringLength_t)(UDL_Data data, uint32_t* size);
typedef uint32_t (*UDL_QueryMetaInformation_t)(UDL_Context context, const wchar_t* query, UDL_Data data);
typedef uint32_t (*UDL_QueryUpdateInformation_t)(UDL_Context context, const wchar_t* query, UDL_Data data);
typedef uint32_t (*UDL_SetWideString_t)(UDL_Data data, const wchar_t* text);
typedef uint32_t (*UDL_Shutdown_t)(void);
typedef uint32_t (*UDL_Startup_t)(uint32_t flags);
typedef uint32_t (*UDL_SubscribeEvent_t)(UDL_Context context, UDL_EventType type, UDL_EventHandler handler,
                                         void* user);
typedef uint32_t (*UDL_UnsubscribeEvent_t)(UDL_Context context, UDL_EventType type);
typedef uint32_t (*UDL_Update_t)(UDL_Context context, const wchar_t* productInformation, UDL_Data data);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(UDLRELAY_Proxy) == 40 && offsetof(UDLRELAY_Proxy, port) == 16 &&
                  offsetof(UDLRELAY_Proxy, user) == 24 && offsetof(UDLRELAY_Proxy, password) == 32,
              "UDLRELAY_Proxy layout");
static_assert(sizeof(UDLRELAY_Source) == 32 && offsetof(UDLRELAY_Source, proxy) == 24, "UDLRELAY_Source layout");
static_assert(sizeof(UDLRELAY_Product) == 72 && offsetof(UDLRELAY_Product, version) == 24 &&
                  offsetof(UDLRELAY_Product, reserved) == 48,
              "UDLRELAY_Product layout");
static_assert(offsetof(UDLRELAY_Product, components) == 56 && offsetof(UDLRELAY_Product, componentCount) == 64 &&
                  sizeof(UDLRELAY_ComponentItem) == 56,
              "UDLRELAY_Product component list");
static_assert(sizeof(UDL_Version) == 24, "UDL_Version layout");
static_assert(offsetof(UDL_EventMessage, item) == 8 && offsetof(UDL_EventMessage, size) == 24 &&
                  offsetof(UDL_EventMessage, word) == 32,
              "UDL_EventMessage layout");
static_assert(sizeof(wchar_t) == 4, "wide strings are 32-bit characters");
#endif

#endif
