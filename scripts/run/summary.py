"""The summary of `make run`: the generator's verdicts, what the manager
peer fetched and the syslog receiver got, expected and seen side by side,
and one final line."""

import traffic

FIREWALL_RULE, PAYLOAD_RULE = "5001", "6001"  # samples/policy/policy.xml
LI_ENGINE_RULE = "210201"
WATCHED_FILE = "watched/demo.txt"


def traffic_events(lines, kind, rule):
    """GetLogData lines (the record columns, then count, first and last
    time) of one kind ('f' firewall, 'd' payload) and rule id."""
    count = 0
    for line in lines:
        cols = line.split(", ")
        if len(cols) > 16 and cols[0] == kind and cols[16] == rule:
            count += 1
    return count


def rows(seen, run_dir):
    """(what, expected, seen) rows; an expected text "N+" means at least N."""
    codes = [c for c, _ in seen.agent_events]
    watched = "%s/%s" % (run_dir, WATCHED_FILE)
    changed = [e for e in seen.integrity if e.get("key") == watched and e.get("change") == "2"]
    li = [e for e in seen.log_inspection if e.get("ruleId") == LI_ENGINE_RULE]
    return [
        ("policy applied, image loaded (agent event 2000)", "1+", codes.count("2000")),
        ("policy refused by the compiler (agent event 2085)", "0", codes.count("2085")),
        ("integrity baseline done (agent event 8000/8001)", "1+", codes.count("8000") + codes.count("8001")),
        ("log inspection started (agent event 8102)", "1+", codes.count("8102")),
        ("traffic verdicts as expected (generator)", str(len(traffic.ATTEMPTS)), seen.verdicts),
        ("firewall drops of rule %s (GetLogData)" % FIREWALL_RULE, "1",
         traffic_events(seen.traffic, "f", FIREWALL_RULE)),
        ("payload drops of rule %s (GetLogData)" % PAYLOAD_RULE, "1+",
         traffic_events(seen.traffic, "d", PAYLOAD_RULE)),
        ("integrity change of %s (cmd GetEvents)" % WATCHED_FILE, "1", len(changed)),
        ("log-inspection alert of rule %s (cmd GetEvents)" % LI_ENGINE_RULE, "1", len(li)),
        ("syslog lines received", "1+", seen.syslog_lines),
    ]


def matches(expected, count):
    return count >= int(expected[:-1]) if expected.endswith("+") else count == int(expected)


def missing(table):
    return [what for what, expected, count in table if not matches(expected, count)]


def complete(seen, run_dir):
    return not missing(rows(seen, run_dir))


def render(table, seconds_to_verdict, seconds_total):
    out = ["", "summary                                                        expected  seen"]
    for what, expected, count in table:
        mark = "" if matches(expected, count) else "   <- differs"
        out.append("  %-60s %8s  %4d%s" % (what, expected, count, mark))
    if seconds_to_verdict is not None:
        out.append("  first verdict %.1f s after the policy was sent; summary %.1f s after the start"
                   % (seconds_to_verdict, seconds_total))
    gone = missing(table)
    refused = [what for what in gone if "2085" in what]
    if refused:
        out.append("the policy failed to compile (agent event 2085): no image was loaded, so nothing else was seen")
    else:
        out.append("all seen" if not gone else "missing or different: " + "; ".join(gone))
    return "\n".join(out)
