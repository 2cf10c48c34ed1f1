/*
 * The programs the seam check's own test runs it against: one carries a
 * stand-in marker only, one (PLANT_WEAK) also a weak C definition, as a
 * forgotten stand-in would be, and one (PLANT_WEAK_REF) a weak reference
 * the link leaves unresolved, as a misspelt optional function would be.
 */
const char qva_standin_planted[] = "the seam check's test: a stand-in marker";

#ifdef PLANT_WEAK
__attribute__((weak)) int seams_planted_handler(void);
__attribute__((weak)) int
seams_planted_handler(void)
{
	return -10003;
}
#endif

#ifdef PLANT_WEAK_REF
extern int seams_planted_absent(void) __attribute__((weak));
#endif

int
main(void)
{
#ifdef PLANT_WEAK
	return seams_planted_handler() == 0;
#elif defined(PLANT_WEAK_REF)
	return seams_planted_absent != 0 && seams_planted_absent() != 0;
#else
	return qva_standin_planted[0] == '\0';
#endif
}
