#include "base/Decimal.h"
