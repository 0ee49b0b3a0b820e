#include "input/parameter_set.h"
