// The driver's part of the package: statistics, variables, connection table
// and blacklist, each fetched through the configuration thread and printed
// as text by the driver dump printers.
#include "CreateDiagnosticThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"

#include "qvacore/Trace.h"

#include "qvi.h"
#include "zr_dump.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ZRAgent {

namespace {

const char* const kTrace = "Diag";

// The printer record the dumps print through: the text they produce.
struct DumpText
{
    zr_dump_s dump;
    std::string text;
};

DumpText NewDumpText()
{
    DumpText out;
    out.dump.print = &tosprintf;
    return out;
}

// The connection dump's size as the configuration thread laid it out: the
// UDP section, then the TCP section right behind its entries.
size_t ConnTrackSize(const uint8_t* dump)
{
    size_t udp = qvi_get_u16(dump, 4);
    const uint8_t* tcpAt = dump + QVI_CONNTRACK_HEADER_BYTES + udp * QVI_CONNTRACK_ENTRY_BYTES;
    size_t tcp = qvi_get_u16(tcpAt, 4);
    return 2 * QVI_CONNTRACK_HEADER_BYTES + (udp + tcp) * QVI_CONNTRACK_ENTRY_BYTES;
}

// The text of a dump that the configuration thread allocates (freed here);
// false when the driver call fails.
template <typename Fetch, typename Print> bool PrintAllocatedDump(Fetch fetch, Print print, std::string& text)
{
    CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
    void* dump = nullptr;
    if (config == nullptr || !fetch(*config, dump))
        return false;
    DumpText out = NewDumpText();
    print(&out.dump, static_cast<const uint8_t*>(dump));
    free(dump);
    text = std::move(out.text);
    return true;
}

} // namespace

void tosprintf(zr_dump_s* dump, const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0)
        reinterpret_cast<DumpText*>(dump)->text.append(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

bool CCreateDiagnosticThread::AddDriverContent(wxZipOutputStream& zip)
{
    QvaCore::LogTrace(kTrace, "AddDriverContent()");
    return AddDriverStatistics(zip) && AddDriverVariables(zip) && AddDriverConnTrack(zip) && AddDriverBlacklist(zip);
}

bool CCreateDiagnosticThread::AddDriverStatistics(wxZipOutputStream& zip)
{
    QvaCore::LogTrace(kTrace, "AddDriverStatistics()");
    CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
    if (config == nullptr)
        return false;
    qva_stats_s stats;
    memset(&stats, 0, sizeof stats);
    stats.hdr.ncounters = QVA_STATS_COUNTERS;
    stats.hdr.nclasses = QVA_STATS_CLASSES;
    stats.hdr.nblocks = 1;
    QvaCore::LogTrace(kTrace, "AddDriverStatistics() - about to get stats");
    if (!config->getDriverStatistics(&stats, sizeof stats))
        return false;
    QvaCore::LogTrace(kTrace, "AddDriverStatistics() - got stats");
    DumpText out = NewDumpText();
    zr_dump_stats(&out.dump, &stats, sizeof stats);
    QvaCore::LogTrace(kTrace, "AddDriverStatistics() - dumped stats");
    return AddFromText(zip, out.text, "qva_stats.txt");
}

bool CCreateDiagnosticThread::AddDriverVariables(wxZipOutputStream& zip)
{
    QvaCore::LogTrace(kTrace, "AddDriverVariables()");
    CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
    if (config == nullptr)
        return false;
    qvi_filter_variable variables[ZR_DUMP_VARIABLES];
    for (uint32_t id = 0; id < ZR_DUMP_VARIABLES; id++)
        variables[id] = qvi_filter_variable{id, 0};
    if (!config->getDriverVariables(variables, ZR_DUMP_VARIABLES))
        return false;
    DumpText out = NewDumpText();
    for (const qvi_filter_variable& variable : variables)
        zr_dump_filter_variable(&out.dump, &variable, 0);
    return AddFromText(zip, out.text, "qva_variables.txt");
}

bool CCreateDiagnosticThread::AddDriverConnTrack(wxZipOutputStream& zip)
{
    QvaCore::LogTrace(kTrace, "AddDriverConnTrack()");
    std::string text;
    return PrintAllocatedDump(
               [](CConfigUpdateThread& c, void*& dump) { return c.getDriverConnTrack(dump); },
               [](zr_dump_s* out, const uint8_t* dump) { zr_dump_all_conn_track(out, dump, ConnTrackSize(dump)); },
               text) &&
           AddFromText(zip, text, "qva_conn_track.txt");
}

bool CCreateDiagnosticThread::AddDriverBlacklist(wxZipOutputStream& zip)
{
    QvaCore::LogTrace(kTrace, "AddDriverBlacklist()");
    std::string text;
    return PrintAllocatedDump([](CConfigUpdateThread& c, void*& list) { return c.getDriverBlacklist(list); },
                              [](zr_dump_s* out, const uint8_t* list) {
                                  zr_dump_blacklist(out, list,
                                                    QVI_BLACKLIST_HEADER_BYTES +
                                                        qvi_get_u32(list, QVI_BLACKLIST_OFF_TOTAL));
                              },
                              text) &&
           AddFromText(zip, text, "qva_blacklist.txt");
}

bool CCreateDiagnosticThread::AddDriverConnStates(wxZipOutputStream& zip)
{
    QvaCore::LogTrace(kTrace, "AddDriverConnStates()");
    CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
    uint8_t states[ZR_DUMP_CONN_STATES_BYTES] = {};
    if (config == nullptr || !config->getDriverConnStates(states))
        return false;
    DumpText out = NewDumpText();
    zr_dump_conn_states(&out.dump, states, sizeof states);
    return AddFromText(zip, out.text, "qva_conn_states.txt");
}

} // namespace ZRAgent
