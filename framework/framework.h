// Everything an effect module needs of the framework.
#pragma once

#include "framework/color.h"
#include "framework/entry.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"
#include "framework/supersample.h"
