// Marks the stand-in of the URL-reputation event store as linked in:
// `nm qv_agent | grep qva_standin_` lists the stand-ins in force.
extern "C" const char qva_standin_urep[] = "URL-reputation event store";
