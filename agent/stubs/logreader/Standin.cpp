// Marks the stand-in of the driver event reader thread as linked in:
// `nm qv_agent | grep qva_standin_` lists the stand-ins in force.
extern "C" const char qva_standin_logreader[] = "driver event reader thread";
