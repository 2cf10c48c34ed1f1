// Life of the platform library and the crash handler.
#pragma once

#include <wx/string.h>

// Once after the agent has daemonised, and once at shutdown.
void QvaCore_Init();
void QvaCore_Term();

namespace QvaCore {

bool IsInitialised();

// On SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT writes a short crash
// snapshot (signal number and stack addresses) to `crashFile`, then lets
// the signal take its default action. The path is copied.
void InitCrashHandler(const char* crashFile, const wxString& productName);

// OpenSSL 1.1 and later lock for itself; these keep the call sites' form.
void OpenSSLThreadSetup();
void OpenSSLThreadShutdown();

} // namespace QvaCore
