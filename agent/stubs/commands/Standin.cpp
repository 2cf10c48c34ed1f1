// Marks the stand-in of the command table and connection threads as linked in:
// `nm qv_agent | grep qva_standin_` lists the stand-ins in force.
extern "C" const char qva_standin_commands[] = "command table and connection threads";
