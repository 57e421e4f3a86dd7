/*
 * Defines the one state object behind the effects' named references.
 */
#include "fx/fx_state.h"

FxState Fx;
