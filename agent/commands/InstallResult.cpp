// Type 3 of `cmd`, GetInstallResult, and the reading of the install files.
#include "InstallResult.h"

#include "AgentApp.h"
#include "CommandHandler.h"

#include "qvacore/Bytes.h"
#include "qvacore/Files.h"
#include "qvacore/Trace.h"
#include "rpc/CommandRecords.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace ZRAgent {

namespace {

struct FileCloser
{
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File Open(const wxString& path)
{
    return File(fopen(QvaCore::ToBytes(path).c_str(), "r"));
}

// The log in 1023-byte pieces, each with its CR LF turned into LF.
std::string ReadLog(FILE* log)
{
    std::string text;
    char piece[1024];
    while (fgets(piece, sizeof piece, log) != nullptr) {
        size_t n = strlen(piece);
        if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') {
            piece[n - 2] = '\n';
            piece[n - 1] = '\0';
        }
        text += piece;
    }
    return text;
}

// The first word of the version file's first line (blank and tab separate).
std::string FirstWord(FILE* version)
{
    char line[1024];
    if (fgets(line, sizeof line, version) == nullptr)
        return std::string();
    std::string text(line);
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_first_of(" \t\r\n", begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool ParseVersion(const std::string& word, int (&v)[4])
{
    int used = -1;
    if (sscanf(word.c_str(), "%d.%d.%d.%d%n", &v[0], &v[1], &v[2], &v[3], &used) != 4)
        return false;
    return used == static_cast<int>(word.size());
}

bool IsAtLeastAgentVersion(const int (&v)[4])
{
    int own[4] = {0, 0, 0, 0};
    ParseVersion(CAgentApp::kAgentVersion, own);
    for (int k = 0; k < 4; ++k)
        if (v[k] != own[k])
            return v[k] > own[k];
    return true;
}

} // namespace

void ReadInstallResult(const wxString& logPath, const wxString& versionPath, ZRRpc::CInstallResult& result,
                       int& status, wxString& text)
{
    File log = Open(logPath);
    if (!log) {
        status = errno;
        text = QvaCore::ErrnoToString(status);
        return;
    }
    wxString body = QvaCore::FromBytes(ReadLog(log.get()));
    File version = Open(versionPath);
    if (!version) {
        result.SetText(body + "\n\nError reading " + versionPath);
        return;
    }
    std::string word = FirstWord(version.get());
    int v[4];
    if (word.empty())
        body += "\n\nWarning: old version file was empty.";
    else if (!ParseVersion(word, v))
        body += "\n\nWarning: old version file contained invalid data.";
    else
        result.SetState(IsAtLeastAgentVersion(v) ? 1 : 0);
    result.SetText(body);
}

QvaCore::XMLObject* CCommandHandler::GetInstallResult(int& status, wxString& text)
{
    QvaCore::LogTrace("Cmd", "GetInstallResult()");
    CAgentApp& app = wxGetApp();
    auto* result = new ZRRpc::CInstallResult;
    ReadInstallResult(app.GetLogPath(), app.GetVersionFilePath(), *result, status, text);
    return result;
}

} // namespace ZRAgent
