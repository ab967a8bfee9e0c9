#include "devservice/DevService.h"
