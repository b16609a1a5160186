#include "classic/ClassicModule.h"
