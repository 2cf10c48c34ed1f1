// The protocol command table: one record per URL command, with the flag
// word that says how a request for it is checked.
//
// Flag word (32 bits):
//   bit 0       verb: 0 GET only, 1 POST (GET accepted, without a body)
//   bit 1       debug only (the agent runs with debug or testmode)
//   bit 2       read the body into memory before the handler runs
//   bit 3       log the command (sessions that are not local)
//   bits 4-7    peer validation (PeerValidation)
//   bits 8-11   activation validation (ActivationValidation)
//   bits 12-15  reply content type (ContentType)
//   bits 16-19  zero
//   bits 20-31  body limit in MiB; 0: the application's largest command body
#pragma once

#include "CommandHandler.h"

#include <cstdint>

namespace ZRAgent {

enum HttpVerb { VERB_GET = 0, VERB_POST = 1 };
enum PeerValidation {
    PEER_ANY = 0,
    PEER_MANAGER = 1,
    PEER_LOCAL = 2,
    PEER_NOT_LOCAL = 3,
    PEER_TRUSTED_AUTHORIZED = 4,
    PEER_TRUSTED = 5,
};
enum ActivationValidation { ACTIVATION_ANY = 0, ACTIVATION_REQUIRED = 1, ACTIVATION_FORBIDDEN = 2 };
enum ContentType { CONTENT_NONE = 0, CONTENT_TEXT = 1, CONTENT_TEXT_UTF8 = 2, CONTENT_XML = 3, CONTENT_ZIP = 4 };

typedef bool (*CommandHandlerFn)(CConnectionThread* session, const wxString& query, wxInputStream& body, int& status,
                                 wxString& statusText, wxOutputStream& reply, wxInputStream*& replyStream);

struct CommandInfo
{
    uint32_t flags = 0;
    CommandHandlerFn handler = nullptr;
};

uint32_t EncodeCommandFlags(unsigned contentType, unsigned verb, unsigned peer, unsigned activation, bool debugOnly,
                            bool readBody, unsigned maxMiB, bool logCommand);

inline unsigned CommandVerb(uint32_t flags)
{
    return flags & 1u;
}
inline bool CommandDebugOnly(uint32_t flags)
{
    return (flags & 2u) != 0;
}
inline bool CommandReadsBody(uint32_t flags)
{
    return (flags & 4u) != 0;
}
inline bool CommandLogged(uint32_t flags)
{
    return (flags & 8u) != 0;
}
inline unsigned CommandPeer(uint32_t flags)
{
    return (flags >> 4) & 0xFu;
}
inline unsigned CommandActivation(uint32_t flags)
{
    return (flags >> 8) & 0xFu;
}
inline unsigned CommandContentType(uint32_t flags)
{
    return (flags >> 12) & 0xFu;
}
// The body limit in bytes: the flag word without its low 16 bits, or
// `defaultLimit` when that is 0.
inline uint64_t CommandBodyLimit(uint32_t flags, uint64_t defaultLimit)
{
    uint64_t limit = flags & 0xFFFF0000u;
    return limit != 0 ? limit : defaultLimit;
}
// The content-type text of a flag word's type, or null for none.
const char* CommandContentTypeText(unsigned contentType);

// Looks a command up (exact, case-sensitive); false when unknown.
bool FindProtocolCommand(const wxString& name, CommandInfo& info);

} // namespace ZRAgent
