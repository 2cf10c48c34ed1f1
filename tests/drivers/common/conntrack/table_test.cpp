#include "ct_fixture.h"
