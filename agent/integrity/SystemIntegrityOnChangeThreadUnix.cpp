#include "SystemIntegrityOnChangeThreadUnix.h"

namespace ZRAgent {

CSystemIntegrityOnChangeThread* CSystemIntegrityOnChangeThread::CreateOnChangeThread(CSystemIntegrityThread* owner,
                                                                                     int quietIntervalMs,
                                                                                     int maxDelayMs)
{
    return new CSystemIntegrityOnChangeThreadUnix(owner, static_cast<uint32_t>(quietIntervalMs),
                                                  static_cast<uint32_t>(maxDelayMs));
}

} // namespace ZRAgent
