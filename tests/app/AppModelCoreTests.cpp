#include "app/AppModelFixture.h"
