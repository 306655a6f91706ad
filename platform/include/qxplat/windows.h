// Everything the platform declares under the other target's names.
#pragma once

#include "qxplat/types.h"
#include "qxplat/errors.h"
#include "qxplat/guid.h"
#include "qxplat/strings.h"
#include "qxplat/com.h"
#include "qxplat/propvariant.h"
#include "qxplat/kernel.h"
#include "qxplat/loader.h"
#include "qxplat/resource.h"
#include "qxplat/registry.h"
#include "qxplat/ktm.h"
