// Marks the stand-in of the URL command handlers as linked in:
// `nm qv_agent | grep qva_standin_` lists the stand-ins in force.
extern "C" const char qva_standin_commands[] = "URL command handlers";
