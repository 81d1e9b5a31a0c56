// A test program's precompiled header: the standard headers and GoogleTest.
#pragma once

#include "StdHeaders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
