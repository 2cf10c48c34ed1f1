// Marks the stand-in of the scheduled-task thread as linked in:
// `nm qv_agent | grep qva_standin_` lists the stand-ins in force.
extern "C" const char qva_standin_scheduledtasks[] = "scheduled-task thread";
