// PLACEHOLDER: the host's core services.
#include "host_core.h"
