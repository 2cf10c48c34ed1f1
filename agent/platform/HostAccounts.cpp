// The user and group providers: records of the passwd, shadow and group
// files of a host-data source, each file read once per call.
#include "HostDataSource.h"

#include "qvacore/Bytes.h"

#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace ZRAgent {

namespace {

const int64_t kDayMs = 86400000;
// Above this many days a password counts as never expiring.
const long kNeverExpiresDays = 10000;

typedef std::vector<std::string> Fields;

// The ':'-separated fields of each line of a file (comments and lines with
// fewer than `fields` fields are skipped). False when the file cannot be
// read.
bool ReadColonFile(const wxString& path, size_t fields, std::vector<Fields>& out)
{
    std::ifstream in(QvaCore::ToBytes(path));
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        Fields f;
        size_t start = 0;
        for (size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1)
            f.push_back(line.substr(start, colon - start));
        f.push_back(line.substr(start));
        if (f.size() >= fields && !f[0].empty())
            out.push_back(std::move(f));
    }
    return true;
}

// A decimal of 1 to `digits` digits and nothing else.
bool ParseDecimal(const std::string& text, size_t digits, unsigned long& value)
{
    if (text.empty() || text.size() > digits || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoul(text);
    return true;
}

bool ParseId(const std::string& text, unsigned long& id)
{
    return ParseDecimal(text, 10, id) && id <= 0xFFFFFFFFul;
}

// A shadow day field: -1 when empty or not a number.
long DayField(const std::string& text)
{
    unsigned long days = 0;
    return ParseDecimal(text, 9, days) ? static_cast<long>(days) : -1;
}

std::vector<std::string> SplitMembers(const std::string& text)
{
    std::vector<std::string> members;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string m = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!m.empty())
            members.push_back(m);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return members;
}

// The start of the local day holding `millis`.
int64_t StartOfLocalDay(int64_t millis)
{
    time_t t = static_cast<time_t>(millis / 1000);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr)
        return millis - millis % kDayMs;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local)) * 1000;
}

void Add(QvaCore::CHostMetaData& record, const char* name, const wxString& value)
{
    record.AddAttribute(name, {value});
}
void AddBool(QvaCore::CHostMetaData& record, const char* name, bool value)
{
    Add(record, name, value ? "true" : "false");
}
void AddNumber(QvaCore::CHostMetaData& record, const char* name, long long value)
{
    Add(record, name, wxString::Format("%lld", value));
}

// The password-policy attributes of one shadow entry.
void AddShadowAttributes(QvaCore::CHostMetaData& record, const Fields& sp, int64_t today)
{
    const std::string& password = sp[1];
    long lastChange = DayField(sp[2]), min = DayField(sp[3]), max = DayField(sp[4]), warn = DayField(sp[5]),
         inactive = DayField(sp[6]), expire = DayField(sp[7]);
    const struct
    {
        const char* name;
        long value;
    } days[] = {{"passwordWarningDays", warn},
                {"passwordMinDaysBetweenChanges", min},
                {"passwordExpiryInDays", max},
                {"passwordExpiredDaysBeforeDisabled", inactive}};
    for (const auto& d : days)
        if (d.value != -1)
            AddNumber(record, d.name, d.value);
    AddBool(record, "passwordNeverExpires", max == -1 || max > kNeverExpiresDays);
    if (lastChange != -1)
        AddNumber(record, "passwordLastChanged", lastChange * kDayMs);
    bool aged = lastChange != -1 && max != -1;
    bool hasExpired = aged && (lastChange + max) * kDayMs < today;
    bool disabled = aged && inactive != -1 && (lastChange + max + inactive) * kDayMs < today;
    if (expire != -1) {
        AddNumber(record, "passwordExpiry", expire * kDayMs);
        if (expire * kDayMs < today)
            disabled = true;
    }
    bool lockedOut = !password.empty() && (password[0] == '!' || password.size() == 1 || password == "*LK*");
    AddBool(record, "passwordHasExpired", hasExpired);
    AddBool(record, "lockedOut", lockedOut);
    AddBool(record, "disabled", disabled);
    if (min != -1 && max != -1)
        AddBool(record, "cannotChangePassword", min > max);
}

// The member list of a group line (the field may be missing).
std::vector<std::string> MembersOf(const Fields& group)
{
    return group.size() > 3 ? SplitMembers(group[3]) : std::vector<std::string>();
}

struct SMembership
{
    wxString ids, names;
};

