#pragma once
// The TLS stack's texts live with the other resource strings.
#include "tls/platform/SecurityTexts.h"
