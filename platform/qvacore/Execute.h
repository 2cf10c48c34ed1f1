// Running a program and capturing what it prints, without a shell.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

namespace QvaCore {

// Splits an argument text into arguments: blanks and tabs separate them;
// double quotes group characters (blanks included) into one argument and
// are removed; a backslash before a double quote or a backslash stands for
// that character. "" is an empty argument. False for an unterminated quote.
// Nothing else is special: no variables, globs, pipes or command separators.
// `quoted`, when given, tells per argument whether any of it was quoted.
bool SplitArguments(const std::string& text, std::vector<std::string>& args, std::vector<bool>* quoted = nullptr);

struct ExecuteResult
{
    bool started = false;  // the program could be run at all
    int exitStatus = -1;   // its exit status; -1 when killed by a signal
    int signal = 0;        // the signal that ended it, or 0
};

// Runs `program` (a path; no PATH search) with the arguments, standard input
// on /dev/null, every other descriptor closed. Its standard output (and
// standard error with `mergeStderr`) is captured into `output`, up to
// `maxOutput` bytes (the rest is read and dropped). With `stdoutFile` set
// standard output goes to that file instead (created or truncated, 0600).
ExecuteResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         std::string& output, bool mergeStderr, const std::string* stdoutFile = nullptr,
                         size_t maxOutput = 16u * 1024u * 1024u);

// Runs the program with the argument text split by SplitArguments and
// captures what it prints into `output`. An unquoted ">" followed by a path
// sends standard output to that file (the agent's own scripts use it); it
// is read by this function, never by a shell. `mergeStderr` also captures
// standard error. True when the program ran and exited with status 0.
bool Execute(const wxString& program, const wxString& arguments, wxString& output, bool mergeStderr);

} // namespace QvaCore
