#include "base/async/TaskHandle.h"
