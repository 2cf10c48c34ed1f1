// Marks the stand-in of the diagnostic package thread and crash-dump check as linked in:
// `nm qv_agent | grep qva_standin_` lists the stand-ins in force.
extern "C" const char qva_standin_diagnostic[] = "diagnostic package thread and crash-dump check";