// Account name -> its supplementary groups, in group-file order (a group
// that lists an account twice counts twice); built once per call.
std::map<std::string, SMembership> MembershipsOf(const std::vector<Fields>& groups)
{
    std::map<std::string, SMembership> of;
    for (const Fields& g : groups) {
        wxString name = QvaCore::FromBytes(g[0]), id = QvaCore::FromBytes(g[2]);
        for (const std::string& member : MembersOf(g)) {
            SMembership& m = of[member];
            m.ids += (m.ids.empty() ? "" : ",") + id;
            m.names += (m.names.empty() ? "" : ",") + name;
        }
    }
    return of;
}

// Group id -> name from the group file (the first group of an id, as the
// id lookup finds it).
std::map<unsigned long, wxString> NamesById(const std::vector<Fields>& groups)
{
    std::map<unsigned long, wxString> names;
    for (const Fields& g : groups) {
        unsigned long id = 0;
        if (ParseId(g[2], id))
            names.emplace(id, QvaCore::FromBytes(g[0]));
    }
    return names;
}

// The primary group's name: from the group file already read, else through
// the source's resolver (groups the file does not list). One look-up per
// account in a map, not one walk of the groups.
bool PrimaryGroupName(const CHostDataSource& source, const std::map<unsigned long, wxString>& names, unsigned long gid,
                      wxString& gidText, wxString& name)
{
    auto found = names.find(gid);
    if (found != names.end()) {
        gidText = wxString::Format("%lu", gid);
        name = found->second;
        return true;
    }
    return source.groupName && source.groupName(gid, gidText, name);
}

} // namespace

bool ReadHostUsers(const CHostDataSource& source, QvaCore::CHostMetaDataQueryResult& result)
{
    std::vector<Fields> passwd, shadow, groups;
    if (!ReadColonFile(source.Path("etc/passwd"), 7, passwd))
        return false;
    ReadColonFile(source.Path("etc/shadow"), 9, shadow);
    ReadColonFile(source.Path("etc/group"), 3, groups);
    std::map<std::string, const Fields*> shadowOf;
    for (const Fields& sp : shadow)
        shadowOf.emplace(sp[0], &sp);
    std::map<std::string, SMembership> memberships = MembershipsOf(groups);
    std::map<unsigned long, wxString> groupNames = NamesById(groups);
    int64_t today = StartOfLocalDay(source.now ? source.now() : 0);

    for (const Fields& pw : passwd) {
        QvaCore::CHostMetaData record("user", QvaCore::FromBytes(pw[0]));
        Add(record, "userFriendly", QvaCore::FromBytes(pw[0]));
        Add(record, "user", QvaCore::FromBytes(pw[2]));
        const struct
        {
            const char* name;
            const std::string& value;
        } texts[] = {{"logonShell", pw[6]}, {"homeFolder", pw[5]}, {"fullName", pw[4]}};
        for (const auto& t : texts)
            if (!t.value.empty())
                Add(record, t.name, QvaCore::FromBytes(t.value));
        unsigned long gid = 0;
        wxString gidText, groupName;
        if (ParseId(pw[3], gid) && PrimaryGroupName(source, groupNames, gid, gidText, groupName)) {
            Add(record, "group", gidText);
            Add(record, "groupFriendly", groupName);
        }
        auto sp = shadowOf.find(pw[0]);
        if (sp != shadowOf.end())
            AddShadowAttributes(record, *sp->second, today);
        auto m = memberships.find(pw[0]);
        if (m != memberships.end()) {
            Add(record, "groups", m->second.ids);
            Add(record, "groupsFriendly", m->second.names);
        }
        result.AddChild(std::move(record));
    }
    return true;
}

bool ReadHostGroups(const CHostDataSource& source, QvaCore::CHostMetaDataQueryResult& result)
{
    std::vector<Fields> groups;
    if (!ReadColonFile(source.Path("etc/group"), 3, groups))
        return false;
    for (const Fields& g : groups) {
        QvaCore::CHostMetaData record("group", QvaCore::FromBytes(g[0]));
        Add(record, "groupFriendly", QvaCore::FromBytes(g[0]));
        Add(record, "group", QvaCore::FromBytes(g[2]));
        std::vector<std::string> members = MembersOf(g);
        wxString list;
        for (const std::string& m : members)
            list += (list.empty() ? "" : ",") + QvaCore::FromBytes(m);
        if (!members.empty())
            Add(record, "members", list);
        result.AddChild(std::move(record));
    }
    return true;
}

} // namespace ZRAgent
