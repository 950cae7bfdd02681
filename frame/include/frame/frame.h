// Everything a module needs from the frame.
#pragma once

#include <boost/shared_ptr.hpp>

#include "frame/classes.h"
#include "frame/entry.h"
#include "frame/raise.h"
#include "hx/array.h"
#include "hx/error.h"
#include "hx/gpu.h"
