#include "base/async/Sleep.h"
