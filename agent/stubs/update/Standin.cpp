// Marks the stand-in of the update thread base and update client as linked in:
// `nm qv_agent | grep qva_standin_` lists the stand-ins in force.
extern "C" const char qva_standin_update[] = "update thread base and update client";
