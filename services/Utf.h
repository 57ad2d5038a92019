// The support library's text conversions; the platform layer implements them, since its stand-ins
// convert file names and texts too.
#pragma once

#include "platform/Utf.h"
