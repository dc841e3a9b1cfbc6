#include "wait/frmRinomina.h"
