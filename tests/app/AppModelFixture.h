#pragma once

#include <gtest/gtest.h>

#include "app/AppModel.h"
