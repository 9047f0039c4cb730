#include "base/async/Cancellation.h"
