// Marks the stand-in of the integrity controller as linked in:
// `nm qv_agent | grep qva_standin_` lists the stand-ins in force.
extern "C" const char qva_standin_integrity[] = "integrity controller";
